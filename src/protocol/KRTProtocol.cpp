#include "protocol/KRTProtocol.h"

#include <algorithm>
#include <chrono>
#include <string_view>

namespace kalvoro {

namespace {

constexpr uint8_t kMaxSequence = 250;  // sequence numbers on the wire run 1..250
constexpr uint8_t kMaxShortAddress = 250;
constexpr uint8_t kBroadcastAddress = 255;
constexpr size_t kGroupSize = 7;  // data bytes per flag byte in both variants
constexpr size_t kKRTHeaderLength = 9;
constexpr size_t kMaxKRTEncoded = kMaxFrameLength - kMinKRTFrameLength;
constexpr size_t kKRTWHeaderLength = 14;
constexpr size_t kMaxKRTWBody = kMaxFrameLength - 3;
constexpr size_t kMaxHeaderExtension = 255;

uint8_t At(std::string_view s, size_t i) {
  return static_cast<uint8_t>(s[i]);
}

// Length after either variant's grouping: one flag byte per started group of seven.
size_t GroupedLength(size_t length) {
  return length + (length + kGroupSize - 1) / kGroupSize;
}

uint8_t Sum(std::string_view bytes) {
  uint8_t sum = 0;
  for (unsigned char b : bytes) {
    sum = static_cast<uint8_t>(sum + b);
  }
  return sum;
}

// KRT keeps 00 off the line (0x80 stands for it) and keeps its checksum below the markers.
uint8_t KRTChecksum(std::string_view headerAndData) {
  uint8_t sum = Sum(headerAndData);
  if (sum > 250) {
    sum = static_cast<uint8_t>(sum - 128);
  }
  return sum == 0 ? 0x80 : sum;
}

// KRTW keeps its checksum in 20..FA, clear of control bytes and markers.
uint8_t KRTWChecksum(std::string_view body) {
  uint8_t sum = Sum(body);
  if (sum < 0x20) {
    sum |= 0x80;
  }
  if (sum > 0xFA) {
    sum &= 0x7F;
  }
  return sum;
}

// Each data byte keeps its low seven bits (0x80 standing for 0); its bit 7 moves into the flag
// byte that follows its group of seven, the group's first byte owning flag bit 6.
std::string EncodeKRTGroups(std::string_view data) {
  std::string encoded;
  encoded.reserve(GroupedLength(data.size()));
  uint8_t flags = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    const uint8_t b = At(data, i);
    const size_t place = i % kGroupSize;
    const uint8_t low = b & 0x7F;
    encoded += static_cast<char>(low == 0 ? 0x80 : low);
    if (b & 0x80) {
      flags |= static_cast<uint8_t>(1 << (6 - place));
    }
    if (place == kGroupSize - 1 || i + 1 == data.size()) {
      encoded += static_cast<char>(flags == 0 ? 0x80 : flags);
      flags = 0;
    }
  }
  return encoded;
}

// Positions are 1-based as on the wire. The last encoded byte is always a flag byte; a length
// that is not a whole number of groups still decodes, taking the last byte as the final flags.
std::string DecodeKRTGroups(std::string_view encoded) {
  const size_t n = encoded.size();
  auto byteAt = [&](size_t pos) -> uint8_t {
    const uint8_t b = At(encoded, pos - 1);
    return b == 0x80 ? 0 : b;
  };
  std::string data;
  if (n < 2) {
    return data;
  }
  data.reserve(n);
  uint8_t flags = byteAt(std::min<size_t>(kGroupSize + 1, n));
  for (size_t pos = 1; pos < n; ++pos) {
    const size_t place = (pos - 1) % (kGroupSize + 1);
    if (place == kGroupSize) {
      flags = byteAt(std::min(pos + kGroupSize + 1, n));
      continue;
    }
    const uint8_t high = static_cast<uint8_t>(((flags >> (6 - place)) & 1) << 7);
    data += static_cast<char>(high | byteAt(pos));
  }
  return data;
}

// Bytes outside 20..9F travel with bit 7 flipped; bit k of the flag byte after each group of
// seven marks the group's k-th byte as flipped. Flag bytes are lifted out of 00..1F as well.
std::string Stuff(std::string_view content) {
  std::string body;
  body.reserve(GroupedLength(content.size()));
  uint8_t flags = 0;
  for (size_t i = 0; i < content.size(); ++i) {
    uint8_t b = At(content, i);
    const size_t place = i % kGroupSize;
    if (b < 0x20 || b > 0x9F) {
      b ^= 0x80;
      flags |= static_cast<uint8_t>(1 << place);
    }
    body += static_cast<char>(b);
    if (place == kGroupSize - 1 || i + 1 == content.size()) {
      body += static_cast<char>(flags < 0x20 ? flags | 0x80 : flags);
      flags = 0;
    }
  }
  return body;
}

// The last stuffed byte is always a flag byte and is never taken as content.
std::string Unstuff(std::string_view body) {
  const size_t m = body.size();
  std::string content;
  content.reserve(m);
  uint8_t flags = 0;
  for (size_t pos = 1; pos < m; ++pos) {
    const size_t place = (pos - 1) % (kGroupSize + 1);
    if (place == 0) {
      flags = At(body, std::min(pos + kGroupSize, m) - 1) & 0x7F;
    }
    if (place == kGroupSize) {
      continue;
    }
    const uint8_t b = At(body, pos - 1);
    content += static_cast<char>((flags >> place) & 1 ? b ^ 0x80 : b);
  }
  return content;
}

void AppendLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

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
  const size_t n = (At(frame, 5) & 0x7Fu) << 7 | (At(frame, 6) & 0x7Fu);
  if (n != length - kMinKRTFrameLength) {
    return Rejected(kFrameBadSize);
  }
  if (KRTChecksum(frame.substr(1, kKRTHeaderLength - 1 + n)) != At(frame, kKRTHeaderLength + n)) {
    return Rejected(kFrameBadChecksum);
  }

