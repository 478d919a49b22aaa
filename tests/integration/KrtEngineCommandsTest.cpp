// krt send, krt poll and krt lines against krt devsim, all run as processes over loopback TCP.

#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KrtProcess.h"
#include "protocol/DateTime.h"
#include "protocol/DeviceTime.h"
#include "protocol/Hex.h"

namespace {

using namespace kalvoro::krt_test;

// One row of the table below. Options are split between the two processes, so a row can change the
// simulator's behaviour and the sender's request independently.
struct SendCase {
  const char* name;
  QStringList devsim;  // besides --listen and the reply table
  QStringList send;    // besides -v and the link
  // A link error exits with 10 plus its number in these rows: link error 5 gives 15 and link error
  // 7 gives 17.
  int exitCode;
  std::string out;
  std::vector<const char*> logWords;  // packet log words that must appear, in this order
  // With -v the packet log goes to stderr too, so the whole text cannot be compared, just its
  // tail. An empty string here matches whatever stderr holds, so such rows do not check the end.
  std::string err;                    // the end of stderr
};

// Device 2 answers "CSTAT" with "ASTAT-OK" and "CBIN" with bytes the log writes as codes.
const QStringList kReplies = Args({"--reply", "CSTAT=ASTAT-OK", "--reply", "CBIN=B\x01!"});

// Each row pairs the exit code and the printed answer with the log words that show which way of
// waiting was taken. Several rows print the same answer, and the log words alone tell them apart.
TEST(KrtSend, EachExpectFormAndTimeoutSign) {
  // The answer is printed as text and then as hex bytes: 41 53 54 41 54 2d 4f 4b spells ASTAT-OK.
  const std::string ok = "ASTAT-OK [41535441542d4f4b]\n";
  // Starts after the link's name, because that name holds a port number that changes from run to
  // run.
  const std::string silent = " address 2: link error 5: A készülék nem válaszol.\n";
  // The --expect text is a prefix: ASTAT accepts ASTAT-OK, while AXX refuses the same answer with
  // link error 7. The CBIN row shows how control bytes print: 42 01 21 becomes B#1!, with the
  // exact bytes in the brackets. The zero timeout row leaves --tries out and so logs repeats 2X
  // and 3X before giving up; the negative one sets --tries 1 and fails without a repeat.
  const std::vector<SendCase> cases = {
      {"prefix", {}, Args({"--expect", "ASTAT", "CSTAT"}), 0, ok, {"KIKULD", "VALASZ - OK"}, ""},
      {"acknowledgement by default",
       {},
       Args({"CXYZ"}),
       0,
       "CSYAC\n",
       {"KIKULD_ACK", "NYUGTA - OK"},
       ""},
      {"any answer", {}, Args({"--expect", "*", "CSTAT"}), 0, ok, {"VALASZ - OK"}, ""},
      {"any answer after the whole wait",
       {},
       Args({"--expect", "#", "CSTAT"}),
       0,
       ok,
       {"VALASZ,MEG VARUNK", "VAR VEGE, VALASZ OK"},
       ""},
      {"positive timeout: acknowledgement, then the answer",
       {},
       Args({"--expect", "ASTAT", "--timeout", "300", "CSTAT"}),
       0,
       ok,
       {"KIKULD_ACK_TOUT", "PNY - VAR INDUL", "VALASZ - OK"},
       ""},
      {"positive timeout, no answer expected: the whole wait after the acknowledgement",
       {},
       Args({"--timeout", "200", "CXYZ"}),
       0,
       "CSYAC\n",
       {"KIKULD_ACK_TOUT", "PNY - VAR INDUL", "URES VAR. VEGE"},
       ""},
      {"negative timeout: no acknowledgement asked, a longer first wait",
       Args({"--silent"}),
       Args({"--expect", "ASTAT", "--timeout", "-300", "--tries", "1", "CSTAT"}),
       15,
       "",
       {"KIKULD_TOUT", "PAR. SIKERTELEN"},
       silent},
      {"zero timeout: the engine's waits",
       Args({"--silent"}),
       Args({"--expect", "ASTAT", "--timeout", "0", "CSTAT"}),
       15,
       "",
       {"KIKULD", "PAR. UJRA 2X", "PAR. UJRA 3X", "PAR. SIKERTELEN"},
       silent},
      {"wrong answer",
       {},
       Args({"--expect", "AXX", "CSTAT"}),
       17,
       "",
       {"NEM JO VALASZ"},
       " address 2: link error 7: A készülék nem a parancsnak megfelelő választ adta.\n"},
      {"control bytes in the answer",
       {},
       Args({"--expect", "B", "CBIN"}),
       0,
       "B#1! [420121]\n",
       {"VALASZ - OK"},
       ""},
      {"hex payload",
       {},
       Args({"--hex", "--expect", "ASTAT", "4353544154"}),
       0,
       ok,
       {"VALASZ - OK"},
       ""},
  };
  // A new simulator for each row, since --silent is an option of the simulator and must not reach
  // the other rows. Port 0 lets the system pick a free port, and Where() supplies the options that
  // lead the sender to it.
  for (const SendCase& c : cases) {
    Devsim devsim(Args({"--listen", "127.0.0.1:0"}) + kReplies + c.devsim);
    const KrtRun run = Krt(Args({"send", "-v", "--address", "2"}) + c.send + devsim.Where());
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.name;
    // Carries the place of the last word found into the next search, which is what makes the order
    // count. The search restarts at the beginning of that word, not behind it, so a word in the
    // table must not be contained in the one before it.
    size_t at = 0;
    for (const char* word : c.logWords) {
      at = run.err.find(word, at);
      // ASSERT leaves the whole test, so the remaining rows do not run after a missing word. Going
      // on would be pointless in this row, as a search that starts at npos finds nothing.
      ASSERT_NE(at, std::string::npos) << c.name << " lacks " << word << " in order:\n" << run.err;
    }
    // Must come before the subtraction below: the sizes are unsigned, so a stderr shorter than the
    // expected tail would wrap to a huge position and substr would throw.
    ASSERT_GE(run.err.size(), c.err.size()) << c.name;
    EXPECT_EQ(run.err.substr(run.err.size() - c.err.size()), c.err) << c.name;
  }
}

// Lower bounds only: no wait can end early, and any may end late.
TEST(KrtSend, TheFirstWaitIsTheNegativeTimeoutOrTimeoutOne) {
  // One simulator serves both runs, because with --silent it answers neither and the whole first
  // wait has to pass.
  Devsim devsim(Args({"--listen", "127.0.0.1:0", "--silent"}));
  const struct {
    QStringList options;
    qint64 atLeastMs;
  } cases[] = {
      {Args({"--timeout", "-400"}), 400},
      {Args({"--timeout1", "400"}), 400},
  };
  // --tries 1 makes the first wait the only one. With repeats, several shorter waits could add up
  // to 400 ms and the lower bound would hold for the wrong reason, which is why the log is also
  // searched for a repeat.
  for (const auto& c : cases) {
    const KrtRun run =
        Krt(Args({"send", "-v", "--address", "2", "--tries", "1", "--expect", "*", "CSTAT"}) +
            c.options + devsim.Where());
    EXPECT_EQ(run.exitCode, 15) << run.err;
    EXPECT_GE(run.elapsedMs, c.atLeastMs) << c.options.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(run.err.find("PAR. UJRA"), std::string::npos) << "--tries 1 repeated:\n" << run.err;
  }
}

// The give-up line names the packet ID of the last transmission.
TEST(KrtSend, NewIDOnRepeat) {
  // The silent simulator forces both tries to be used up, so the log reaches the give-up line.
  Devsim devsim(Args({"--listen", "127.0.0.1:0", "--silent"}));
  // Captures the three-digit packet ID from the first transmission, whatever suffix its log word
  // carries, and from the give-up line. The repeat is logged as PAR. UJRA, which this pattern
  // leaves out.
  static const QRegularExpression sent(
      QStringLiteral("(?:KIKULD\\S*|PAR\\. SIKERTELEN) (\\d{3})\\."));
  for (const bool newID : {false, true}) {
    QStringList send = Args({"send", "-v", "--address", "2", "--tries", "2", "CSTAT"});
    if (newID) send << QStringLiteral("--new-id-on-repeat");
    const KrtRun run = Krt(send + devsim.Where());
    EXPECT_EQ(run.exitCode, 15) << run.err;
    std::vector<QString> ids;
    for (const QRegularExpressionMatch& m : sent.globalMatch(QString::fromStdString(run.err))) {
      ids.push_back(m.captured(1));
    }
    // Two tries still give two matches: the first transmission and the give-up line. A different
    // count would mean that the pair compared below is not first against last.
    ASSERT_EQ(ids.size(), 2U) << run.err;
    // One comparison covers both runs: without the option the two IDs must be equal, and with it
    // they must differ.
    EXPECT_EQ(ids[0] != ids[1], newID) << run.err;
  }
}

TEST(KrtSend, ForgetWritesThePacketAndWaitsForNothing) {
  // The simulator's clock starts 86400 seconds, one day, behind, so the time read back at the end
  // can come from nothing but the packet sent here.
  Devsim devsim(Args({"--listen", "127.0.0.1:0", "--clock-offset", "-86400"}));
  // The payload is the command text followed by the encoded time as raw bytes. It is passed with
  // --hex because a command-line argument cannot carry every byte value, zero for one.
  const std::string setClock =
      "CRTSC" +
      kalvoro::EncodeDeviceTime(kalvoro::EncodeDateTime({2031, 7, 8, 9, 10, 11, 0}).value_or(0));
  const KrtRun set = Krt(Args({"send", "-v", "--address", "2", "--forget", "--hex"})
                         << QString::fromStdString(kalvoro::ToHex(setClock)) << devsim.Where());
  EXPECT_EQ(set.exitCode, 0) << set.err;
  // No answer is awaited, so there is none to print.
  EXPECT_EQ(set.out, "");
  EXPECT_NE(set.err.find("KIKULD_WW"), std::string::npos) << set.err;
  // A second process asks the same simulator for its clock. This is the proof that the packet
  // arrived, because a sender that waits for nothing cannot know it. The simulator must therefore
  // outlive the first run.
  const KrtRun get = Krt(Args({"clock", "get", "--address", "2"}) + devsim.Where());
  EXPECT_EQ(get.out, "2031-07-08 09:10:11\n") << get.err;
}

// Success and failure lines carry the same keys in the same order. A failure has null for answer
// and hex, while a success has error 0 and empty error texts.
TEST(KrtSend, JsonLinesForAnswersAndFailures) {
  Devsim devsim(Args({"--listen", "127.0.0.1:0"}) + kReplies);
  const KrtRun ok =
      Krt(Args({"send", "--json", "--address", "2", "--expect", "B", "CBIN"}) + devsim.Where());
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  // The varying start of the line, the time and the port, is a pattern. The rest is fixed text and
  // is escaped before joining, since its braces and dots would otherwise be read as pattern
  // syntax.
  const QString start = QStringLiteral("^\\{\"time\":\"%1\",\"link\":\"tcp:127\\.0\\.0\\.1:\\d+\",")
                            .arg(QString::fromLatin1(kTimePattern));
  EXPECT_TRUE(QRegularExpression(start +
                                 QRegularExpression::escape(QStringLiteral(
                                     "\"address\":2,\"answer\":\"B#1!\",\"hex\":\"420121\","
                                     "\"error\":0,\"error_name\":\"\",\"error_text\":\"\"}\n")) +
                                 QStringLiteral("$"))
                  .match(QString::fromStdString(ok.out))
                  .hasMatch())
      << ok.out;
  // The simulator is not given address 3, so the request goes unanswered and ends in link error 5,
  // exit code 15. --tries 1 keeps the wait short.
  const KrtRun failed =
      Krt(Args({"send", "--json", "--address", "3", "--tries", "1", "--expect", "*", "CSTAT"}) +
          devsim.Where());
  EXPECT_EQ(failed.exitCode, 15) << failed.err;
  EXPECT_TRUE(QRegularExpression(start +
                                 QRegularExpression::escape(QString::fromUtf8(
                                     "\"address\":3,\"answer\":null,\"hex\":null,\"error\":5,"
                                     "\"error_name\":\"no_answer\",\"error_text\":\"A "
                                     "készülék nem válaszol.\"}\n")) +
                                 QStringLiteral("$"))
                  .match(QString::fromStdString(failed.out))
                  .hasMatch())
      << failed.out;
}

TEST(KrtSend, ListenSendsToTheDeviceThatDialsIn) {
  // The port has to be known before either process starts, because both get it on their command
  // lines. Port 0 would not do here.
  const QString where = QStringLiteral("127.0.0.1:") + FreeLoopbackPort();
  // Started directly and not through Krt(), which returns when the process has ended. The sender
  // has to be still waiting while the simulator is started and dials in.
  QProcess send;
  send.start(KrtPath(), Args({"send", "--address", "7", "--wait", "10", "--variant", "krtw",
                              "--expect", "ASTAT", "--listen"})
                            << where << QStringLiteral("CSTAT"));
  Devsim devsim(Args({"--address", "7", "--variant", "krtw", "--dial"}) << where << kReplies);
  // Wait for the end before reading: the exit code is valid only then, and the output is complete.
  ASSERT_TRUE(send.waitForFinished(kProcessTimeoutMs));
  EXPECT_EQ(send.exitCode(), 0) << send.readAllStandardError().toStdString();
  EXPECT_EQ(send.readAllStandardOutput().toStdString(), "ASTAT-OK [41535441542d4f4b]\n");
}

// One line of krt poll's text output.
struct PollLine {
  int address;
  std::string what;  // the message as printed, or "poll error"
};

// Splits each line into address and message, after checking the time in front. A line of another
// form fails the test and is left out, so the callers' line counts notice it as well. EXPECT is
// used because ASSERT cannot return from a function that has a value to give back.
std::vector<PollLine> PollLines(const std::string& out) {
  static const QRegularExpression form(
      QStringLiteral("^%1 address (\\d+): (.*)$").arg(QString::fromLatin1(kTimePattern)));
  std::vector<PollLine> lines;
  for (const std::string& line : Lines(out)) {
    const QRegularExpressionMatch m = form.match(QString::fromStdString(line));
    EXPECT_TRUE(m.hasMatch()) << line;
    if (m.hasMatch()) lines.push_back({m.captured(1).toInt(), m.captured(2).toStdString()});
  }
  return lines;
}

TEST(KrtPoll, ThreeDevicesInRotationForThreePeriodsOneSilent) {
  // Address 4 exists in the simulator but stays silent, so the link itself is up and just one
  // device is missing.
  Devsim devsim(Args({"--listen", "127.0.0.1:0", "--address", "2,3,4", "--silent-address", "4",
                      "--poll-cmd", "p", "--poll-answer", "pong"}));
  const KrtRun run = Krt(Args({"poll", "--address", "2,3,4", "--poll-cmd", "p", "--interval", "400",
                               "--periods", "3"}) +
                         devsim.Where());
  EXPECT_EQ(run.exitCode, 4) << run.err;
  // Compared as a whole: the silent device is reported once at the end, although it missed all
  // three periods.
  EXPECT_EQ(run.err, "krt poll: " + devsim.Link() + ": no answer from address 4\n");
  const std::vector<PollLine> lines = PollLines(run.out);
  ASSERT_EQ(lines.size(), 9U) << run.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].address, 2 + static_cast<int>(i % 3)) << run.out;
    EXPECT_EQ(lines[i].what, i % 3 == 2 ? "poll error" : "pong [706f6e67]") << run.out;
  }
}

