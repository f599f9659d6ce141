// Measuring tones in 16-bit sound: frequency by zero crossings or by the
// spectrum's peak, and the signal-to-noise ratio around a tone, and reading
// what SDL's disk audio driver captured. Shared by the ring's long run and
// the end-to-end sound tests.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <utility>
#include <vector>

namespace tone {

// The device rate the window asks for and the disk driver grants.
inline constexpr double kCaptureRate = 65536.0;

// The 16-bit little-endian mono samples the disk driver wrote to `path`.
inline std::vector<int16_t> read_capture(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  return s;
}

// Frequency from the first and last rising zero crossings (interpolated).
inline double zero_crossing_hz(const std::vector<int16_t>& y, double rate) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t i = 1; i < y.size(); ++i) {
    if (y[i - 1] < 0 && y[i] >= 0) {
      const double t = static_cast<double>(i - 1) + static_cast<double>(-y[i - 1]) / (y[i] - y[i - 1]);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

inline void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> wl(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0);
      for (size_t j = 0; j < len / 2; ++j) {
        const std::complex<double> u = a[i + j], v = a[i + j + len / 2] * w;
        a[i + j] = u + v;
        a[i + j + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

// Power spectrum of n samples from `first` (n a power of two) under a
// four-term Blackman-Harris window, whose side lobes lie 92 dB down.
inline std::vector<double> power_spectrum(const int16_t* first, size_t n) {
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; ++i) {
    const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1);
    const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    a[i] = first[i] * w;
  }
  fft(a);
  std::vector<double> p(n / 2);
  for (size_t k = 0; k < n / 2; ++k) p[k] = std::norm(a[k]);
  return p;
}

// Signal-to-noise ratio in dB of a tone at f0: the power within +-band of
// f0 against everything else above DC.
inline double snr_db(const int16_t* first, size_t n, double rate, double f0, double band) {
  const std::vector<double> p = power_spectrum(first, n);
  double signal = 0.0, noise = 0.0;
  for (size_t k = 5; k < p.size(); ++k) {
    const double f = static_cast<double>(k) * rate / static_cast<double>(n);
    (std::abs(f - f0) <= band ? signal : noise) += p[k];
  }
  return 10.0 * std::log10(signal / noise);
}

struct Peak {
  double hz = 0.0;
  double power = 0.0;
};

// The strongest component between lo and hi Hz, its frequency refined by a
// parabola through the log powers of the peak bin and its neighbours.
inline Peak peak_between(const std::vector<double>& p, size_t n, double rate, double lo, double hi) {
  const double bin = rate / static_cast<double>(n);
  size_t best = 0;
  for (size_t k = static_cast<size_t>(lo / bin); k <= static_cast<size_t>(hi / bin) && k + 1 < p.size(); ++k) {
    if (k > 0 && (best == 0 || p[k] > p[best])) best = k;
  }
  if (best == 0) return {};
  const double a = std::log(p[best - 1] + 1e-30), b = std::log(p[best] + 1e-30), c = std::log(p[best + 1] + 1e-30);
  const double denom = a - 2 * b + c;
  const double shift = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
  return {(static_cast<double>(best) + shift) * bin, p[best]};
}

}  // namespace tone
