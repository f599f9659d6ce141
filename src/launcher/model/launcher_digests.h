/* ROM digests (CRC-32, SHA-1, SHA-256), the IPS, IPS32 and BPS patchers and
   the blank memory-card writer. Whole buffers in memory; the streaming
   contexts let a caller feed a file in chunks with the same results. */
#ifndef OSTRIK_LAUNCHER_DIGESTS_H
#define OSTRIK_LAUNCHER_DIGESTS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t ostrikui_crc32_compute(const void* data, size_t size);
void ostrikui_sha1_compute(const void* data, size_t size, uint8_t out20[20]);
void ostrikui_sha256_compute(const void* data, size_t size, uint8_t out32[32]);
void ostrikui_sha1_hex(const uint8_t digest20[20], char out41[41]);

/* Streaming forms: start, feed any number of chunks, finish. */
uint32_t ostrikui_crc32_update(uint32_t crc, const void* data, size_t size); /* start from 0 */
typedef struct OstrikuiSha1 {
  uint32_t h[5];
  uint64_t length;
  uint8_t block[64];
  uint32_t used;
} OstrikuiSha1;
void ostrikui_sha1_init(OstrikuiSha1* ctx);
void ostrikui_sha1_update(OstrikuiSha1* ctx, const void* data, size_t size);
void ostrikui_sha1_final(OstrikuiSha1* ctx, uint8_t out20[20]);
typedef struct OstrikuiSha256 {
  uint32_t h[8];
  uint64_t length;
  uint8_t block[64];
  uint32_t used;
} OstrikuiSha256;
void ostrikui_sha256_init(OstrikuiSha256* ctx);
void ostrikui_sha256_update(OstrikuiSha256* ctx, const void* data, size_t size);
void ostrikui_sha256_final(OstrikuiSha256* ctx, uint8_t out32[32]);

/* 0 unknown, 1 IPS ("PATCH"), 2 IPS32 ("IPS32"), 3 BPS ("BPS1"). */
int ips_detect_format(const uint8_t* data, size_t size);
/* Each returns 1 with a malloc'd target (free with free()) or 0 with
   nothing allocated. Targets above OSTRIK_PATCH_TARGET_MAX are refused
   before any allocation. */
#define OSTRIK_PATCH_TARGET_MAX ((size_t)512 * 1024 * 1024)
int ips_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** target,
              size_t* target_size);
int bps_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** target,
              size_t* target_size);
int bps_read_number(const uint8_t* data, const uint8_t* end, size_t* position, uint64_t* value);
int rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    uint8_t** target, size_t* target_size);

/* A formatted 128 KiB memory card; 0 on success, -1 on failure (an existing
   file is left whole on failure). */
int ostrikui_memcard_format_file(const char* path);

#ifdef __cplusplus
}
#endif

#endif