TEST(KrtPoll, EveryDeviceAnsweringExitsZeroAndJsonSaysTheSame) {
  Devsim devsim(Args({"--listen", "127.0.0.1:0", "--address", "5,6"}));
  // The addresses are given as 6,5 while the simulator has 5,6, which shows that the rotation
  // follows the order on poll's command line. Neither side names a poll command or answer, so the
  // default answer, a, is expected.
  const KrtRun run =
      Krt(Args({"poll", "--json", "--address", "6,5", "--interval", "300", "--periods", "2"}) +
          devsim.Where());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4U) << run.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(lines[i])).object();
    // The count catches a field added or dropped, which the checks below would miss, as they look
    // at six of the nine.
    EXPECT_EQ(o.keys().size(), 9) << lines[i];
    // The default of -1 makes a missing or non-numeric field fail. Plain toInt() would return 0
    // and pass as no error.
    EXPECT_EQ(o.value(QStringLiteral("error")).toInt(-1), 0) << lines[i];
    EXPECT_FALSE(o.value(QStringLiteral("time")).toString().isEmpty()) << lines[i];
    EXPECT_EQ(o.value(QStringLiteral("address")).toInt(), i % 2 == 0 ? 6 : 5) << lines[i];
    EXPECT_EQ(o.value(QStringLiteral("event")).toString(), QStringLiteral("message"));
    EXPECT_EQ(o.value(QStringLiteral("text")).toString(), QStringLiteral("a"));
    EXPECT_EQ(o.value(QStringLiteral("hex")).toString(), QStringLiteral("61"));
  }
}

