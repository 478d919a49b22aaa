// The frame cutter fed all at once, one byte at a time, and followed by more bytes.

#include <gtest/gtest.h>

#include <vector>

#include "ProtocolTestUtil.h"

namespace kalvoro::test {
namespace {

const std::string kKRT1 = Bytes("fd02fa0401800601014352544743807cfe");
const std::string kKRT2 = Bytes("fd02fa04018004010180807f3036fe");
const std::string kKRTW1 = Bytes("fb828080807a80807f807a80818085807f435254474380edfc");
const std::string kKRTW2 = Bytes("fb7856349284838278818747858281807b41427f84edfc");

// Cuts pieces at the cursor until the cutter finds no end marker, then drops what was taken.
std::vector<std::string> ExtractAll(TKRTProtocol& codec, std::string& buffer, CutCursor& at) {
  std::vector<std::string> pieces;
  for (std::string piece = codec.ExtractFrame(buffer, at); !piece.empty();
       piece = codec.ExtractFrame(buffer, at)) {
    pieces.push_back(piece);
  }
  at.Compact(buffer);
  return pieces;
}

std::vector<std::string> ExtractAll(TKRTProtocol& codec, std::string& buffer) {
  CutCursor at;
  return ExtractAll(codec, buffer, at);
}

struct CutterCase {
  const char* name;
  TKRTMode mode;
  std::string first;
  std::string second;
};

// Each mode with frames of a variant whose markers it cuts by.
const CutterCase kCutters[] = {
    {"KRTOnly", PMKRTOnly, kKRT1, kKRT2},
    {"KRTWOnly", PMKRTWOnly, kKRTW1, kKRTW2},
    {"BothEncodeKRTCutsKRT", PMDecodeBothEncodeKRT, kKRT1, kKRT2},
    {"BothEncodeKRTWCutsKRT", PMDecodeBothEncodeKRTW, kKRT1, kKRT2},
    {"BothEncodeKRTCutsKRTW", PMDecodeBothEncodeKRT, kKRTW1, kKRTW2},
    {"BothEncodeKRTWCutsKRTW", PMDecodeBothEncodeKRTW, kKRTW1, kKRTW2},
};

void PrintTo(const CutterCase& c, std::ostream* out) {
  *out << c.name;
}

class ExtractFrameTest : public testing::TestWithParam<CutterCase> {
 protected:
  void SetUp() override { codec_.SetKRTMode(GetParam().mode); }
  TKRTProtocol codec_{1};
};

TEST_P(ExtractFrameTest, AllAtOnceDropsLeadingJunkAndKeepsTheHalfFrame) {
  const std::string half = GetParam().second.substr(0, GetParam().second.size() / 2);
  std::string buffer = Bytes("0102") + GetParam().first + half;
  EXPECT_EQ(codec_.ExtractFrame(buffer), GetParam().first);
  EXPECT_EQ(buffer, half);
  EXPECT_EQ(codec_.ExtractFrame(buffer), "");
  EXPECT_EQ(buffer, half);
}

// Three cutters see the same bytes arrive one at a time: one erases each piece, one keeps its
// cursor and compacts after every arrival, one keeps its cursor and never compacts (its marker
// searches resume where the last one found nothing).
TEST_P(ExtractFrameTest, ByteByByteNothingComesOutEarly) {
  const std::string stream = GetParam().first + GetParam().second;
  std::string erased, compacted, whole;
  CutCursor compactedAt, wholeAt;
  std::vector<std::string> byErasing, byCompacting, byCursor;
  for (size_t i = 0; i < stream.size(); ++i) {
    erased += stream[i];
    compacted += stream[i];
    whole += stream[i];
    for (std::string piece; !(piece = codec_.ExtractFrame(erased)).empty();) {
      byErasing.push_back(piece);
    }
    for (std::string& piece : ExtractAll(codec_, compacted, compactedAt)) {
      byCompacting.push_back(std::move(piece));
    }
    for (std::string piece; !(piece = codec_.ExtractFrame(whole, wholeAt)).empty();) {
      byCursor.push_back(piece);
    }
    const size_t expected = i + 1 < GetParam().first.size() ? 0 : i + 1 < stream.size() ? 1 : 2;
    ASSERT_EQ(byErasing.size(), expected) << "after byte " << i;
    ASSERT_EQ(byCompacting, byErasing) << "after byte " << i;
    ASSERT_EQ(byCursor, byErasing) << "after byte " << i;
  }
  EXPECT_EQ(byErasing, (std::vector<std::string>{GetParam().first, GetParam().second}));
  EXPECT_EQ(erased, "");
  EXPECT_EQ(compacted, "");
  EXPECT_EQ(wholeAt.offset, whole.size());
}

TEST_P(ExtractFrameTest, FramesFollowedByJunkLeaveTheJunk) {
  std::string buffer = GetParam().first + GetParam().second + "junk";
  EXPECT_EQ(ExtractAll(codec_, buffer),
            (std::vector<std::string>{GetParam().first, GetParam().second}));
  EXPECT_EQ(buffer, "junk");
}

TEST_P(ExtractFrameTest, APieceStartsAtItsLastStartMarker) {
  const char start = GetParam().first.front();
  std::string buffer = start + std::string("\x01\x02") + GetParam().first;
  EXPECT_EQ(codec_.ExtractFrame(buffer), GetParam().first);
}

TEST_P(ExtractFrameTest, APieceWithoutStartMarkerComesOutWhole) {
  const char end = GetParam().first.back();
  std::string buffer = std::string("\x01\x02") + end + GetParam().first;
  EXPECT_EQ(ExtractAll(codec_, buffer),
            (std::vector<std::string>{std::string("\x01\x02") + end, GetParam().first}));
}

// After Compact the cursor's memory of where no end marker lies moves with the bytes: a shorter
// frame that follows is still found.
TEST_P(ExtractFrameTest, ACompactedCursorFindsAShorterFrameThatFollows) {
  ASSERT_LT(GetParam().second.size(), GetParam().first.size());
  std::string buffer = GetParam().first;
  CutCursor at;
  EXPECT_EQ(codec_.ExtractFrame(buffer, at), GetParam().first);
  EXPECT_EQ(codec_.ExtractFrame(buffer, at), "");
  at.Compact(buffer);
  buffer += GetParam().second;
  EXPECT_EQ(codec_.ExtractFrame(buffer, at), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Modes, ExtractFrameTest, testing::ValuesIn(kCutters),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ExtractFrame, SingleVariantModesIgnoreTheOtherVariantsMarkers) {
  TKRTProtocol krt(1);
  std::string buffer = kKRTW1;
  EXPECT_EQ(krt.ExtractFrame(buffer), "");
  EXPECT_EQ(buffer, kKRTW1);

  TKRTProtocol krtw(1);
  krtw.SetKRTMode(PMKRTWOnly);
  buffer = kKRTW1 + kKRT1;
  EXPECT_EQ(krtw.ExtractFrame(buffer), kKRTW1);
  EXPECT_EQ(krtw.ExtractFrame(buffer), "");
  EXPECT_EQ(buffer, kKRT1);
}

TEST(ExtractFrame, BothModesLookForTheKRTEndMarkerFirst) {
  for (TKRTMode mode : {PMDecodeBothEncodeKRT, PMDecodeBothEncodeKRTW}) {
    TKRTProtocol codec(1);
    codec.SetKRTMode(mode);
    // A KRTW frame before a KRT frame goes with the junk in front of the KRT frame.
    std::string buffer = kKRTW1 + kKRT1;
    EXPECT_EQ(ExtractAll(codec, buffer), std::vector<std::string>{kKRT1}) << "mode " << mode;
    EXPECT_EQ(buffer, "");
    // After a KRT frame the KRTW frame is cut once no KRT end marker is left.
    buffer = kKRT1 + kKRTW1;
    EXPECT_EQ(ExtractAll(codec, buffer), (std::vector<std::string>{kKRT1, kKRTW1}))
        << "mode " << mode;
    // A cursor that found no KRT end marker finds one that arrives later, and the KRTW frame
    // before it goes with the junk.
    buffer = kKRTW1;
    CutCursor at;
    EXPECT_EQ(codec.ExtractFrame(buffer, at), kKRTW1) << "mode " << mode;
    buffer += kKRTW2 + kKRT1;
    EXPECT_EQ(codec.ExtractFrame(buffer, at), kKRT1) << "mode " << mode;
    EXPECT_EQ(at.offset, buffer.size()) << "mode " << mode;
  }
}

}  // namespace
}  // namespace kalvoro::test
