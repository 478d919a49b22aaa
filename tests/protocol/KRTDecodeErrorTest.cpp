// Every way of damaging a frame reports the code of the first check that fails.

#include <gtest/gtest.h>

#include <functional>

#include "ProtocolTestUtil.h"

namespace kalvoro::test {
namespace {

const std::string kKRT = Bytes("fd02fa0401800601014352544743807cfe");
const std::string kKRTW = Bytes("fb828080807a80807f807a80818085807f435254474380edfc");

// Takes the frame by value, so the shared constants stay intact and calls can be nested to damage
// two bytes.
std::string Set(std::string frame, size_t offset, uint8_t value) {
  frame[offset] = static_cast<char>(value);
  return frame;
}

// A KRTW frame around a stuffed body, with its checksum right.
std::string WrapKRTW(const std::string& body) {
  // The sum is kept modulo 256 and then moved into 0x20 to 0xFA, so it can equal neither marker,
  // 0xFB or 0xFC. Twelve bytes of 0x41 add up to 0x30C, which leaves 0x0C and becomes 0x8C; a sum
  // of 0xFC would become 0x7C.
  uint8_t sum = 0;
  for (unsigned char b : body) {
    sum = static_cast<uint8_t>(sum + b);
  }
  if (sum < 0x20) {
    sum |= 0x80;
  }
  if (sum > 0xFA) {
    sum &= 0x7F;
  }
  return kKRTWStart + body + static_cast<char>(sum) + kKRTWEnd;
}

struct DamageCase {
  const char* name;
  TKRTMode mode;
  std::string frame;
  uint16_t error;
};

// The order of the checks shows in frames with two faults: the ten-byte KRT frame has also lost
// its end marker, yet reports its length. Both oversized frames are 1025 bytes, one over the
// limit: 1 + 1023 + 1 for KRT, and 1 + 1022 + 1 + 1 with the checksum for KRTW. When both variants
// are accepted, a damaged KRT frame ends with the marker error because the KRTW attempt does not
// find its own markers.
const DamageCase kDamages[] = {
    // KRT: length, size limit, markers, addresses, length fields, checksum, in this order.
    {"KRTTenBytes", PMKRTOnly, kKRT.substr(0, 10), kFrameTooShort},
    {"KRTOver1024Bytes", PMKRTOnly, kKRTStart + std::string(1023, '\x01') + kKRTEnd, kFrameTooLong},
    {"KRTNoStartMarker", PMKRTOnly, Set(kKRT, 0, 0xFB), kFrameNoMarkers},
    {"KRTNoEndMarker", PMKRTOnly, Set(kKRT, 16, 0xFC), kFrameNoMarkers},
    {"KRTAddresseeFB", PMKRTOnly, Set(kKRT, 1, 0xFB), kFrameBadAddress},
    {"KRTAddresseeFE", PMKRTOnly, Set(kKRT, 1, 0xFE), kFrameBadAddress},
    {"KRTSender00", PMKRTOnly, Set(kKRT, 2, 0x00), kFrameBadAddress},
    {"KRTSenderFB", PMKRTOnly, Set(kKRT, 2, 0xFB), kFrameBadAddress},
    {"KRTSenderFF", PMKRTOnly, Set(kKRT, 2, 0xFF), kFrameBadAddress},
    {"KRTLengthLowPart", PMKRTOnly, Set(kKRT, 6, 0x05), kFrameBadSize},
    {"KRTLengthHighPart", PMKRTOnly, Set(kKRT, 5, 0x81), kFrameBadSize},
    {"KRTChecksumByte", PMKRTOnly, Set(kKRT, 15, 0x7D), kFrameBadChecksum},
    {"KRTDataByte", PMKRTOnly, Set(kKRT, 9, 0x44), kFrameBadChecksum},
    {"KRTConstantByte", PMKRTOnly, Set(kKRT, 7, 0x02), kFrameBadChecksum},
    // KRTW: length, size limit, markers, checksum, content length, sender.
    {"KRTWFourteenBytes", PMKRTWOnly, kKRTW.substr(0, 14), kFrameTooShort},
    {"KRTWOver1024Bytes", PMKRTWOnly, WrapKRTW(std::string(1022, '\x20')), kFrameTooLong},
    {"KRTWNoStartMarker", PMKRTWOnly, Set(kKRTW, 0, 0xFD), kFrameNoMarkers},
    {"KRTWNoEndMarker", PMKRTWOnly, Set(kKRTW, 24, 0xFE), kFrameNoMarkers},
    {"KRTWChecksumByte", PMKRTWOnly, Set(kKRTW, 23, 0xEE), kFrameBadChecksum},
    {"KRTWBodyByte", PMKRTWOnly, Set(kKRTW, 17, 0x44), kFrameBadChecksum},
    // Data length 5 -> 6 with a data byte lowered by one: the checksum still holds.
    {"KRTWDataLengthDisagrees", PMKRTWOnly, Set(Set(kKRTW, 14, 0x86), 17, 0x42), kFrameBadSize},
    {"KRTWFifteenBytes", PMKRTWOnly, WrapKRTW(std::string(12, '\x41')), kFrameBadSize},
    {"KRTWEighteenBytes", PMKRTWOnly, WrapKRTW(std::string(15, '\x41')), kFrameBadSize},
    // Both variants accepted: a frame that is not KRT reports the KRTW attempt's code.
    {"BothDamagedKRT", PMDecodeBothEncodeKRT, Set(kKRT, 15, 0x7D), kFrameNoMarkers},
    {"BothDamagedKRTW", PMDecodeBothEncodeKRTW, Set(kKRTW, 23, 0xEE), kFrameBadChecksum},
    {"BothShortKRT", PMDecodeBothEncodeKRTW, kKRT.substr(0, 10), kFrameTooShort},
};

TEST(KRTDecodeError, FirstFailingCheckSetsFrameError) {
  // A new codec for each case keeps an error left by one frame from passing for the result of the
  // next.
  for (const DamageCase& c : kDamages) {
    TKRTProtocol codec(1);
    codec.SetKRTMode(c.mode);
    EXPECT_EQ(codec.DecodeFrame(c.frame), "") << c.name;
    EXPECT_EQ(codec.FrameError(), c.error) << c.name;
  }
}

TEST(KRTDecodeError, KRTWSenderWithBit31Set) {
  TKRTProtocol codec(1);
  codec.SetKRTMode(PMKRTWOnly);
  codec.SetFelado(0x800000FA);
  // The codec encodes this sender without complaint, so length, markers, checksum and content
  // length are all right and only the sender check, the last one, can fail.
  const std::string frame = codec.EncodeFrame("x");
  codec.DecodeFrame(frame);
  EXPECT_EQ(codec.FrameError(), kFrameBadAddress);
}

TEST(KRTDecodeError, KRTWFramesOf15To18BytesNeverHoldAHeader) {
  // Two markers and the checksum add 3 bytes, so bodies of 12 to 15 give frames of 15 to 18. These
  // pass the minimum length, and WrapKRTW supplies a valid checksum, so decoding gets as far as
  // the content length. Varying the fill shows that the outcome does not hang on one byte value.
  for (size_t body = 12; body <= 15; ++body) {
    for (char fill : {'\x20', '\x41', '\x9f'}) {
      TKRTProtocol codec(1);
      codec.SetKRTMode(PMKRTWOnly);
      codec.DecodeFrame(WrapKRTW(std::string(body, fill)));
      EXPECT_EQ(codec.FrameError(), kFrameBadSize) << "body " << body << " fill " << int{fill};
    }
  }
}

TEST(KRTDecodeError, AGoodFrameAfterABadOneClearsTheError) {
  TKRTProtocol codec(1);
  // Uses one codec for both frames on purpose: the error is state that outlasts the call, and the
  // next good frame has to reset it to kFrameOk.
  codec.DecodeFrame(Set(kKRT, 15, 0x7D));
  ASSERT_EQ(codec.FrameError(), kFrameBadChecksum);
  EXPECT_EQ(codec.DecodeFrame(kKRT), "CRTGC");
  EXPECT_EQ(codec.FrameError(), kFrameOk);
}

}  // namespace
}  // namespace kalvoro::test