// A KRTW sender's short address holds only the low 8 bits of its address.
TEST(KrtPoll, KRTWDevicesAreFoundByTheirFullAddress) {
  // 300 is 256 + 44, so its short form is 44. Poll must still match the answer to 300 and print
  // that address.
  Devsim devsim(Args({"--listen", "127.0.0.1:0", "--variant", "krtw", "--address", "300,2"}));
  const KrtRun run = Krt(Args({"poll", "--variant", "krtw", "--address", "300,2", "--interval",
                               "300", "--periods", "1"}) +
                         devsim.Where());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<PollLine> lines = PollLines(run.out);
  ASSERT_EQ(lines.size(), 2U) << run.out;
  EXPECT_EQ(lines[0].address, 300);
  EXPECT_EQ(lines[1].address, 2);
}

TEST(KrtPoll, InterruptEndsItCleanly) {
  Devsim devsim(Args({"--listen", "127.0.0.1:0", "--address", "2"}));
  // No --periods is given, so each poll runs until it gets the signal. The simulator stays up for
  // both rounds.
  for (int signal : {SIGINT, SIGTERM}) {
    QProcess poll;
    poll.start(KrtPath(), Args({"poll", "--address", "2", "--interval", "100"}) + devsim.Where());
    // The first output shows that polling is under way, so the signal does not hit a process that
    // is still starting.
    ASSERT_TRUE(poll.waitForReadyRead(kProcessTimeoutMs));
    ::kill(static_cast<pid_t>(poll.processId()), signal);
    ASSERT_TRUE(poll.waitForFinished(kProcessTimeoutMs));
    // QProcess reports a process killed by a signal as CrashExit. NormalExit therefore means that
    // poll caught the signal and ended by itself.
    EXPECT_EQ(poll.exitStatus(), QProcess::NormalExit) << signal;
    EXPECT_EQ(poll.exitCode(), 0) << signal;
  }
}

