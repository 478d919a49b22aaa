#pragma once

// The two variants' byte groupings, several groups at a time. Both carry their content in
// groups of seven bytes, each group followed by one flag byte (a last, shorter group too), and
// both frames end in an 8-bit sum of the grouped bytes. A group plus its flag is one 64-bit
// word, two groups one 16-byte vector (SSE2, on every x86-64), four one 32-byte vector (AVX2,
// where the processor has it), so each function works four or two groups at a time: one load,
// a few byte-wise operations, one store, and the checksum's running sum, all in one pass with
// no intermediate string; the last groups go a 64-bit word at a time.
//
// KRT:  a byte keeps its low seven bits, 0 travelling as 0x80; its bit 7 goes to flag bit 6 - k
//       (k = its place in the group); a flag of 0 travels as 0x80.
// KRTW: a byte outside 20..9F travels with bit 7 flipped and sets flag bit k; a flag below 0x20
//       travels with bit 7 set.
// Reading back walks the grouped bytes but the last, which is always a flag: the flag of a group
// is its eighth byte, or the last byte for the last, shorter group.

#include <cstddef>
#include <cstdint>

namespace kalvoro::frame_groups {

inline constexpr size_t kGroupSize = 7;

// Length after grouping: one flag byte per started group of seven.
constexpr size_t GroupedLength(size_t length) {
  return length + (length + kGroupSize - 1) / kGroupSize;
}

// Content bytes that reading back n grouped bytes yields.
constexpr size_t UngroupedLength(size_t n) {
  return n < 2 ? 0 : n - 1 - (n - 1) / (kGroupSize + 1);
}

// Each writes GroupedLength(length) or UngroupedLength(n) bytes to out, which needs room for one
// byte more, and returns the 8-bit sum of the grouped bytes (written or read).
uint8_t GroupKRT(const char* data, size_t length, char* out);
uint8_t UngroupKRT(const char* grouped, size_t n, char* out);
uint8_t StuffKRTW(const char* content, size_t length, char* out);
uint8_t UnstuffKRTW(const char* body, size_t m, char* out);

}  // namespace kalvoro::frame_groups
