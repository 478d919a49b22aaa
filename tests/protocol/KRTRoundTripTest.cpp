// Encode-then-decode returns the data and every header field the variant carries, for payloads
// of every length that fits; checksums stay clear of the markers.

#include <gtest/gtest.h>

#include <random>

#include "ProtocolTestUtil.h"

namespace kalvoro::test {
namespace {

constexpr size_t kMaxKRTData = 886;
constexpr size_t kMaxKRTWContent = 893;  // stuffed to 1021 bytes
constexpr size_t kKRTWHeader = 14;

class Payloads {
 public:
  explicit Payloads(uint32_t seed) : random_(seed) {}

  // Uniform bytes, or bytes from the values that the encodings treat specially.
  std::string Make(size_t length, bool dense) {
    static constexpr char kSpecial[] = {'\x00', '\x7f', '\x80', '\xff'};
    std::string bytes(length, '\0');
    for (char& b : bytes) {
      b = dense ? kSpecial[Below(4)] : static_cast<char>(Below(256));
    }
    return bytes;
  }

  uint32_t Below(uint32_t limit) {
    return std::uniform_int_distribution<uint32_t>(0, limit - 1)(random_);
  }
  uint32_t Word() { return static_cast<uint32_t>(random_()); }

 private:
  std::mt19937 random_;
};

// FrameHeader fields that the variant carries and that survive unchanged: KRT addresses are
// 1..250 or broadcast, its short sender is the sender, its info 0..3; KRTW senders keep bit 31
// clear. Sequence numbers stay within 1..250.
FrameHeader RandomHeader(Payloads& p, bool krtw, size_t extRoom, bool dense) {
  FrameHeader h;
  h.seq = static_cast<uint8_t>(1 + p.Below(250));
  if (krtw) {
    h.to = p.Word();
    h.from = p.Word() & 0x7FFFFFFF;
    h.shortFrom = static_cast<uint8_t>(p.Below(256));
    h.info = static_cast<TInfo>(p.Below(8));
    h.asyer = p.Below(2) == 1;
    h.extension = p.Make(p.Below(static_cast<uint32_t>(std::min<size_t>(extRoom, 255)) + 1), dense);
  } else {
    h.to = p.Below(10) == 0 ? 255 : 1 + p.Below(250);
    h.from = 1 + p.Below(250);
    h.shortFrom = static_cast<uint8_t>(h.from);
    h.info = static_cast<TInfo>(p.Below(4));
  }
  return h;
}

TEST(KRTRoundTrip, EveryLengthThatFitsInEveryMode) {
  Payloads payloads(2024);
  for (TKRTMode mode : kAllModes) {
    const bool krtw = EncodesKRTW(mode);
    const size_t maxData = krtw ? kMaxKRTWContent - kKRTWHeader : kMaxKRTData;
    for (size_t length = 0; length <= maxData; ++length) {
      for (bool dense : {false, true}) {
        const FrameHeader header = RandomHeader(payloads, krtw, maxData - length, dense);
        const std::string data = payloads.Make(length, dense);
        TKRTProtocol encoder(1);
        encoder.SetKRTMode(mode);
        Apply(encoder, header);
        TKRTProtocol decoder(1);
        decoder.SetKRTMode(mode);
        const std::string frame = encoder.EncodeFrame(data);
        const auto checksum = static_cast<uint8_t>(frame[frame.size() - 2]);
        ASSERT_GE(checksum, krtw ? 0x20 : 0x01);
        ASSERT_LE(checksum, 0xFA);
        ASSERT_EQ(decoder.DecodeFrame(frame), data)
            << "mode " << mode << " length " << length << " dense " << dense;
        ASSERT_EQ(decoder.FrameError(), kFrameOk);
        ASSERT_EQ(Read(decoder), header) << "mode " << mode << " length " << length;
      }
    }
  }
}

// KRT also keeps 00 off the line.
TEST(KRTRoundTrip, FramesNeverHoldTheirMarkersInside) {
  Payloads payloads(99);
  for (TKRTMode mode : {PMKRTOnly, PMKRTWOnly}) {
    TKRTProtocol codec(1);
    codec.SetKRTMode(mode);
    for (size_t length : {0u, 1u, 6u, 7u, 8u, 100u, 700u}) {
      Apply(codec, RandomHeader(payloads, mode == PMKRTWOnly, 100, true));
      const std::string frame = codec.EncodeFrame(payloads.Make(length, true));
      const std::string inside = frame.substr(1, frame.size() - 2);
      const std::string forbidden =
          mode == PMKRTOnly ? std::string("\x00\xfd\xfe", 3) : std::string("\xfb\xfc");
      EXPECT_EQ(inside.find_first_of(forbidden), std::string::npos)
          << "mode " << mode << " length " << length;
    }
  }
}

}  // namespace
}  // namespace kalvoro::test
