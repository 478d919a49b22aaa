// Exact frames of both variants, the encoder's own rules and its size limits.

#include <gtest/gtest.h>

#include <set>

#include "ProtocolTestUtil.h"

namespace kalvoro::test {
namespace {

// To device 2 from the PC (250), sequence 1.
const FrameHeader kToTwo{.to = 2, .from = 250, .shortFrom = 250, .seq = 1};

// Pins the exact bytes that TKRTProtocol writes and reads in its two variants, KRT and KRTW. A
// table of known frames runs in both directions, once through the header the codec holds
// (EncodeFrame, DecodeFrame) and once through a header that travels with the call (Encode,
// Decode), and both ways must agree. Later tests cover what the encoder changes on its own, such
// as sequence numbers, the short sender and truncated addresses, and then the 1024-byte limit from
// both sides. Each test builds its own codecs, because EncodeFrame and DecodeFrame write back into
// the held header.
struct FrameCase {
  const char* name;
  // Selects the modes a row runs in: two of the four encode each variant, and three of the four
  // accept it when decoding.
  bool krtw;
  FrameHeader header;
  // Lowercase hex, like frame below, since both are compared as text with the output of ToHex.
  const char* data;
  const char* frame;
};

// Each row feeds the encoder (header + data -> frame) and the decoder (frame -> header + data).
// KRT rows hold the short sender equal to the sender, as KRT carries only one.
const FrameCase kFrames[] = {
    {"ReadClockKRT", false, kToTwo, "4352544743", "fd02fa0401800601014352544743807cfe"},
    {"ReadClockKRTW", true, kToTwo, "4352544743",
     "fb828080807a80807f807a80818085807f435254474380edfc"},
    {"EmptyKRT", false, kToTwo, "", "fd02fa04018080010103fe"},
    // The checksum rules: over 250 loses 128, 0 is sent as 80 (KRT); above FA loses bit 7,
    // below 20 gains it (KRTW).
    {"ChecksumOver250KRT",
     false,
     {.to = 2, .from = 250, .shortFrom = 250, .seq = 129},
     "4352544743",
     "fd02fa0481800601014352544743807cfe"},
    {"ChecksumZeroKRT",
     false,
     {.to = 2, .from = 250, .shortFrom = 250, .seq = 133},
     "4352544743",
     "fd02fa04858006010143525447438080fe"},
    {"ChecksumAboveFAKRTW", true, kToTwo, "4352544753",
     "fb828080807a80807f807a80818085807f4352544753807dfc"},
    {"ChecksumBelow20KRTW", true, kToTwo, "4352544775",
     "fb828080807a80807f807a80818085807f4352544775809ffc"},
    {"ZeroAndHighBytesKRT", false, kToTwo, "0080ff", "fd02fa04018004010180807f3036fe"},
    {"BroadcastTwoGroupsKRT",
     false,
     {.to = 255, .from = 1, .shortFrom = 1, .seq = 250, .info = negativ_nyugta},
     "80007fff01020304",
     "fdff0107fa800a010180807f7f0102034804805dfe"},
    // Two whole groups and a short one, each with zeros and bytes with bit 7 set.
    {"ThreeGroupsKRT", false, kToTwo, "0080ff7f01fe8140c00000109020ff00",
     "fd02fa04018013010180807f7f017e013340408080101020227f804068fe"},
    {"EveryFieldKRTW",
     true,
     {.to = 0x12345678,
      .from = 0x01020304,
      .shortFrom = 7,
      .seq = 5,
      .info = TInfo{7},
      .asyer = true,
      .extension = "AB"},
     "ff",
     "fb7856349284838278818747858281807b41427f84edfc"},
};

// Every row needs a nonzero sequence number: KRT replaces 0 by a random one, so no fixed frame
// could be expected.
TEST(KRTFrame, EncodesExactFramesInEveryModeOfTheirVariant) {
  for (const FrameCase& c : kFrames) {
    for (TKRTMode mode : kAllModes) {
      if (EncodesKRTW(mode) != c.krtw) {
        continue;
      }
      SCOPED_TRACE(testing::Message() << c.name << " mode " << mode);
      TKRTProtocol codec(1);
      codec.SetKRTMode(mode);
      Apply(codec, c.header);
      // The checksum is the low byte of the sum of all bytes between the start marker and the
      // checksum itself. For ReadClockKRT the sum is 37c hex, sent as 7c. With sequence 129 it is
      // 3fc; fc is 252, over 250, so 128 comes off and 7c goes out again. With sequence 133 it is
      // 400, and the 00 travels as 80.
      EXPECT_EQ(ToHex(codec.EncodeFrame(Bytes(c.data))), c.frame);
      // Encode may change the header it is given, so it gets a copy and the table row stays as
      // written.
      FrameHeader header = c.header;
      EXPECT_EQ(ToHex(codec.Encode(header, Bytes(c.data))), c.frame);
    }
  }
}

TEST(KRTFrame, DecodesExactFramesInEveryModeThatAcceptsThem) {
  for (const FrameCase& c : kFrames) {
    for (TKRTMode mode : kAllModes) {
      // Only the single-variant mode of the other variant refuses a row; both PMDecodeBoth modes
      // read either kind, whichever they encode.
      if (mode == (c.krtw ? PMKRTOnly : PMKRTWOnly)) {
        continue;
      }
      SCOPED_TRACE(testing::Message() << c.name << " mode " << mode);
      TKRTProtocol codec(1);
      codec.SetKRTMode(mode);
      // The new codec holds sequence 0 and recipient 1, which no row uses, so the header read back
      // below must have come from the frame.
      const std::string data = codec.DecodeFrame(Bytes(c.frame));
      ASSERT_EQ(codec.FrameError(), kFrameOk);
      EXPECT_EQ(ToHex(data), c.data);
      EXPECT_EQ(Read(codec), c.header);
      const DecodedFrame decoded = codec.Decode(Bytes(c.frame));
      ASSERT_EQ(decoded.error, kFrameOk);
      EXPECT_EQ(decoded.krtw, c.krtw);
      EXPECT_EQ(decoded.header, c.header);
      EXPECT_EQ(ToHex(decoded.data), c.data);
    }
  }
}

TEST(KRTFrame, DefaultsAfterConstruction) {
  const TKRTProtocol codec;
  EXPECT_EQ(Read(codec), (FrameHeader{.to = 1,
                                      .from = 250,
                                      .shortFrom = 250,
                                      .seq = 0,
                                      .info = nem_kerek_nyugtat,
                                      .asyer = false,
                                      .extension = ""}));
  EXPECT_EQ(codec.KRTMode(), PMKRTOnly);
  EXPECT_EQ(codec.FrameError(), kFrameOk);
}

// Relies on a new codec starting in PMKRTOnly, as DefaultsAfterConstruction checks. A header with
// sequence 0 would give a frame that depends on the seed.
std::string EncodeKRTFrame(const FrameHeader& header, const std::string& data) {
  TKRTProtocol codec(1);
  Apply(codec, header);
  return codec.EncodeFrame(data);
}

TEST(KRTFrame, TheHeldHeaderIsWhatThePropertiesShow) {
  TKRTProtocol codec(1);
  const FrameHeader header{.to = 70000,
                           .from = 3,
                           .shortFrom = 4,
                           .seq = 5,
                           .info = TInfo{6},
                           .asyer = true,
                           .extension = "ext"};
  codec.SetHeader(header);
  EXPECT_EQ(Read(codec), header);
  // The single setters and SetHeader work on the same held header, so a change through one shows
  // through the other.
  codec.SetCsomagSorszam(9);
  EXPECT_EQ(codec.Header().seq, 9);
}

// The value passed to Encode takes the adjustments; the header the codec holds does not.
TEST(KRTFrame, EncodeAdjustsTheHeaderItIsGiven) {
  TKRTProtocol codec(7);
  FrameHeader header{.to = 2, .from = 0x1234, .shortFrom = 9, .seq = 0};
  const std::string frame = codec.Encode(header, "x");
  EXPECT_GE(header.seq, 1);
  EXPECT_LE(header.seq, 250);
  // Byte 4 of a KRT frame is the sequence number. The cast matters because char may be signed, and
  // values above 127 would then compare as negative.
  EXPECT_EQ(static_cast<uint8_t>(frame[4]), header.seq);
  EXPECT_EQ(header.shortFrom, 0x34);
  // The held header still has its defaults, sequence 0 included: Encode works on the caller's
  // header alone.
  EXPECT_EQ(codec.Header(), FrameHeader{});

  codec.SetKRTMode(PMKRTWOnly);
  FrameHeader krtw{.shortFrom = 9, .seq = 251};
  codec.Encode(krtw, "x");
  // The wrap from 251 to 1 applies to KRTW too, but the short sender stays 9 because KRTW has a
  // field of its own for it.
  EXPECT_EQ(krtw.seq, 1);
  EXPECT_EQ(krtw.shortFrom, 9);
}

// KRT carries neither the ASYER flag nor an extension: Decode reports them empty, DecodeFrame
// leaves what the codec held.
TEST(KRTFrame, AKRTFrameLeavesTheHeldASYERAndExtension) {
  const std::string frame = EncodeKRTFrame(kToTwo, "x");
  TKRTProtocol codec(1);
  codec.SetKRTMode(PMDecodeBothEncodeKRTW);
  codec.SetEnable_ASYER(true);
  codec.SetHeader_extension("ext");
  const DecodedFrame decoded = codec.Decode(frame);
  ASSERT_EQ(decoded.error, kFrameOk);
  EXPECT_FALSE(decoded.krtw);
  EXPECT_FALSE(decoded.header.asyer);
  EXPECT_EQ(decoded.header.extension, "");
  codec.DecodeFrame(frame);
  EXPECT_EQ(
      Read(codec),
      (FrameHeader{
          .to = 2, .from = 250, .shortFrom = 250, .seq = 1, .asyer = true, .extension = "ext"}));
}

TEST(KRTFrame, ARejectedFrameLeavesTheHeldHeader) {
  TKRTProtocol encoder(1);
  encoder.SetKRTMode(PMKRTWOnly);
  encoder.SetHeader({.to = 2, .from = 0x800000FA, .seq = 3});  // a sender KRTW cannot carry
  const std::string frame = encoder.EncodeFrame("x");
  TKRTProtocol codec(1);
  codec.SetKRTMode(PMKRTWOnly);
  codec.SetHeader(kToTwo);
  // An empty result alone does not show a failure, since a valid frame with no data also decodes
  // to "". FrameError tells the two apart.
  EXPECT_EQ(codec.DecodeFrame(frame), "");
  EXPECT_EQ(codec.FrameError(), kFrameBadAddress);
  EXPECT_EQ(codec.Header(), kToTwo);
  EXPECT_EQ(codec.Decode(frame).error, kFrameBadAddress);
}

// Each group of up to seven data bytes is followed by one byte holding their top bits, the first
// data byte at bit 6. In the table, 00 80 ff becomes 80 80 7f with flag 30: the second and third
// bytes had bit 7 set (20 + 10), and a zero is sent as 80.
TEST(KRTFrame, KRTGroupsOfSevenEachEndWithAFlagByte) {
  const std::string seven = EncodeKRTFrame(kToTwo, Bytes("01020304050607"));
  // The length counts the flag bytes too: 7 + 1 = 8 here, and 8 + 2 = 10 (0a) for eight bytes. Its
  // high byte is 0 and goes out as 80.
  EXPECT_EQ(ToHex(seven.substr(5, 2)), "8008");
  EXPECT_EQ(ToHex(seven.substr(9, 8)), "0102030405060780");

  const std::string eight = EncodeKRTFrame(kToTwo, Bytes("0102030405060708"));
  EXPECT_EQ(ToHex(eight.substr(5, 2)), "800a");
  EXPECT_EQ(ToHex(eight.substr(9, 10)), "01020304050607800880");
}

// KRT keeps 00 off the line by sending 80 instead, and in an address no flag bit records the
// change. Address 0 therefore does not survive the round trip.
TEST(KRTFrame, KRTAddressZeroTravelsAs80AndComesBackAs128) {
  const std::string frame = EncodeKRTFrame({.to = 0, .seq = 1}, "x");
  EXPECT_EQ(static_cast<uint8_t>(frame[1]), 0x80);
  TKRTProtocol decoder(1);
  decoder.DecodeFrame(frame);
  ASSERT_EQ(decoder.FrameError(), kFrameOk);
  EXPECT_EQ(decoder.Cimzett(), 128u);
}

TEST(KRTFrame, KRTSendsTheLowByteOfAddressesAndCopiesItIntoTheShortSender) {
  TKRTProtocol codec(1);
  Apply(codec, {.to = 0x1202, .from = 0x5634, .shortFrom = 9, .seq = 1});
  const std::string frame = codec.EncodeFrame("x");
  EXPECT_EQ(ToHex(frame.substr(1, 2)), "0234");
  // EncodeFrame also changes the held header: the short sender set to 9 is now the low byte of the
  // sender 0x5634.
  EXPECT_EQ(codec.Felado_rovid_cim(), 0x34);
}

TEST(KRTFrame, KRTCarriesTheLowTwoBitsOfInfo) {
  const std::string frame = EncodeKRTFrame({.to = 2, .seq = 1, .info = ismetelt_csomag}, "x");
  // Bit 2 of this byte is set in every KRT frame and the info sits in the two bits below it, so
  // ismetelt_csomag, whose low two bits are zero, leaves just 04.
  EXPECT_EQ(static_cast<uint8_t>(frame[3]), 0x04);
  TKRTProtocol decoder(1);
  // Starts from another info value, so the one read back has to come from the frame.
  decoder.SetInfo(negativ_nyugta);
  decoder.DecodeFrame(frame);
  ASSERT_EQ(decoder.FrameError(), kFrameOk);
  EXPECT_EQ(decoder.Info(), nem_kerek_nyugtat);
}

// Bytes outside 20 to 9F go out with bit 7 flipped and are marked in the flag byte of their group.
// Unlike KRT, the first byte of a group owns bit 0. Here 00, 1f, a0 and ff are changed at
// positions 0, 1, 4 and 5, which gives 01 + 02 + 10 + 20 = 33.
TEST(KRTFrame, KRTWStuffsBytesOutside20To9F) {
  TKRTProtocol codec(1);
  codec.SetKRTMode(PMKRTWOnly);
  // The 14 header bytes fill two groups, so the data forms the third group on its own.
  const std::string frame = codec.EncodeFrame(Bytes("001f209fa0ff"));
  // The offset is the start marker plus two full groups of 7 + 1 bytes, 1 + 16 = 17.
  EXPECT_EQ(ToHex(frame.substr(17, 7)), "809f209f207f33");
}

TEST(KRTFrame, KRTWKeepsInfoValuesTheEnumerationDoesNotName) {
  for (int info = 5; info <= 7; ++info) {
    TKRTProtocol codec(1);
    codec.SetKRTMode(PMKRTWOnly);
    codec.SetInfo(static_cast<TInfo>(info));
    const std::string frame = codec.EncodeFrame("x");
    // The same codec decodes the frame, so the held info is reset first; otherwise the old value
    // would pass for a decoded one.
    codec.SetInfo(nem_kerek_nyugtat);
    codec.DecodeFrame(frame);
    ASSERT_EQ(codec.FrameError(), kFrameOk);
    EXPECT_EQ(codec.Info(), info);
  }
}

TEST(KRTFrame, SequenceNumbersAbove250BecomeOne) {
  for (TKRTMode mode : {PMKRTOnly, PMKRTWOnly}) {
    for (int seq = 251; seq <= 255; ++seq) {
      TKRTProtocol codec(1);
      codec.SetKRTMode(mode);
      codec.SetCsomagSorszam(static_cast<uint8_t>(seq));
      const std::string frame = codec.EncodeFrame("x");
      // The replacement is written back into the codec, so the caller can read which number really
      // went out.
      EXPECT_EQ(codec.CsomagSorszam(), 1) << "mode " << mode << " seq " << seq;
      codec.DecodeFrame(frame);
      EXPECT_EQ(codec.CsomagSorszam(), 1) << "mode " << mode << " seq " << seq;
    }
  }
}

// Stuffing lets KRTW carry a zero byte, so sequence 0 needs no replacement, in contrast to KRT.
TEST(KRTFrame, KRTWSendsSequenceZeroAsZero) {
  TKRTProtocol codec(1);
  codec.SetKRTMode(PMKRTWOnly);
  const std::string frame = codec.EncodeFrame("x");
  EXPECT_EQ(codec.CsomagSorszam(), 0);
  codec.DecodeFrame(frame);
  ASSERT_EQ(codec.FrameError(), kFrameOk);
  EXPECT_EQ(codec.CsomagSorszam(), 0);
}

TEST(KRTFrame, KRTReplacesSequenceZeroByASeededRandomOneTo250) {
  TKRTProtocol codec(7);
  // Seeded alike and driven in step, the twin must draw the same numbers, which shows that they
  // depend on the seed alone.
  TKRTProtocol twin(7);
  std::set<int> seen;
  for (int i = 0; i < 500; ++i) {
    // Has to be repeated each round, because EncodeFrame stores the number it drew and the next
    // call would simply reuse it.
    codec.SetCsomagSorszam(0);
    twin.SetCsomagSorszam(0);
    const std::string frame = codec.EncodeFrame("x");
    twin.EncodeFrame("x");
    const int used = codec.CsomagSorszam();
    ASSERT_GE(used, 1);
    ASSERT_LE(used, 250);
    ASSERT_EQ(static_cast<uint8_t>(frame[4]), used);
    ASSERT_EQ(twin.CsomagSorszam(), used);
    seen.insert(used);
  }
  // A loose bound: 500 even draws from 250 values would give about 216 different ones.
  EXPECT_GT(seen.size(), 100u);
}

struct LimitCase {
  const char* name;
  TKRTMode mode;
  size_t dataLength;
  size_t extLength;
  bool fits;
};

// For KRT, 886 data bytes need 127 flag bytes, and 9 bytes before the data plus checksum and end
// marker add 11: 886 + 127 + 11 = 1024. One more data byte still needs 127 flags and gives 1025.
// An extension costs KRT nothing, as it is not sent.
const LimitCase kLimits[] = {
    {"LargestKRT", PMKRTOnly, 886, 0, true},
    {"OneMoreKRT", PMKRTOnly, 887, 0, false},
    {"KRTIgnoresTheExtension", PMKRTOnly, 10, 300, true},
    {"LargestKRTW", PMKRTWOnly, 879, 0, true},
    {"OneMoreKRTW", PMKRTWOnly, 880, 0, false},
    {"LargestExtensionKRTW", PMKRTWOnly, 0, 255, true},
    {"ExtensionOverItsLengthByte", PMKRTWOnly, 0, 256, false},
    {"ExtensionAndDataTogether", PMKRTWOnly, 879 - 255, 255, true},
    {"ExtensionAndDataOneOver", PMKRTWOnly, 880 - 255, 255, false},
    {"DataBeyondTheLengthField", PMKRTWOnly, 65536, 0, false},
};

TEST(KRTFrame, FramesUpTo1024BytesFitAndLargerAreRefused) {
  for (const LimitCase& c : kLimits) {
    SCOPED_TRACE(c.name);
    TKRTProtocol codec(1);
    codec.SetKRTMode(c.mode);
    codec.SetHeader_extension(std::string(c.extLength, '\x55'));
    const std::string data(c.dataLength, '\xAA');
    if (c.fits) {
      const std::string frame = codec.EncodeFrame(data);
      EXPECT_LE(frame.size(), kMaxFrameLength);
      codec.DecodeFrame(frame);
      EXPECT_EQ(codec.FrameError(), kFrameOk);
    } else {
      // A plain try block instead of EXPECT_THROW, so that the message text can be checked as
      // well.
      try {
        codec.EncodeFrame(data);
        ADD_FAILURE() << "no exception";
      } catch (const DataDoNotFit& e) {
        EXPECT_STREQ(e.what(), "Data do not fit in KRT packet");
      }
    }
  }
}

// In KRTW the 14 header bytes are stuffed along with the data: 879 + 14 = 893, plus 128 flag
// bytes, plus two markers and the checksum, makes 1024.
TEST(KRTFrame, LargestFramesAreExactly1024Bytes) {
  TKRTProtocol codec(1);
  EXPECT_EQ(codec.EncodeFrame(std::string(886, '\0')).size(), 1024u);
  codec.SetKRTMode(PMKRTWOnly);
  EXPECT_EQ(codec.EncodeFrame(std::string(879, '\0')).size(), 1024u);
}

}  // namespace
}  // namespace kalvoro::test
