// Every --json producer prints JSON objects and nothing else on stdout, one per line; every
// object about a device carries link, address, error, error_name and error_text, and its time
// is ISO 8601 with milliseconds and the UTC offset.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <string>
#include <vector>

#include "KrtProcess.h"

namespace {

using namespace kalvoro::krt_test;

// The lines of one producer's stdout, each checked; what failed is told with what.
void CheckJsonLines(const std::string& what, const std::string& out, size_t atLeast) {
  // Anchored at both ends because kTimePattern alone would also match inside a longer string; a
  // time with other text before or after it fails.
  static const QRegularExpression time(
      QStringLiteral("^%1$").arg(QString::fromLatin1(kTimePattern)));
  const std::vector<std::string> lines = Lines(out);
  // The loop below checks nothing when there are no lines, so this minimum keeps an empty output
  // from passing.
  EXPECT_GE(lines.size(), atLeast) << what << ":\n" << out;
  for (const std::string& line : lines) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    // ASSERT returns from this function only: the first line that does not parse ends the check of
    // this output, and the calling test goes on with its next run.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << what << ": " << line;
    ASSERT_TRUE(document.isObject()) << what << ": " << line;
    const QJsonObject o = document.object();
    // A missing key yields an undefined value, for which isString() and isDouble() are false, so
    // these five checks cover presence as well as type.
    EXPECT_TRUE(o.value(QStringLiteral("link")).isString()) << what << ": " << line;
    EXPECT_TRUE(o.value(QStringLiteral("address")).isDouble()) << what << ": " << line;
    EXPECT_TRUE(o.value(QStringLiteral("error")).isDouble()) << what << ": " << line;
    EXPECT_TRUE(o.value(QStringLiteral("error_name")).isString()) << what << ": " << line;
    EXPECT_TRUE(o.value(QStringLiteral("error_text")).isString()) << what << ": " << line;
    // A link error has a name and a sentence; so has an outcome that is no link error (a clock
    // with no valid value, error 0); success has neither.
    const bool named = !o.value(QStringLiteral("error_name")).toString().isEmpty();
    EXPECT_TRUE(named || o.value(QStringLiteral("error")).toInt() == 0) << what << ": " << line;
    EXPECT_EQ(o.value(QStringLiteral("error_text")).toString().isEmpty(), !named)
        << what << ": " << line;
    // A missing time becomes an empty string, which the pattern refuses.
    EXPECT_TRUE(time.match(o.value(QStringLiteral("time")).toString()).hasMatch())
        << what << ": " << line;
  }
}

TEST(KrtJson, EveryProducerPrintsOnlyObjectsWithTheSharedKeys) {
  // Only addresses 2 and 3 are simulated; the runs below that name 4 ask for a device that is not
  // there, which brings lines about failures into the check too.
  Devsim devsim(
      Args({"--listen", "127.0.0.1:0", "--json", "--address", "2,3", "--reply", "CSTAT=ASTAT-OK"}));
  const QStringList where = devsim.Where();
  const QStringList quick = Args({"--tries", "1", "--timeout1", "150"});
  const std::vector<std::pair<std::string, QStringList>> runs = {
      {"clock get", Args({"clock", "get", "--json", "--address", "2,4"})},
      {"clock get --precise", Args({"clock", "get", "--json", "--precise"})},
      {"clock set", Args({"clock", "set", "--json", "--address", "2,3,4"})},
      {"clock sync", Args({"clock", "sync", "--json", "--max-offset", "0.5", "--address", "3"})},
      {"send", Args({"send", "--json", "--address", "2", "--expect", "ASTAT", "CSTAT"})},
      {"send to a silent device", Args({"send", "--json", "--address", "4", "CSTAT"})},
      {"poll", Args({"poll", "--json", "--address", "2,4", "--interval", "300", "--periods", "1"})},
  };
  for (const auto& [what, arguments] : runs) {
    const KrtRun run = Krt(arguments + where + quick);
    // Runs that include address 4 may rightly fail, so the exit code is not pinned; 2 is the code
    // for a usage error and would mean that the arguments themselves were refused.
    EXPECT_NE(run.exitCode, 2) << what << ": " << run.err;
    CheckJsonLines(what, run.out, 1);
  }
  // Every set the devices took.
  CheckJsonLines("devsim", devsim.Output(), 2);

  Devsim vdn(Args({"--listen", "127.0.0.1:0", "--json", "--vdn", "eight", "--address", "1",
                   "--interval", "100"}));
  const KrtRun lines = Krt(Args({"lines", "--json", "--seconds", "1"}) + vdn.Where());
  EXPECT_EQ(lines.exitCode, 0) << lines.err;
  CheckJsonLines("lines", lines.out, 3);
}

TEST(KrtJson, AClockWithNoValidValueIsNamedThoughNoLinkErrorHappened) {
  // Offsets are in seconds: 1e12 is about 31,700 years, far beyond what a four-digit year can
  // express.
  Devsim devsim(Args({"--listen", "127.0.0.1:0", "--clock-offset", "1e12"}));
  const KrtRun run = Krt(Args({"clock", "get", "--json"}) + devsim.Where());
  EXPECT_EQ(run.exitCode, 6) << run.err;
  CheckJsonLines("clock get", run.out, 1);
  // The whole output is parsed as one document, so this relies on a single line: a second object
  // would make the parse fail and leave o empty.
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
  // The default of -1 keeps a missing or non-numeric error from passing as 0.
  EXPECT_EQ(o.value(QStringLiteral("error")).toInt(-1), 0) << run.out;
  EXPECT_EQ(o.value(QStringLiteral("error_name")).toString(), QStringLiteral("invalid_clock"));
  EXPECT_EQ(o.value(QStringLiteral("error_text")).toString(),
            QString::fromUtf8("A készülék válaszában nincs érvényes időérték."));
  // All of stderr is compared, so one more notice would fail the test. Neither command names an
  // address; both defaults meet at 2.
  EXPECT_EQ(run.err, "krt clock: " + devsim.Link() +
                         " address 2: A készülék válaszában nincs érvényes időérték.\n");
}

TEST(KrtJson, ServeAndTheDevicesThatDialIn) {
  // The port has to be known before serve starts, because serve and the devices that dial in are
  // given the same one.
  const QString where = QStringLiteral("127.0.0.1:") + FreeLoopbackPort();
  Serve serve(Args({"--json", "--addresses", "5,6", "--listen"}) << where);
  Devsim ahead(Args({"--json", "--address", "5", "--offset", "30", "--dial"}) << where);
  Devsim silent(Args({"--json", "--address", "6", "--identify-only", "--dial"}) << where);
  // One line for each device; a shortfall shows in the count that CheckJsonLines demands below.
  serve.Lines(2);
  EXPECT_EQ(serve.Stop(), 0) << serve.Err();
  std::string out;
  // Stop() has already collected what was left in the pipe, and Lines(0) returns at once with
  // everything so far.
  for (const std::string& line : serve.Lines(0)) out += line + "\n";
  CheckJsonLines("serve", out, 2);
  CheckJsonLines("devsim --dial", ahead.Output(), 1);
}

}  // namespace
