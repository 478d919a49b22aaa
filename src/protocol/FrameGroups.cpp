#include "protocol/FrameGroups.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kalvoro::frame_groups {

namespace {

static_assert(std::endian::native == std::endian::little, "groups are read as little-endian words");

constexpr uint64_t kOnes = 0x0101010101010101;
constexpr uint64_t kHigh = 0x8080808080808080;     // bit 7 of every byte
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;     // bits 0..6 of every byte
constexpr uint64_t kContent = 0x00FFFFFFFFFFFFFF;  // bytes 0..6: a group without its flag
constexpr int kFlagShift = 56;                     // the flag's place in a whole group's word

// Multipliers that gather bit 7 of byte k (shifted down to bit 0) into bit 56 + k (KRTW) or
// bit 62 - k (KRT): every partial product lands on its own bit, so nothing carries.
constexpr uint64_t kGatherKRTW = 0x0102040810204080;
constexpr uint64_t kGatherKRT = (1ULL << 62) | (1ULL << 53) | (1ULL << 44) | (1ULL << 35) |
                                (1ULL << 26) | (1ULL << 17) | (1ULL << 8);
// The flag bit that belongs to byte k, in byte k: bit k (KRTW), bit 6 - k (KRT).
constexpr uint64_t kSpreadKRTW = 0x0040201008040201;
constexpr uint64_t kSpreadKRT = 0x0001020408102040;

// The 0x80 of every byte that is not 0 (bytes below 0x80 only).
constexpr uint64_t NonZeroLow(uint64_t low) {
  return (low + kLow7) & kHigh;
}

// The 0x80 of every byte that is not 0 (any bytes).
constexpr uint64_t NonZero(uint64_t x) {
  return (((x & kLow7) + kLow7) | x) & kHigh;
}

// 0x80 in byte k where bit `spread[k]` of flags is set.
constexpr uint64_t SpreadFlags(uint64_t flags, uint64_t spread) {
  return NonZeroLow((flags & 0x7F) * kOnes & spread);
}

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
  uint8_t Total() const { return static_cast<uint8_t>(Lanes(even) + Lanes(odd)); }
  static uint64_t Lanes(uint64_t x) { return x + (x >> 16) + (x >> 32) + (x >> 48); }
};

// One group of count (1..7) content bytes, read from the low bytes of x (the rest 0), as the
// word that goes on the line: the count bytes, then the flag.
uint64_t GroupWordKRT(uint64_t x, size_t count) {
  const uint64_t keep = count == kGroupSize ? kContent : (1ULL << (8 * count)) - 1;
  const uint64_t low = x & kLow7;
  const uint64_t bytes = low | (~NonZeroLow(low) & kHigh & keep);  // 0 travels as 0x80
  uint64_t flags = (((x & kHigh) >> 7) * kGatherKRT) >> kFlagShift & 0x7F;
  flags |= static_cast<uint64_t>(flags == 0) << 7;
  return bytes | flags << (8 * count);
}

uint64_t GroupWordKRTW(uint64_t x, size_t count) {
  const uint64_t keep = count == kGroupSize ? kContent : (1ULL << (8 * count)) - 1;
  // Bit 7 of b - 0x20, byte by byte: set exactly for the bytes outside 20..9F.
  const uint64_t outside =
      (((x & kLow7) + 0x6060606060606060) ^ ((x ^ 0xE0E0E0E0E0E0E0E0) & kHigh)) & kHigh & keep;
  uint64_t flags = ((outside >> 7) * kGatherKRTW) >> kFlagShift;
  flags |= static_cast<uint64_t>(flags < 0x20) << 7;
  return (x ^ outside) | flags << (8 * count);
}

// The content bytes of one group word whose flag is in byte 7.
uint64_t UngroupWordKRT(uint64_t word) {
  const uint64_t bytes = word ^ (~NonZero(word ^ kHigh) & kHigh);  // 0x80 stands for 0
  return bytes | SpreadFlags(word >> kFlagShift, kSpreadKRT);
}

uint64_t UngroupWordKRTW(uint64_t word) {
  return word ^ SpreadFlags(word >> kFlagShift, kSpreadKRTW);
}

template <uint64_t (*GroupWord)(uint64_t, size_t)>
uint8_t Group(const char* in, size_t length, char* out) {
  ByteSum sum;
  size_t i = 0;
  // Whole words are loaded while the input holds them (a 7-byte copy would stall on the way
  // through memory); the last group or two take the byte-exact path.
  for (; i + sizeof(uint64_t) <= length; i += kGroupSize, out += kGroupSize + 1) {
    const uint64_t word = GroupWord(Load(in + i, sizeof(uint64_t)) & kContent, kGroupSize);
    std::memcpy(out, &word, sizeof word);
    sum.Add(word);
  }
  for (; i < length; i += kGroupSize, out += kGroupSize + 1) {
    const size_t count = std::min(length - i, kGroupSize);
    const uint64_t word = GroupWord(Load(in + i, count), count);
    std::memcpy(out, &word, count + 1);
    sum.Add(word);
  }
  return sum.Total();
}

template <uint64_t (*UngroupWord)(uint64_t)>
uint8_t Ungroup(const char* in, size_t n, char* out) {
  ByteSum sum;
  size_t i = 0;
  for (; i + kGroupSize + 1 <= n; i += kGroupSize + 1, out += kGroupSize) {
    const uint64_t word = Load(in + i, kGroupSize + 1);
    const uint64_t bytes = UngroupWord(word);
    std::memcpy(out, &bytes, sizeof bytes);
    sum.Add(word);
  }
  if (const size_t rest = n - i; rest > 0) {  // its last byte is its flag
    const uint64_t word = Load(in + i, rest);
    sum.Add(word);
    const uint64_t flag = word >> (8 * (rest - 1)) & 0xFF;
    const uint64_t content = word & ((1ULL << (8 * (rest - 1))) - 1);
    const uint64_t bytes = UngroupWord(content | flag << kFlagShift);
    std::memcpy(out, &bytes, rest - 1);
  }
  return sum.Total();
}

}  // namespace

uint8_t GroupKRT(const char* data, size_t length, char* out) {
  return Group<GroupWordKRT>(data, length, out);
}

uint8_t UngroupKRT(const char* grouped, size_t n, char* out) {
  return Ungroup<UngroupWordKRT>(grouped, n, out);
}

uint8_t StuffKRTW(const char* content, size_t length, char* out) {
  return Group<GroupWordKRTW>(content, length, out);
}

uint8_t UnstuffKRTW(const char* body, size_t m, char* out) {
  return Ungroup<UngroupWordKRTW>(body, m, out);
}

}  // namespace kalvoro::frame_groups
