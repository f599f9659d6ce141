// A rendered HD picture (RGB888, rows top to bottom) whose buffer comes from
// the plane pool and goes back to it when the picture is dropped: the next
// picture of the size is written into pages already mapped, instead of new
// ones the system must fault in and clear (a third of a 1620x1080 render).
// Every byte is written by the render, so a recycled buffer is never
// cleared first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "game/surfaces/plane_pool.h"

namespace velt {

class ScenePicture {
 public:
  using value_type = uint8_t;
  using const_iterator = std::vector<uint8_t>::const_iterator;

  ScenePicture() = default;
  explicit ScenePicture(std::vector<uint8_t>&& bytes) noexcept : bytes_(std::move(bytes)) {}
  ScenePicture(ScenePicture&& other) noexcept = default;
  ScenePicture& operator=(ScenePicture&& other) noexcept {
    if (this != &other) {
      give_surface_plane(std::move(bytes_));
      bytes_ = std::move(other.bytes_);
    }
    return *this;
  }
  ScenePicture(const ScenePicture&) = delete;
  ScenePicture& operator=(const ScenePicture&) = delete;
  ~ScenePicture() { give_surface_plane(std::move(bytes_)); }

  // A caller that keeps the bytes as a vector takes them out of the pool's
  // way: they are freed as any vector then.
  operator std::vector<uint8_t>() && { return std::move(bytes_); }
  operator std::span<const uint8_t>() const { return bytes_; }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  const_iterator begin() const { return bytes_.begin(); }
  const_iterator end() const { return bytes_.end(); }
  uint8_t operator[](size_t k) const { return bytes_[k]; }

  friend bool operator==(const ScenePicture& a, const ScenePicture& b) { return a.bytes_ == b.bytes_; }
  friend bool operator==(const ScenePicture& a, const std::vector<uint8_t>& b) { return a.bytes_ == b; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace velt
