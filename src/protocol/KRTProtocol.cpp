/*
 * Turns a header and data into one framed byte string and back, and cuts frame candidates out of
 * received bytes. ExtractFrame looks only at marker bytes, so its pieces still need Decode or
 * DecodeFrame, which check markers, sizes, the sender's address and the checksum. Encode settles
 * the header's sequence number first and then picks the encoder by mode. The per-variant encoders
 * and decoders keep no state; the codec object holds the header, the mode, the last error and the
 * random generator, while a CutCursor carries the search position from one cut to the next.
 */
#include "protocol/KRTProtocol.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

#include "protocol/FrameGroups.h"

namespace kalvoro {

namespace {

using frame_groups::GroupedLength;
using frame_groups::kGroupSize;
using frame_groups::UngroupedLength;

constexpr uint8_t kMaxSequence = 250;  // sequence numbers on the wire run 1..250
constexpr uint8_t kMaxShortAddress = 250;
constexpr uint8_t kBroadcastAddress = 255;
constexpr size_t kKRTHeaderLength = 9;
constexpr size_t kMaxKRTEncoded = kMaxFrameLength - kMinKRTFrameLength;
constexpr size_t kKRTWHeaderLength = 14;
constexpr size_t kMaxKRTWBody = kMaxFrameLength - 3;
// 1021 * 7 / 8 rounds down to 893 content bytes, which group into 893 + 128 = 1021, so the largest
// content fills the body exactly.
constexpr size_t kMaxKRTWContent = kMaxKRTWBody * kGroupSize / (kGroupSize + 1);
static_assert(GroupedLength(kMaxKRTWContent) == kMaxKRTWBody);
constexpr size_t kMaxHeaderExtension = 255;

uint8_t At(std::string_view s, size_t i) {
  return static_cast<uint8_t>(s[i]);
}

uint8_t Sum(std::string_view bytes) {
  uint8_t sum = 0;
  for (unsigned char b : bytes) {
    sum = static_cast<uint8_t>(sum + b);
  }
  return sum;
}

// KRT keeps 00 off the line (0x80 stands for it) and keeps its checksum below the markers.
uint8_t KRTChecksum(uint8_t sum) {
  // Maps 251..255 to 123..127, so a sum of 0xFD travels as 125. The mapping can't be undone, since
  // a plain 125 looks the same; the decoder applies it to its own sum and compares the results.
  if (sum > 250) {
    sum = static_cast<uint8_t>(sum - 128);
  }
  return sum == 0 ? 0x80 : sum;
}

char KRTByte(size_t b) {
  return static_cast<char>(b == 0 ? 0x80 : b);
}

// KRTW keeps its checksum in 20..FA, clear of control bytes and markers.
uint8_t KRTWChecksum(uint8_t sum) {
  // 0x05 becomes 0x85 and 0xFC becomes 0x7C. The first step yields 80..9F, which the second leaves
  // alone.
  if (sum < 0x20) {
    sum |= 0x80;
  }
  if (sum > 0xFA) {
    sum &= 0x7F;
  }
  return sum;
}

char* WriteLE(char* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    *out++ = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  return out;
}

// Builds the value from the highest byte down: bytes 34 12 give 0x12, then 0x1234. Bounds are not
// checked here, so the caller must know that offset + bytes lies within the input.
uint32_t ReadLE(std::string_view in, size_t offset, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    value = value << 8 | At(in, offset + i);
  }
  return value;
}

bool EncodesKRTW(TKRTMode mode) {
  return mode == PMKRTWOnly || mode == PMDecodeBothEncodeKRTW;
}

uint32_t ClockSeed() {
  return static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

DecodedFrame Rejected(uint16_t code) {
  DecodedFrame result;
  result.error = code;
  return result;
}

DecodedFrame DecodeKRT(std::string_view frame) {
  const size_t length = frame.size();
  // This check comes first because the fixed header positions read below, and the subtraction of
  // kMinKRTFrameLength, rely on at least 11 bytes.
  if (length < kMinKRTFrameLength) {
    return Rejected(kFrameTooShort);
  }
  if (length > kMaxFrameLength) {
    return Rejected(kFrameTooLong);
  }
  if (frame.front() != kKRTStart || frame.back() != kKRTEnd) {
    return Rejected(kFrameNoMarkers);
  }
  const uint8_t to = At(frame, 1);
  const uint8_t from = At(frame, 2);
  if ((to > kMaxShortAddress && to != kBroadcastAddress) || from == 0 || from > kMaxShortAddress) {
    return Rejected(kFrameBadAddress);
  }
  // Each length byte carries seven bits, and the mask turns the 0x80 that stands for 0 back into
  // 0: 01 80 gives 1 << 7 | 0 = 128.
  const size_t n = (At(frame, 5) & 0x7Fu) << 7 | (At(frame, 6) & 0x7Fu);
  // Equality with the real length keeps the n bytes that UngroupKRT reads, and the checksum after
  // them, inside the frame.
  if (n != length - kMinKRTFrameLength) {
    return Rejected(kFrameBadSize);
  }
  DecodedFrame result;
  result.data.resize(UngroupedLength(n) + 1);  // a group's word is stored whole
  // Ungrouping and summing are one pass, so the data is already decoded when the checksum is
  // compared; a mismatch returns a fresh, empty result instead. The start marker is not part of
  // the sum.
  const uint8_t sum =
      Sum(frame.substr(1, kKRTHeaderLength - 1)) +
      frame_groups::UngroupKRT(frame.data() + kKRTHeaderLength, n, result.data.data());
  if (KRTChecksum(sum) != At(frame, kKRTHeaderLength + n)) {
    return Rejected(kFrameBadChecksum);
  }
  result.data.pop_back();
  result.header.to = to;
  result.header.from = from;
  result.header.shortFrom = from;
  // The mask also drops the 0x04 that EncodeKRT sets in this byte.
  result.header.info = static_cast<TInfo>(At(frame, 3) & 0x03);
  result.header.seq = At(frame, 4);
  return result;
}

DecodedFrame DecodeKRTW(std::string_view frame) {
  const size_t length = frame.size();
  if (length < kMinKRTWFrameLength) {
    return Rejected(kFrameTooShort);
  }
  if (length > kMaxFrameLength) {
    return Rejected(kFrameTooLong);
  }
  if (frame.front() != kKRTWStart || frame.back() != kKRTWEnd) {
    return Rejected(kFrameNoMarkers);
  }
  const size_t m = length - 3;
  char content[kMaxKRTWBody];  // room for the unstuffed body and the slack of its last word
  if (KRTWChecksum(frame_groups::UnstuffKRTW(frame.data() + 1, m, content)) !=
      At(frame, length - 2)) {
    return Rejected(kFrameBadChecksum);
  }
  const std::string_view unstuffed(content, UngroupedLength(m));
  // A frame of the minimum 15 bytes unstuffs to only 10, and a full header takes a frame of at
  // least 19, so this must precede the reads at fixed offsets.
  if (unstuffed.size() < kKRTWHeaderLength) {
    return Rejected(kFrameBadSize);
  }
  const size_t extLength = At(unstuffed, 11);
  const size_t dataLength = ReadLE(unstuffed, 12, 2);
  // The exact match also keeps both substr calls below in range; a start past the end would throw.
  if (unstuffed.size() != kKRTWHeaderLength + extLength + dataLength) {
    return Rejected(kFrameBadSize);
  }
  const uint32_t from = ReadLE(unstuffed, 4, 4);
  if (from & 0x80000000u) {
    return Rejected(kFrameBadAddress);
  }

  DecodedFrame result;
  result.krtw = true;
  result.header.to = ReadLE(unstuffed, 0, 4);
  result.header.from = from;
  result.header.shortFrom = At(unstuffed, 8);
  result.header.info = static_cast<TInfo>(At(unstuffed, 9) & 0x07);
  result.header.asyer = (At(unstuffed, 9) & 0x40) != 0;
  result.header.seq = At(unstuffed, 10);
  result.header.extension = unstuffed.substr(kKRTWHeaderLength, extLength);
  result.data = unstuffed.substr(kKRTWHeaderLength + extLength);
  return result;
}

std::string EncodeKRT(const FrameHeader& header, std::string_view data) {
  const size_t n = GroupedLength(data.size());
  if (n > kMaxKRTEncoded) {
    throw DataDoNotFit();
  }
  // The 0x04 keeps the info byte from being 00 when info is 0. The length is split into seven-bit
  // halves: n = 200 gives 200 >> 7 = 1 and 200 & 0x7F = 72.
  const char head[kKRTHeaderLength] = {kKRTStart,
                                       KRTByte(header.to & 0xFF),
                                       KRTByte(header.from & 0xFF),
                                       static_cast<char>(header.info | 0x04),
                                       KRTByte(header.seq),
                                       KRTByte(n >> 7),
                                       KRTByte(n & 0x7F),
                                       '\x01',
                                       '\x01'};
  std::string frame(n + kMinKRTFrameLength, '\0');
  char* const out = frame.data();
  std::memcpy(out, head, kKRTHeaderLength);
  const uint8_t sum = Sum(std::string_view(head + 1, kKRTHeaderLength - 1)) +
                      frame_groups::GroupKRT(data.data(), data.size(), out + kKRTHeaderLength);
  // GroupKRT is entitled to one byte of room past its n, which is this slot, so the checksum is
  // stored only after grouping.
  out[kKRTHeaderLength + n] = static_cast<char>(KRTChecksum(sum));
  out[kKRTHeaderLength + n + 1] = kKRTEnd;
  return frame;
}

std::string EncodeKRTW(const FrameHeader& header, std::string_view data) {
  const size_t extLength = header.extension.size();
  const size_t contentLength = kKRTWHeaderLength + extLength + data.size();
  // Both limits are tested before any copying, because content has a fixed size and extLength must
  // fit in one byte.
  if (extLength > kMaxHeaderExtension || contentLength > kMaxKRTWContent) {
    throw DataDoNotFit();
  }
  char content[kMaxKRTWContent];
  char* at = WriteLE(content, header.to, 4);
  at = WriteLE(at, header.from, 4);
  *at++ = static_cast<char>(header.shortFrom);
  *at++ = static_cast<char>(header.info | (header.asyer ? 0x40 : 0));
  *at++ = static_cast<char>(header.seq);
  *at++ = static_cast<char>(extLength);
  at = WriteLE(at, static_cast<uint32_t>(data.size()), 2);
  std::memcpy(at, header.extension.data(), extLength);
  std::memcpy(at + extLength, data.data(), data.size());

  const size_t m = GroupedLength(contentLength);
  std::string frame(m + 3, '\0');
  char* const out = frame.data();
  out[0] = kKRTWStart;
  const uint8_t sum = frame_groups::StuffKRTW(content, contentLength, out + 1);
  out[m + 1] = static_cast<char>(KRTWChecksum(sum));
  out[m + 2] = kKRTWEnd;
  return frame;
}

}  // namespace

TKRTProtocol::TKRTProtocol() : TKRTProtocol(ClockSeed()) {}

TKRTProtocol::TKRTProtocol(uint32_t seed) : FRandom(seed) {}

std::string TKRTProtocol::Encode(FrameHeader& header, std::string_view data) {
  // A caller that just counts up gets 251 wrapped to 1. In KRT a 0 asks for a random number, while
  // KRTW sends it as it stands.
  if (header.seq > kMaxSequence) {
    header.seq = 1;
  }
  if (!EncodesKRTW(FKRTMode)) {
    header.shortFrom = static_cast<uint8_t>(header.from);
    if (header.seq == 0) {
      header.seq =
          static_cast<uint8_t>(std::uniform_int_distribution<int>(1, kMaxSequence)(FRandom));
    }
    return EncodeKRT(header, data);
  }
  return EncodeKRTW(header, data);
}

DecodedFrame TKRTProtocol::Decode(std::string_view frame) const {
  switch (FKRTMode) {
    case PMKRTOnly:
      return DecodeKRT(frame);
    case PMKRTWOnly:
      return DecodeKRTW(frame);
    case PMDecodeBothEncodeKRT:
    case PMDecodeBothEncodeKRTW:
      break;
  }
  DecodedFrame result = DecodeKRT(frame);
  // When both attempts fail, the error is DecodeKRTW's: a 20-byte KRT frame with a wrong checksum
  // is reported as kFrameNoMarkers.
  return result.error == kFrameOk ? result : DecodeKRTW(frame);
}

std::string TKRTProtocol::DecodeFrame(std::string_view frame) {
  DecodedFrame result = Decode(frame);
  FFrameError = result.error;
  if (result.error != kFrameOk) {
    return {};
  }
  if (!result.krtw) {  // KRT carries neither: they keep what they held
    result.header.asyer = FHeader.asyer;
    result.header.extension = std::move(FHeader.extension);
  }
  // This also puts back the extension moved out of FHeader above, so nothing may return between
  // the two steps.
  FHeader = std::move(result.header);
  return std::move(result.data);
}

void CutCursor::Compact(std::string& buffer) {
  buffer.erase(0, offset);
  // With offset 20, a mark of 50 becomes 30. The min stops a mark that lags behind offset from
  // wrapping below zero, as when the mode never searches for that marker.
  krtEndAfter -= std::min(krtEndAfter, offset);
  krtwEndAfter -= std::min(krtwEndAfter, offset);
  offset = 0;
}

namespace {

// The first `marker` at or after offset, searching only what an earlier search has not
// already found empty; npos when there is none yet.
size_t FindMarker(std::string_view buffer, char marker, size_t offset, size_t& emptyUpTo) {
  // If 30 bytes held no marker and 10 more arrive, the search resumes at 30. On a hit the mark
  // stops at the marker itself, so it is found again until offset passes it.
  const size_t found = buffer.find(marker, std::max(offset, emptyUpTo));
  emptyUpTo = found == std::string_view::npos ? buffer.size() : found;
  return found;
}

}  // namespace

std::string TKRTProtocol::ExtractFrame(std::string& buffer) const {
  CutCursor at;
  // A fresh cursor means each call searches from the front. The piece is a copy, so erasing the
  // buffer afterwards doesn't affect it.
  std::string piece = ExtractFrame(buffer, at);
  buffer.erase(0, at.offset);
  return piece;
}

std::string TKRTProtocol::ExtractFrame(std::string_view buffer, CutCursor& at) const {
  const size_t krtEnd = FKRTMode == PMKRTWOnly
                            ? std::string_view::npos
                            : FindMarker(buffer, kKRTEnd, at.offset, at.krtEndAfter);
  // In the modes that accept both variants, the KRTW end marker is searched for only when no KRT
  // end marker lies ahead. In PMKRTOnly krt is true even without a hit, which leaves end at npos.
  const bool krt = FKRTMode == PMKRTOnly || krtEnd != std::string_view::npos;
  const size_t end = krt ? krtEnd : FindMarker(buffer, kKRTWEnd, at.offset, at.krtwEndAfter);
  if (end == std::string_view::npos) {
    return {};
  }
  const std::string_view piece = buffer.substr(at.offset, end + 1 - at.offset);
  at.offset = end + 1;
  // Starting at the last start marker drops noise and broken-off frames: FD 01 FD ... FE yields
  // the part from the second FD. Without a start marker the whole piece is returned, for decoding
  // to reject; it holds at least the end marker, so an empty result can only mean that none was
  // found.
  const size_t last = piece.rfind(krt ? kKRTStart : kKRTWStart);
  return std::string(last == std::string_view::npos ? piece : piece.substr(last));
}

}  // namespace kalvoro