// Readings of krt lines' text output, by address.
std::map<int, std::vector<std::vector<int>>> Readings(const std::string& out) {
  // Checks the whole line. The outer group takes all readings together, because a repeated group
  // would keep just its last repetition; the second pattern then walks through them one by one.
  static const QRegularExpression form(
      QStringLiteral("^%1 address (\\d+):((?: -?\\d+ \\[[0-9a-f]{4}\\])+)$")
          .arg(QString::fromLatin1(kTimePattern)));
  static const QRegularExpression value(
      QStringLiteral(" (-?\\d+) \\[([0-9a-f]{2})([0-9a-f]{2})\\]"));
  std::map<int, std::vector<std::vector<int>>> readings;
  for (const std::string& line : Lines(out)) {
    const QRegularExpressionMatch m = form.match(QString::fromStdString(line));
    EXPECT_TRUE(m.hasMatch()) << line;
    if (!m.hasMatch()) continue;
    std::vector<int> values;
    for (const QRegularExpressionMatch& v : value.globalMatch(m.captured(2))) {
      // For example, -200 is ff38 as 16 bits and is printed as -200 [38ff]: 38 | ff << 8 gives
      // ff38 again. The cast to uint16_t lets negative numbers compare equal to their bytes.
      const int number = v.captured(1).toInt();
      // The raw bytes, low byte first, are the number's 16 bits.
      EXPECT_EQ(static_cast<uint16_t>(number),
                v.captured(2).toUInt(nullptr, 16) | v.captured(3).toUInt(nullptr, 16) << 8)
          << line;
      values.push_back(number);
    }
    // The first message of an address creates its entry. An address that sent nothing has no key,
    // which the caller relies on when it compares the set of addresses.
    readings[m.captured(1).toInt()].push_back(values);
  }
  return readings;
}

