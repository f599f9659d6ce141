/* The EABI helper routines that clang's armv4t code calls (division, 64-bit
 * shifts, memory copies). Our own, small and plain: the console's CPU has no
 * divide instruction and the cartridges link no C library. */
typedef unsigned int u32;
typedef int i32;
typedef unsigned long long u64;
typedef long long i64;
typedef __SIZE_TYPE__ size_t;

/* Long division, taking one bit of n per step from the top; the quotient is returned in the low
   word and the remainder in the high word. For 7 / 2 the last three steps each leave r at 1 and
   the final two set quotient bits 1 and 0, giving 3 remainder 1. */
static u64 udivmod(u32 n, u32 d) {
  u32 q = 0, r = 0;
  /* Dividing by zero returns an all-ones quotient and n as the remainder. */
  if (d == 0) return (u64)0xFFFFFFFFu | ((u64)n << 32);
  for (int i = 31; i >= 0; --i) {
    /* r never exceeds n >> i, so the shift loses no bit even when d is above 0x80000000. */
    r = (r << 1) | ((n >> i) & 1u);
    if (r >= d) {
      r -= d;
      q |= 1u << i;
    }
  }
  return (u64)q | ((u64)r << 32);
}

/* Results in r0 (quotient) and r1 (remainder): a 64-bit return value. */
u64 __aeabi_uidivmod(u32 n, u32 d) { return udivmod(n, d); }
u32 __aeabi_uidiv(u32 n, u32 d) { return (u32)udivmod(n, d); }

u64 __aeabi_idivmod(i32 n, i32 d) {
  /* Negating as unsigned also works for the most negative value, whose magnitude does not fit in
     i32. */
  u32 un = n < 0 ? 0u - (u32)n : (u32)n;
  u32 ud = d < 0 ? 0u - (u32)d : (u32)d;
  u64 qr = udivmod(un, ud);
  u32 q = (u32)qr, r = (u32)(qr >> 32);
  /* Rounds toward zero, and the remainder takes the sign of n: -100 / 7 gives -14 and -2. */
  if ((n < 0) != (d < 0)) q = 0u - q;
  if (n < 0) r = 0u - r;
  return (u64)q | ((u64)r << 32);
}
i32 __aeabi_idiv(i32 n, i32 d) { return (i32)(u32)__aeabi_idivmod(n, d); }

u64 __aeabi_llsl(u64 v, int s) {
  u32 lo = (u32)v, hi = (u32)(v >> 32);
  if (s >= 32) return (u64)(lo << (s - 32)) << 32;
  /* Without this case the line below would shift a 32-bit value by 32, which C leaves undefined. */
  if (s == 0) return v;
  return ((u64)((hi << s) | (lo >> (32 - s))) << 32) | (u32)(lo << s);
}
u64 __aeabi_llsr(u64 v, int s) {
  u32 lo = (u32)v, hi = (u32)(v >> 32);
  if (s >= 32) return hi >> (s - 32);
  if (s == 0) return v;
  return ((u64)(hi >> s) << 32) | ((lo >> s) | (hi << (32 - s)));
}
i64 __aeabi_lasr(i64 v, int s) {
  u32 lo = (u32)v;
  i32 hi = (i32)(v >> 32);
  /* Widening the signed result fills the high word with copies of the sign bit. */
  if (s >= 32) return (i64)(hi >> (s - 32));
  if (s == 0) return v;
  return (i64)(((u64)(u32)(hi >> s) << 32) | ((lo >> s) | ((u32)hi << (32 - s))));
}

void* memcpy(void* dst, const void* src, size_t n) {
  unsigned char* d = (unsigned char*)dst;
  const unsigned char* s = (const unsigned char*)src;
  while (n--) *d++ = *s++;
  return dst;
}
void* memmove(void* dst, const void* src, size_t n) {
  unsigned char* d = (unsigned char*)dst;
  const unsigned char* s = (const unsigned char*)src;
  /* Copying away from the overlap reads each source byte before it is overwritten. */
  if (d < s) {
    while (n--) *d++ = *s++;
  } else {
    while (n--) d[n] = s[n];
  }
  return dst;
}
void* memset(void* dst, int c, size_t n) {
  unsigned char* d = (unsigned char*)dst;
  while (n--) *d++ = (unsigned char)c;
  return dst;
}
int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* x = (const unsigned char*)a;
  const unsigned char* y = (const unsigned char*)b;
  for (; n; --n, ++x, ++y)
    if (*x != *y) return *x < *y ? -1 : 1;
  return 0;
}
void __aeabi_memcpy(void* d, const void* s, size_t n) { memcpy(d, s, n); }
void __aeabi_memcpy4(void* d, const void* s, size_t n) { memcpy(d, s, n); }
void __aeabi_memcpy8(void* d, const void* s, size_t n) { memcpy(d, s, n); }
void __aeabi_memmove(void* d, const void* s, size_t n) { memmove(d, s, n); }
/* The size comes before the fill value here, the reverse of memset. */
void __aeabi_memset(void* d, size_t n, int c) { memset(d, c, n); }
void __aeabi_memclr(void* d, size_t n) { memset(d, 0, n); }
void __aeabi_memclr4(void* d, size_t n) { memset(d, 0, n); }
void __aeabi_memclr8(void* d, size_t n) { memset(d, 0, n); }
