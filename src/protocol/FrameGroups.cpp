#include "protocol/FrameGroups.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Four groups at a time where the processor has AVX2 (checked at run time).
#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KALVORO_AVX2 __attribute__((target("avx2")))
#include <immintrin.h>
#endif

namespace kalvoro::frame_groups {

namespace {

static_assert(std::endian::native == std::endian::little, "groups are read as little-endian words");

constexpr uint64_t kHigh = 0x8080808080808080;     // bit 7 of every byte
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;     // bits 0..6 of every byte
constexpr uint64_t kContent = 0x00FFFFFFFFFFFFFF;  // bytes 0..6: a group without its flag
constexpr int kFlagShift = 56;                     // the flag's place in a whole group's word
constexpr size_t kFlagPatterns = 128;              // seven flag bits

// The flag bit of each content byte k, in byte k: bit 6 - k (KRT), bit k (KRTW).
constexpr uint64_t kWeightsKRT = 0x0001020408102040;
constexpr uint64_t kWeightsKRTW = 0x0040201008040201;

// Bit 7 of byte k (shifted down to bit 0) gathered into bit 56 + k: every partial product of
// the multiplication lands on its own bit, so nothing carries.
constexpr uint64_t kGather = 0x0102040810204080;

// The marked bytes of a group (those with bit 7 set in marks) as bits 0..6.
constexpr uint64_t Marked(uint64_t marks) {
  return ((marks & kHigh) >> 7) * kGather >> kFlagShift;
}

// The 0x80 of every byte that is not 0 (bytes below 0x80 only).
constexpr uint64_t NonZeroLow(uint64_t low) {
  return (low + kLow7) & kHigh;
}

// The 0x80 of every byte that is not 0 (any bytes).
constexpr uint64_t NonZero(uint64_t x) {
  return (((x & kLow7) + kLow7) | x) & kHigh;
}

// The flag of a group whose marked bytes are bits 0..6 of marked, before the variant keeps it
// off the values it must not take.
constexpr uint8_t Flag(uint64_t weights, size_t marked) {
  uint8_t flag = 0;
  for (size_t k = 0; k < kGroupSize; ++k) {
    if (marked >> k & 1) flag |= static_cast<uint8_t>(weights >> (8 * k));
  }
  return flag;
}

// Tables over the seven flag bits: the flag byte that the marked bytes give, and back from a
// flag byte's low seven bits, 0x80 in each byte that it marks.
template <typename F>
constexpr std::array<uint8_t, kFlagPatterns> FlagTable(F onTheLine) {
  std::array<uint8_t, kFlagPatterns> table{};
  for (size_t i = 0; i < kFlagPatterns; ++i) table[i] = onTheLine(i);
  return table;
}

constexpr std::array<uint64_t, kFlagPatterns> SpreadTable(uint64_t weights) {
  std::array<uint64_t, kFlagPatterns> table{};
  for (size_t flag = 0; flag < kFlagPatterns; ++flag) {
    for (size_t k = 0; k < kGroupSize; ++k) {
      if (flag & (weights >> (8 * k))) table[flag] |= uint64_t{0x80} << (8 * k);
    }
  }
  return table;
}

// KRT: a flag of 0 travels as 0x80. KRTW: a flag below 0x20 travels with bit 7 set.
constexpr auto kFlagKRT = FlagTable([](size_t marked) {
  const uint8_t flag = Flag(kWeightsKRT, marked);
  return flag == 0 ? uint8_t{0x80} : flag;
});
constexpr auto kFlagKRTW = FlagTable([](size_t marked) {
  const uint8_t flag = Flag(kWeightsKRTW, marked);
  return flag < 0x20 ? static_cast<uint8_t>(flag | 0x80) : flag;
});
constexpr auto kSpreadKRT = SpreadTable(kWeightsKRT);
constexpr auto kSpreadKRTW = SpreadTable(kWeightsKRTW);

uint64_t Load(const char* p, size_t count) {
  uint64_t word = 0;
  std::memcpy(&word, p, count);
  return word;
}

// The running checksum: bytes added in 16-bit lanes, which hold 257 words (2 KB) without
// overflowing, twice a frame's most.
struct ByteSum {
  uint64_t even = 0;
  uint64_t odd = 0;
  void Add(uint64_t word) {
    even += word & 0x00FF00FF00FF00FF;
    odd += (word >> 8) & 0x00FF00FF00FF00FF;
  }
  uint64_t Total() const { return Lanes(even) + Lanes(odd); }
  static uint64_t Lanes(uint64_t x) { return x + (x >> 16) + (x >> 32) + (x >> 48); }
};

#if defined(__SSE2__)
// Two groups at a time in a 16-byte vector, a group in each half as in the word; where SSE2 is
// missing, the word loops do all the work. The flag of each half is the sum of the weights of
// its marked bytes (one psadbw), and back, each byte tests its weight in the flag; no table
// and no move between vector and general registers in the loop.

constexpr size_t kPairIn = 2 * kGroupSize;         // content bytes of two groups
constexpr size_t kPairOut = 2 * (kGroupSize + 1);  // their bytes on the line
constexpr size_t kPairRead = kGroupSize + sizeof(uint64_t);

__m128i Bytes(char value) {
  return _mm_set1_epi8(value);
}

__m128i Halves(uint64_t half) {
  return _mm_set1_epi64x(static_cast<int64_t>(half));
}

// value in the content bytes of both halves, 0 in their flag bytes (7 and 15), or the other
// way round.
__m128i ContentBytes(char value) {
  return Halves(kContent) & Bytes(value);
}
__m128i FlagBytes(char value) {
  return Halves(~kContent) & Bytes(value);
}

// Two groups of content: bytes 0..6 in lanes 0..6, bytes 7..13 in lanes 8..14; lanes 7 and
// 15 hold bytes that are not the groups'. Reads kPairRead bytes.
__m128i LoadPair(const char* in) {
  const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
  return _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(first), reinterpret_cast<const double*>(in + kGroupSize)));
}