// Device A reads A.00 to A.99, negative for even A (krt devsim --vdn). Eight-channel lines give
// one message per channel, channel n from address n + 1 (channels 0, 1 and 7 here, the others
// carry no reading); addressed lines give one message with a running number and the reading,
// whose sign the line mode drops.
TEST(KrtLines, ReadingsComeFromTheirAddressesInBothFormats) {
  const struct {
    const char* vdn;
    const char* addresses;
    std::set<int> expected;
  } cases[] = {
      {"eight", "1,2,8", {1, 2, 8}},
      {"addressed", "5,12", {5, 12}},
  };
  for (const auto& c : cases) {
    const bool eight = std::string(c.vdn) == "eight";
    Devsim devsim(Args({"--listen", "127.0.0.1:0", "--vdn", c.vdn, "--address", c.addresses,
                        "--interval", "100"}));
    const KrtRun run = Krt(Args({"lines", "--seconds", "1"}) + devsim.Where());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto readings = Readings(run.out);
    std::set<int> addresses;
    for (const auto& [address, messages] : readings) {
      addresses.insert(address);
      // A floor and not an exact count, since the number of rounds that fit in one second depends
      // on how fast the processes start and connect.
      EXPECT_GE(messages.size(), 3U) << c.vdn << " " << address;
      for (const std::vector<int>& values : messages) {
        // Has to stop the test here, because values[0] and values.back() below need the elements
        // to exist.
        ASSERT_EQ(values.size(), eight ? 1U : 2U) << c.vdn << " " << address;
        if (!eight) {
          EXPECT_GE(values[0], 1);  // the running number
          EXPECT_LE(values[0], 9);
        }
        // Turns the expected sign positive so that one range fits both formats. Eight-channel
        // address 2 sends -200 to -299, checked as 200 to 299; addressed device 12 sends 1200 to
        // 1299 although it is even.
        const int sign = eight && address % 2 == 0 ? -1 : 1;
        EXPECT_GE(sign * values.back(), address * 100) << c.vdn << " " << address;
        EXPECT_LE(sign * values.back(), address * 100 + 99) << c.vdn << " " << address;
      }
    }
    // Equality works both ways: an address without messages fails, and so does a reading from a
    // channel that should carry none.
    EXPECT_EQ(addresses, c.expected) << run.out;
  }
}

