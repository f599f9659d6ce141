// CRC-32 of IEEE 802.3 and zlib: cache names, RAM overlay versions, ROM check.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gba {

uint32_t crc32(const void* data, size_t length);

}  // namespace gba
