/*
 * Pins down the text of the engine's log lines and where they go: the recent log, a memo, attached
 * client engines and a log file. The tests call LogPacketEvent and LogLine directly on an engine
 * they leave switched off, so no traffic of its own mixes in. Comparisons that don't concern the
 * time start at character 13, just past the stamp.
 */
#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "LinkTestSupport.h"
#include "log/LogMemo.h"
#include "log/NaploComponent.h"

namespace kalvoro::test {
namespace {

class LogLineTest : public EngineFixture {};

// A line holds the event word right-aligned in 20 characters, then packet number, sender,
// receiver, elapsed time, ten characters of text and a decimal dump. Passing -1 blanks the number,
// sender or time here.
TEST_F(LogLineTest, WorkedExamplesCharacterForCharacter) {
  sim.Advance(1000);
  // The text column is full after ARTGC#10#3, but the dump still lists all eleven bytes. The zero
  // byte is appended as its own string because a literal would end at it.
  const std::string answer = std::string("ARTGC") + "\x0a\x03\x07\x0e\x1e" + std::string(1, '\0');
  engine.LogPacketEvent(lkReceive, "VALASZ - OK", answer, sim.TickMs() - 45, 2, 250, 17);
  engine.LogPacketEvent(lkSendSide, "CSATNEMAKT", "CRTGC", -1, -1, 2, -1);
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 2U);
  EXPECT_EQ(texts[0],
            "         VALASZ - OK 017.        2 >      250 T:00045 ARTGC#10#3 065 082 084 071 067 "
            "010 003 007 014 030 000 ");
  EXPECT_EQ(
      texts[1],
      "          CSATNEMAKT    .          >        2         CRTGC      067 082 084 071 067 ");
}

TEST_F(LogLineTest, StampDescriptionAndColumnEdges) {
  engine.SetDescription("Abc12");
  sim.Advance(125);  // the clock starts at 12:00:00.000
  // The word is cut to 20 characters, the description to three. Sender 300 appears in hex as
  // 0000012C, and receiver -1 as FFFFFFFF.
  engine.LogPacketEvent(lkReceive, "A VERY LONG EVENT WORD THAT IS CUT", "", -1, 300, -1, 5);
  engine.LogPacketEvent(lkSendSide, "X", "", -1, -1, -1, -1);
  engine.LogPacketEvent(lkReceive, "LATE", "", int64_t{sim.TickMs()} - 123456, 2, 250, 1);
  const auto& log = engine.RecentLog();
  ASSERT_EQ(log.size(), 3U);
  EXPECT_EQ(log[0].substr(0, 13), "12:00:00.125 ");
  const std::string tail(1 + 7 + 1 + 10 + 1, ' ');  // no time, empty text, empty dump
  EXPECT_EQ(log[0].substr(13), "Abc A VERY LONG EVENT WO 005. 0000012C > FFFFFFFF" + tail);
  EXPECT_EQ(log[1].substr(13),
            "Abc " + std::string(19, ' ') + "X    . " + std::string(8, ' ') + " > FFFFFFFF" + tail);
  // 100 seconds or more widen the time column and shift the rest of the line.
  EXPECT_NE(log[2].find("T:123456            "), std::string::npos);
}

// Folding goes by the kind of line, not its text: "b" differs from "a" yet is dropped. After lines
// of other kinds, failure "c" is logged again.
TEST_F(LogLineTest, OnlyRepeatedPortFailuresAndCommErrorsFold) {
  engine.LogLine("Opening port failed: a", lkOpenFailed);
  engine.LogLine("Opening port failed: b", lkOpenFailed);
  engine.LogLine("Comm. error: 1", lkCommError);
  engine.LogLine("Comm. error: 2", lkCommError);
  engine.LogLine("Disconnected", lkDisconnected);
  engine.LogLine("Disconnected", lkDisconnected);
  engine.LogLine("Connected", lkConnected);
  engine.LogLine("Opening port failed: c", lkOpenFailed);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{"Opening port failed: a", "Comm. error: 1", "Disconnected",
                                      "Disconnected", "Connected", "Opening port failed: c"}));
}