TEST(KrtLines, JsonLines) {
  Devsim devsim(Args(
      {"--listen", "127.0.0.1:0", "--vdn", "addressed", "--address", "3", "--interval", "100"}));
  const KrtRun run = Krt(Args({"lines", "--json", "--seconds", "1"}) + devsim.Where());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 3U) << run.out;
  // The hex strings have the low byte first. The running number 1 to 9 is therefore 0100 to 0900,
  // and device 3's readings, 300 to 399, are 012c to 018f, so they end in 01 whatever the low byte
  // is.
  static const QRegularExpression form(
      QStringLiteral("^\\{\"time\":\"%1\",\"link\":\"tcp:127\\.0\\.0\\.1:\\d+\",\"address\":3,"
                     "\"values\":\\[[1-9],3\\d\\d\\],\"hex\":\\[\"0[1-9]00\",\"[0-9a-f]{2}01\"\\],"
                     "\"error\":0,\"error_name\":\"\",\"error_text\":\"\"\\}$")
          .arg(QString::fromLatin1(kTimePattern)));
  for (const std::string& line : lines) {
    EXPECT_TRUE(form.match(QString::fromStdString(line)).hasMatch()) << line;
  }
}

TEST(KrtLinesAndPoll, ALinkThatNeverComesUp) {
  // A free port with nobody listening on it, so connecting fails on this machine without needing
  // any network.
  const QString refused = FreeLoopbackPort();
  const KrtRun lines =
      Krt(Args({"lines", "--seconds", "1", "--host", "127.0.0.1", "--port"}) << refused);
  // Both commands must report the same text after their own name, so it is built once.
  const std::string noConnection = ": tcp:127.0.0.1:" + refused.toStdString() +
                                   ": link error 3: A kapcsolat nem elérhető - ellenőrizze a soros "
                                   "port / IP-cím beállításait.\n";
  EXPECT_EQ(lines.exitCode, 13) << lines.err;
  EXPECT_EQ(lines.err, "krt lines" + noConnection);
  // A link that never came up is a link error for poll too, not a silent device.
  const KrtRun poll = Krt(Args({"poll", "--address", "2", "--interval", "200", "--periods", "2",
                                "--host", "127.0.0.1", "--port"})
                          << refused);
  EXPECT_EQ(poll.exitCode, 13) << poll.err;
  // Compared from the command's own message on; whatever stderr holds before it is skipped.
  EXPECT_EQ(poll.err.substr(poll.err.find("krt poll:")), "krt poll" + noConnection);
  // A serial port that does not exist is told apart from a link that cannot be reached: link error
  // 11, exit code 21, against 3 and 13 above. No --seconds is given, so the command must end by
  // itself on this error.
  const KrtRun noPort = Krt(Args({"lines", "--serial", "/dev/kalvoro-no-such-port"}));
  EXPECT_EQ(noPort.exitCode, 21) << noPort.err;
  EXPECT_EQ(noPort.err,
            "krt lines: serial:/dev/kalvoro-no-such-port: link error 11: A kapcsolat nem elérhető "
            "- a megnyitni kívánt soros port nem létezik.\n");
}