// The flag of each half in its flag byte, from 0x80 in the marked bytes (0 in the others; the
// flag bytes are not read): min(0x80, weight) is the weight.
__m128i FlagLanes(__m128i marks, uint64_t weights) {
  const __m128i weighted = _mm_min_epu8(marks, Halves(weights));
  return _mm_slli_epi64(_mm_sad_epu8(weighted, _mm_setzero_si128()), kFlagShift);
}

// 0x80 in the content bytes that the flag of their half marks.
__m128i SpreadLanes(__m128i pair, uint64_t weights) {
  const __m128i flag = _mm_srli_epi64(pair, kFlagShift);
  const __m128i four = _mm_mul_epu32(flag, Halves(0x01010101));  // the flag in bytes 0..3
  const __m128i seven = four | _mm_slli_epi64(four, 24);         // and in bytes 0..6
  return _mm_cmpeq_epi8(seven & Halves(weights), Halves(weights)) & Bytes('\x80');
}

// The checksum is a sum modulo 256: each byte lane adds up its own share, added at the end.
uint64_t Total(__m128i sums) {
  const __m128i halves = _mm_sad_epu8(sums, _mm_setzero_si128());
  return static_cast<uint64_t>(_mm_cvtsi128_si64(halves)) +
         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
}
#endif

#if defined(KALVORO_AVX2)
// Four groups in a 32-byte vector, a pair in each 128-bit lane as above; the byte shuffle that
// lays them out also clears the flag bytes.
constexpr size_t kQuadIn = 2 * kPairIn;
constexpr size_t kQuadOut = 2 * kPairOut;
constexpr size_t kQuadRead = kPairIn + sizeof(__m128i);

bool HasAVX2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

KALVORO_AVX2 __m256i Bytes4(char value) {
  return _mm256_set1_epi8(value);
}

KALVORO_AVX2 __m256i Halves4(uint64_t half) {
  return _mm256_set1_epi64x(static_cast<int64_t>(half));
}

// Reads kQuadRead bytes.
KALVORO_AVX2 __m256i LoadQuad(const char* in) {
  const __m256i both = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + kPairIn)), 1);
  const __m256i layout = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, -1, 7, 8, 9, 10, 11, 12, 13, -1,  //
                                          0, 1, 2, 3, 4, 5, 6, -1, 7, 8, 9, 10, 11, 12, 13, -1);
  return _mm256_shuffle_epi8(both, layout);
}

KALVORO_AVX2 __m256i FlagLanes4(__m256i marks, uint64_t weights) {
  const __m256i weighted = _mm256_min_epu8(marks, Halves4(weights));
  return _mm256_slli_epi64(_mm256_sad_epu8(weighted, _mm256_setzero_si256()), kFlagShift);
}

KALVORO_AVX2 __m256i SpreadLanes4(__m256i quad, uint64_t weights) {
  const __m256i flag = _mm256_srli_epi64(quad, kFlagShift);
  const __m256i four = _mm256_mul_epu32(flag, Halves4(0x01010101));
  const __m256i seven = four | _mm256_slli_epi64(four, 24);
  return _mm256_cmpeq_epi8(seven & Halves4(weights), Halves4(weights)) & Bytes4('\x80');
}
#endif