  DecodedFrame result;
  result.header.to = to;
  result.header.from = from;
  result.header.shortFrom = from;
  result.header.info = static_cast<TInfo>(At(frame, 3) & 0x03);
  result.header.seq = At(frame, 4);
  result.data = DecodeKRTGroups(frame.substr(kKRTHeaderLength, n));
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
  const std::string_view body = frame.substr(1, length - 3);
  if (KRTWChecksum(body) != At(frame, length - 2)) {
    return Rejected(kFrameBadChecksum);
  }
  const std::string content = Unstuff(body);
  if (content.size() < kKRTWHeaderLength) {
    return Rejected(kFrameBadSize);
  }
  const size_t extLength = At(content, 11);
  const size_t dataLength = ReadLE(content, 12, 2);
  if (content.size() != kKRTWHeaderLength + extLength + dataLength) {
    return Rejected(kFrameBadSize);
  }
  const uint32_t from = ReadLE(content, 4, 4);
  if (from & 0x80000000u) {
    return Rejected(kFrameBadAddress);
  }

  DecodedFrame result;
  result.krtw = true;
  result.header.to = ReadLE(content, 0, 4);
  result.header.from = from;
  result.header.shortFrom = At(content, 8);
  result.header.info = static_cast<TInfo>(At(content, 9) & 0x07);
  result.header.asyer = (At(content, 9) & 0x40) != 0;
  result.header.seq = At(content, 10);
  result.header.extension = content.substr(kKRTWHeaderLength, extLength);
  result.data = content.substr(kKRTWHeaderLength + extLength);
  return result;
}

std::string EncodeKRT(const FrameHeader& header, std::string_view data) {
  const size_t n = GroupedLength(data.size());
  if (n > kMaxKRTEncoded) {
    throw DataDoNotFit();
  }
  std::string frame;
  frame.reserve(n + kMinKRTFrameLength);
  frame += kKRTStart;
  frame += static_cast<char>(header.to & 0xFF);
  frame += static_cast<char>(header.from & 0xFF);
  frame += static_cast<char>(header.info | 0x04);
  frame += static_cast<char>(header.seq);
  frame += static_cast<char>(n >> 7);
  frame += static_cast<char>(n & 0x7F);
  frame += "\x01\x01";
  frame += EncodeKRTGroups(data);
  std::replace(frame.begin() + 1, frame.end(), '\0', '\x80');
  frame += static_cast<char>(KRTChecksum(std::string_view(frame).substr(1)));
  frame += kKRTEnd;
  return frame;
}

std::string EncodeKRTW(const FrameHeader& header, std::string_view data) {
  const size_t contentLength = kKRTWHeaderLength + header.extension.size() + data.size();
  if (header.extension.size() > kMaxHeaderExtension ||
      GroupedLength(contentLength) > kMaxKRTWBody) {
    throw DataDoNotFit();
  }
  std::string content;
  content.reserve(contentLength);
  AppendLE(content, header.to, 4);
  AppendLE(content, header.from, 4);
  content += static_cast<char>(header.shortFrom);
  content += static_cast<char>(header.info | (header.asyer ? 0x40 : 0));
  content += static_cast<char>(header.seq);
  content += static_cast<char>(header.extension.size());
  AppendLE(content, static_cast<uint32_t>(data.size()), 2);
  content += header.extension;
  content += data;

  const std::string body = Stuff(content);
  std::string frame;
  frame.reserve(body.size() + 3);
  frame += kKRTWStart;
  frame += body;
  frame += static_cast<char>(KRTWChecksum(body));
  frame += kKRTWEnd;
  return frame;
}

}  // namespace

TKRTProtocol::TKRTProtocol() : TKRTProtocol(ClockSeed()) {}

TKRTProtocol::TKRTProtocol(uint32_t seed) : FRandom(seed) {}

std::string TKRTProtocol::Encode(FrameHeader& header, std::string_view data) {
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
  FHeader = std::move(result.header);
  return std::move(result.data);
}

std::string TKRTProtocol::ExtractFrame(std::string& buffer) const {
  const bool krt = FKRTMode == PMKRTOnly ||
                   (FKRTMode != PMKRTWOnly && buffer.find(kKRTEnd) != std::string::npos);
  const char start = krt ? kKRTStart : kKRTWStart;
  const size_t end = buffer.find(krt ? kKRTEnd : kKRTWEnd);
  if (end == std::string::npos) {
    return {};
  }
  std::string piece = buffer.substr(0, end + 1);
  buffer.erase(0, end + 1);
  const size_t last = piece.rfind(start);
  if (last != std::string::npos) {
    piece.erase(0, last);
  }
  return piece;
}

}  // namespace kalvoro