// A command line with one mistake, and the word by which the user can find it. Just that word is
// looked for, so the wording of the message may change freely.
struct UsageCase {
  QStringList arguments;
  const char* named;  // what the message must name
};

TEST(KrtSendPollLines, UsageErrorsExitTwo) {
  // Host h and the serial paths are placeholders: exit code 2 instead of a link error shows that
  // arguments are judged before the link matters. Some mistakes are less plain: --hex 4 is half a
  // byte, 2,2 names a device twice, =A has no command before the sign, and address 9 lies beyond
  // the eight channels, which use 1 to 8.
  const UsageCase cases[] = {
      {Args({"send", "--host", "h", "X"}), "--address"},
      {Args({"send", "--host", "h", "--address", "0", "X"}), "--address"},
      {Args({"send", "--host", "h", "--address", "2"}), "TEXT"},
      {Args({"send", "--host", "h", "--address", "2", "--forget", "--expect", "A", "X"}),
       "--expect"},
      {Args({"send", "--host", "h", "--address", "2", "--forget", "--timeout", "5", "X"}),
       "--timeout"},
      {Args({"send", "--host", "h", "--address", "2", "--forget", "--new-id-on-repeat", "X"}),
       "--new-id-on-repeat"},
      {Args({"send", "--host", "h", "--address", "2", "--timeout", "soon", "X"}), "--timeout"},
      {Args({"send", "--host", "h", "--address", "2", "--hex", "4"}), "hex"},
      {Args({"send", "--host", "h", "--address", "2", "--tries", "0", "X"}), "--tries"},
      {Args({"send", "--host", "h", "--address", "2", "--timeout1", "x", "X"}), "--timeout1"},
      {Args({"send", "--address", "2", "X"}), "--host"},
      {Args({"send", "--serial", "/dev/x", "--address", "2", "--wait", "3", "X"}), "--wait"},
      {Args({"poll", "--host", "h"}), "--address"},
      {Args({"poll", "--host", "h", "--address", "2,2"}), "--address"},
      {Args({"poll", "--host", "h", "--address", "255"}), "--address"},
      {Args({"poll", "--host", "h", "--address", "2", "--periods", "0"}), "--periods"},
      {Args({"poll", "--host", "h", "--address", "2", "--listen", "5"}), "listen"},
      {Args({"lines", "--host", "h", "--seconds", "x"}), "--seconds"},
      {Args({"lines", "--host", "h", "--serial", "/dev/x"}), "--serial"},
      {Args({"lines", "--host", "h", "extra"}), "arguments"},
      {Args({"devsim", "--pty", "--reply", "=A"}), "--reply"},
      {Args({"devsim", "--pty", "--vdn", "nine"}), "--vdn"},
      {Args({"devsim", "--pty", "--vdn", "eight", "--address", "9"}), "--address"},
      {Args({"devsim", "--pty", "--vdn", "addressed", "--address", "20"}), "--address"},
      {Args({"devsim", "--pty", "--silent-address", "x"}), "--silent-address"},
  };
  for (const UsageCase& c : cases) {
    const std::string line = c.arguments.join(QLatin1Char(' ')).toStdString();
    const KrtRun run = Krt(c.arguments);
    EXPECT_EQ(run.exitCode, 2) << line << " said: " << run.err;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << line << " said: " << run.err;
  }
}