// The two variants. GroupWord: one group of count (1..7) content bytes, read from the low
// bytes of x (the rest 0), as the word that goes on the line (the count bytes, then the
// flag). UngroupWord: the content bytes of one group word whose flag is in byte 7. The pair
// functions do the same for two whole groups.
struct KRT {
  static uint64_t GroupWord(uint64_t x, size_t count) {
    const uint64_t keep = count == kGroupSize ? kContent : (1ULL << (8 * count)) - 1;
    const uint64_t low = x & kLow7;
    const uint64_t bytes = low | (~NonZeroLow(low) & kHigh & keep);  // 0 travels as 0x80
    return bytes | uint64_t{kFlagKRT[Marked(x)]} << (8 * count);
  }
  static uint64_t UngroupWord(uint64_t word) {
    const uint64_t bytes = word ^ (~NonZero(word ^ kHigh) & kHigh);  // 0x80 stands for 0
    return bytes | kSpreadKRT[word >> kFlagShift & 0x7F];
  }
#if defined(__SSE2__)
  static __m128i GroupPair(__m128i x) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i flags = FlagLanes(x & Bytes('\x80'), kWeightsKRT);
    const __m128i bytes = (x & ContentBytes(0x7F)) | flags;
    return bytes | (_mm_cmpeq_epi8(bytes, zero) & Bytes('\x80'));  // 0 travels as 0x80
  }
  static __m128i UngroupPair(__m128i pair) {
    const __m128i bytes = _mm_andnot_si128(_mm_cmpeq_epi8(pair, Bytes('\x80')), pair);
    return bytes | SpreadLanes(pair, kWeightsKRT);
  }
#endif
#if defined(KALVORO_AVX2)
  KALVORO_AVX2 static __m256i GroupQuad(__m256i x) {
    const __m256i bytes = (x & Bytes4(0x7F)) | FlagLanes4(x & Bytes4('\x80'), kWeightsKRT);
    return bytes | (_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256()) & Bytes4('\x80'));
  }
  KALVORO_AVX2 static __m256i UngroupQuad(__m256i quad) {
    const __m256i bytes = _mm256_andnot_si256(_mm256_cmpeq_epi8(quad, Bytes4('\x80')), quad);
    return bytes | SpreadLanes4(quad, kWeightsKRT);
  }
#endif
};

struct KRTW {
  static uint64_t GroupWord(uint64_t x, size_t count) {
    const uint64_t keep = count == kGroupSize ? kContent : (1ULL << (8 * count)) - 1;
    // Bit 7 of b - 0x20, byte by byte: set exactly for the bytes outside 20..9F.
    const uint64_t outside =
        (((x & kLow7) + 0x6060606060606060) ^ ((x ^ 0xE0E0E0E0E0E0E0E0) & kHigh)) & kHigh & keep;
    return (x ^ outside) | uint64_t{kFlagKRTW[Marked(outside)]} << (8 * count);
  }
  static uint64_t UngroupWord(uint64_t word) {
    return word ^ kSpreadKRTW[word >> kFlagShift & 0x7F];
  }
#if defined(__SSE2__)
  static __m128i GroupPair(__m128i x) {
    // Bit 7 of b - 0x20, byte by byte: set exactly for the bytes outside 20..9F.
    const __m128i outside = _mm_sub_epi8(x, Bytes(0x20)) & Bytes('\x80');
    const __m128i flags = FlagLanes(outside, kWeightsKRTW);
    // A flag (0..0x7F) below 0x20 is one whose sum with 0x60 keeps bit 7 clear.
    const __m128i low = _mm_andnot_si128(_mm_add_epi8(flags, Bytes(0x60)), FlagBytes('\x80'));
    return ((x ^ outside) & ContentBytes('\xFF')) | flags | low;
  }
  static __m128i UngroupPair(__m128i pair) {
    return pair ^ SpreadLanes(pair, kWeightsKRTW);
  }
#endif
#if defined(KALVORO_AVX2)
  KALVORO_AVX2 static __m256i GroupQuad(__m256i x) {
    const __m256i outside = _mm256_sub_epi8(x, Bytes4(0x20)) & (Halves4(kContent) & Bytes4('\x80'));
    const __m256i flags = FlagLanes4(outside, kWeightsKRTW);
    const __m256i low = _mm256_andnot_si256(_mm256_add_epi8(flags, Bytes4(0x60)),
                                            Halves4(~kContent) & Bytes4('\x80'));
    return (x ^ outside) | flags | low;
  }
  KALVORO_AVX2 static __m256i UngroupQuad(__m256i quad) {
    return quad ^ SpreadLanes4(quad, kWeightsKRTW);
  }
#endif
};

#if defined(KALVORO_AVX2)
// Groups quads while the input holds kQuadRead bytes; returns how many content bytes it took.
template <typename Variant>
KALVORO_AVX2 size_t GroupQuads(const char* in, size_t length, char*& out, uint64_t& total) {
  __m256i sums = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + kQuadRead <= length; i += kQuadIn, out += kQuadOut) {
    const __m256i quad = Variant::GroupQuad(LoadQuad(in + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), quad);
    sums = _mm256_add_epi8(sums, quad);
  }
  total += Total(_mm256_castsi256_si128(sums)) + Total(_mm256_extracti128_si256(sums, 1));
  return i;
}
#endif

