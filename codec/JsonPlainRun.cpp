#include "codec/JsonPlainRun.h"

#ifdef TAMO_JSON_PLAIN_RUN_WIDE
#include <immintrin.h>

namespace JsonPlainRun {
namespace {

bool ProcessorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

// All ones in the lanes whose byte needs attention. x ^ 2 maps the control
// bytes onto themselves and the quote (0x22) onto 0x20, so that one unsigned
// comparison with 0x20 finds both.
__attribute__((target("avx2"))) inline __m256i Attention(__m256i x, bool slashToo) {
  const __m256i flipped = _mm256_xor_si256(x, _mm256_set1_epi8(0x02));
  __m256i found = _mm256_cmpeq_epi8(_mm256_min_epu8(flipped, _mm256_set1_epi8(0x20)), flipped);
  found = _mm256_or_si256(found, _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\\')));
  if (slashToo) found = _mm256_or_si256(found, _mm256_cmpeq_epi8(x, _mm256_set1_epi8('/')));
  return found;
}

}  // namespace

const bool kWideAvailable = ProcessorHasAvx2();

__attribute__((target("avx2"))) const char* SkipWide(const char* p, const char* end, bool slashToo) {
  while (end - p >= 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i found = _mm256_or_si256(Attention(low, slashToo), Attention(high, slashToo));
    if (!_mm256_testz_si256(found, found)) return p;
    p += 64;
  }
  return p;
}

}  // namespace JsonPlainRun
#endif