TEST_F(LogLineTest, RecentLogKeepsTheLastHundredAndTheMemoGetsStampedLines) {
  MemoryMemo memo;
  engine.SetTrafficMemo(&memo);
  for (int i = 0; i < 101; ++i) engine.LogLine("line " + std::to_string(i), lkStatus);
  ASSERT_EQ(engine.RecentLog().size(), 100U);
  EXPECT_EQ(engine.RecentLog().front().substr(13), "line 1");
  ASSERT_EQ(memo.Lines().size(), 101U);
  EXPECT_EQ(memo.Lines().back(), engine.RecentLog().back());
}

TEST_F(LogLineTest, HubCopiesLinesToTheClientsTheyConcern) {
  TKRTComms c2(sim), c3(sim);
  c2.SetKRTAddress(2);
  c3.SetKRTAddress(3);
  engine.SetKRTAddress(0);
  engine.SetNotifyClientsOnLog(true);
  for (TKRTComms* c : {&c2, &c3}) {
    c->SetParentComms(&engine);
    c->SetActive(true);
    ASSERT_TRUE(c->Attached());
  }

  engine.LogPacketEvent(lkReceive, "FROM 2", "", -1, 2, 250, 1);
  engine.LogPacketEvent(lkTransmit, "TO ALL", "", -1, -1, 255, 2);
  // A raw line stays in the hub's log even though it names address 2.
  engine.LogPacketEvent(lkRaw, "KHIBA:x", "", -1, -1, 2, -1);
  auto words = [](const TKRTComms& e) {
    std::vector<std::string> out;
    for (const auto& l : e.RecentLog()) out.push_back(EventWord(l));
    return out;
  };
  EXPECT_EQ(words(c2), (std::vector<std::string>{"KRTPort active.", "FROM 2", "TO ALL"}));
  EXPECT_EQ(words(c3), (std::vector<std::string>{"KRTPort active.", "TO ALL"}));
  EXPECT_EQ(words(engine), (std::vector<std::string>{"FROM 2", "TO ALL", "KHIBA:x"}));
}

TEST_F(LogLineTest, RawLinesReachTheLogFileUnconvertedAndTheSwitchIsRestored) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("traffic.log").toStdString();
  TNaploComponent log;
  log.SetLogFile(path);
  log.SetLogging(true);
  log.SetLogTime(false);
  engine.SetNaploKomponens(&log);

  engine.LogPacketEvent(lkRaw, "KI:", "A\r\nB", -1, -1, -1, -1);
  engine.LogLine("tab\there", lkStatus);
  EXPECT_TRUE(log.ConvertToPrintable());
  engine.SetNaploKomponens(nullptr);

  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  // Raw lines leave the address columns blank, hence 32 spaces, and carry the unconverted bytes on
  // new lines instead of a decimal dump. The tab line that follows is converted again.
  const std::string raw = std::string(20 - 3, ' ') + "KI: " + std::string(32, ' ') + " " +
                          "A#13#10B  " + " \r\nA\r\nB\r\n";
  EXPECT_EQ(content.str(), raw + "tab#9here\r\n");
}

TEST_F(LogLineTest, DestroyedLoggingComponentIsDropped) {
  auto log = std::make_unique<TNaploComponent>();
  engine.SetNaploKomponens(log.get());
  // The engine doesn't own the component, so its pointer must be cleared when the component dies.
  log.reset();
  EXPECT_EQ(engine.NaploKomponens(), nullptr);
  engine.LogLine("still fine", lkStatus);
  EXPECT_EQ(engine.RecentLog().back().substr(13), "still fine");
}

}  // namespace
}  // namespace kalvoro::test