template <typename Variant>
uint8_t Group(const char* in, size_t length, char* out) {
  uint64_t total = 0;
  size_t i = 0;
#if defined(KALVORO_AVX2)
  if (HasAVX2()) i = GroupQuads<Variant>(in, length, out, total);
#endif
#if defined(__SSE2__)
  __m128i sums = _mm_setzero_si128();
  for (; i + kPairRead <= length; i += kPairIn, out += kPairOut) {
    const __m128i pair = Variant::GroupPair(LoadPair(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pair);
    sums = _mm_add_epi8(sums, pair);
  }
  total += Total(sums);
#endif
  ByteSum sum;
  // Whole words are loaded while the input holds them (a 7-byte copy would stall on the way
  // through memory); the last group or two take the byte-exact path.
  for (; i + sizeof(uint64_t) <= length; i += kGroupSize, out += kGroupSize + 1) {
    const uint64_t word = Variant::GroupWord(Load(in + i, sizeof(uint64_t)) & kContent, kGroupSize);
    std::memcpy(out, &word, sizeof word);
    sum.Add(word);
  }
  for (; i < length; i += kGroupSize, out += kGroupSize + 1) {
    const size_t count = std::min(length - i, kGroupSize);
    const uint64_t word = Variant::GroupWord(Load(in + i, count), count);
    std::memcpy(out, &word, count + 1);
    sum.Add(word);
  }
  return static_cast<uint8_t>(total + sum.Total());
}

#if defined(KALVORO_AVX2)
// Ungroups quads while a whole pair follows (its bytes overwrite the two bytes that each quad
// writes past its content); returns how many grouped bytes it read.
template <typename Variant>
KALVORO_AVX2 size_t UngroupQuads(const char* in, size_t n, char*& out, uint64_t& total) {
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, -1, -1,  //
                                        0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, -1, -1);
  __m256i sums = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + kQuadOut + kPairOut <= n; i += kQuadOut, out += kQuadIn) {
    const __m256i quad = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    sums = _mm256_add_epi8(sums, quad);
    const __m256i bytes = _mm256_shuffle_epi8(Variant::UngroupQuad(quad), pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kPairIn), _mm256_extracti128_si256(bytes, 1));
  }
  total += Total(_mm256_castsi256_si128(sums)) + Total(_mm256_extracti128_si256(sums, 1));
  return i;
}
#endif

template <typename Variant>
uint8_t Ungroup(const char* in, size_t n, char* out) {
  uint64_t total = 0;
  size_t i = 0;
#if defined(KALVORO_AVX2)
  if (HasAVX2()) i = UngroupQuads<Variant>(in, n, out, total);
#endif
#if defined(__SSE2__)
  __m128i sums = _mm_setzero_si128();
  for (; i + kPairOut <= n; i += kPairOut, out += kPairIn) {  // 15 bytes out, one of slack
    const __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    sums = _mm_add_epi8(sums, pair);
    const __m128i bytes = Variant::UngroupPair(pair);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + kGroupSize),
                     _mm_unpackhi_epi64(bytes, bytes));
  }
  total += Total(sums);
#endif
  ByteSum sum;
  for (; i + kGroupSize + 1 <= n; i += kGroupSize + 1, out += kGroupSize) {
    const uint64_t word = Load(in + i, kGroupSize + 1);
    const uint64_t bytes = Variant::UngroupWord(word);
    std::memcpy(out, &bytes, sizeof bytes);
    sum.Add(word);
  }
  if (const size_t rest = n - i; rest > 0) {  // its last byte is its flag
    const uint64_t word = Load(in + i, rest);
    sum.Add(word);
    const uint64_t flag = word >> (8 * (rest - 1)) & 0xFF;
    const uint64_t content = word & ((1ULL << (8 * (rest - 1))) - 1);
    const uint64_t bytes = Variant::UngroupWord(content | flag << kFlagShift);
    std::memcpy(out, &bytes, rest - 1);
  }
  return static_cast<uint8_t>(total + sum.Total());
}

}  // namespace

uint8_t GroupKRT(const char* data, size_t length, char* out) {
  return Group<KRT>(data, length, out);
}

uint8_t UngroupKRT(const char* grouped, size_t n, char* out) {
  return Ungroup<KRT>(grouped, n, out);
}

uint8_t StuffKRTW(const char* content, size_t length, char* out) {
  return Group<KRTW>(content, length, out);
}

uint8_t UnstuffKRTW(const char* body, size_t m, char* out) {
  return Ungroup<KRTW>(body, m, out);
}

}  // namespace kalvoro::frame_groups