TEST(KrtSendPollLines, HelpNamesEveryOption) {
  // Words that the help of send, poll and lines must each contain. An option added to all three
  // belongs here, one added to a single command in the table below.
  const std::vector<const char*> shared = {"--host",    "--port",     "--serial",   "--baud",
                                           "--variant", "--timeout1", "--timeout2", "--timeout3",
                                           "--tries",   "--ack",      "--log",      "-v",
                                           "--trace",   "--json",     "Exit codes"};
  const std::vector<std::pair<const char*, std::vector<const char*>>> cases = {
      {"send",
       {"krt send", "--address", "--expect", "--timeout", "--new-id-on-repeat", "--forget", "--hex",
        "TEXT", "--listen", "--wait", "--connect-timeout"}},
      {"poll", {"krt poll", "--address", "--interval", "--poll-cmd", "--periods"}},
      {"lines", {"krt lines", "--seconds"}},
  };
  for (const auto& [command, own] : cases) {
    const KrtRun run = Krt(Args({command, "--help"}));
    EXPECT_EQ(run.exitCode, 0);
    // A copy, so that one command's own words do not stay in the shared list for the next.
    std::vector<const char*> words = shared;
    words.insert(words.end(), own.begin(), own.end());
    for (const char* word : words) {
      // EXPECT lets the loop go on, so one run reports all the missing words.
      EXPECT_NE(run.out.find(word), std::string::npos) << command << " lacks " << word;
    }
  }
  // The simulator is checked for a few options of its own and not against the shared list.
  const KrtRun devsim = Krt(Args({"devsim", "--help"}));
  for (const char* word : {"--reply", "--poll-cmd", "--vdn", "--interval", "--silent-address"}) {
    EXPECT_NE(devsim.out.find(word), std::string::npos) << "devsim lacks " << word;
  }
}

}  // namespace
