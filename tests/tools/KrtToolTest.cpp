// krt run as a process: exact outputs, exit codes, standard input and help.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <string>
#include <vector>

namespace {

struct KrtRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The build folder's krt: KALVORO_BUILD_DIR names the folder under ctest; a test binary started
// by hand finds it one level above its own folder (build/tests/).
QString KrtPath() {
  const QString buildDir = qEnvironmentVariable("KALVORO_BUILD_DIR");
  return (buildDir.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/..")
                             : buildDir) +
         QStringLiteral("/krt");
}

KrtRun Krt(const QStringList& arguments, const QByteArray& input = {}) {
  QProcess process;
  process.start(KrtPath(), arguments);
  if (!process.waitForStarted(10000)) {
    ADD_FAILURE() << "krt did not start: " << process.errorString().toStdString();
    return {};
  }
  process.write(input);
  process.closeWriteChannel();
  if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << "krt did not finish normally";
    return {};
  }
  return {process.exitCode(), process.readAllStandardOutput().toStdString(),
          process.readAllStandardError().toStdString()};
}

// A hex argument for that many zero bytes.
QString HexZeros(qsizetype bytes) {
  return QString(bytes * 2, QLatin1Char('0'));
}

QStringList Args(std::initializer_list<const char*> words) {
  QStringList list;
  for (const char* word : words) {
    list << QString::fromUtf8(word);
  }
  return list;
}

struct OutputCase {
  const char* name;
  QStringList arguments;
  std::string output;
};

const std::string kReadClockKRT = "fd02fa0401800601014352544743807cfe";
const std::string kReadClockKRTW = "fb828080807a80807f807a80818085807f435254474380edfc";

TEST(KrtTool, EncodePrintsExactFrames) {
  const OutputCase cases[] = {
      {"read clock KRT",
       Args({"encode", "--variant", "krt", "--to", "2", "--seq", "1", "4352544743"}),
       kReadClockKRT},
      {"read clock KRTW",
       Args({"encode", "--variant", "krtw", "--to", "2", "--seq", "1", "43 52 54\n47 43"}),
       kReadClockKRTW},
      {"empty data", Args({"encode", "--variant", "krt", "--to", "2", "--seq", "1", ""}),
       "fd02fa04018080010103fe"},
      {"zero and high bytes",
       Args({"encode", "--variant", "krt", "--to", "2", "--seq", "1", "0080FF"}),
       "fd02fa04018004010180807f3036fe"},
      {"every KRTW field",
       Args({"encode", "--variant", "krtw", "--to", "305419896", "--from", "16909060",
             "--short-from", "7", "--info", "7", "--asyer", "--ext", "4142", "--seq", "5", "ff"}),
       "fb7856349284838278818747858281807b41427f84edfc"},
      {"KRTW options have no effect in KRT",
       Args({"encode", "--variant", "krt", "--to", "2", "--seq", "1", "--short-from", "9",
             "--asyer", "--ext", "0102", "4352544743"}),
       kReadClockKRT},
      {"KRT sends the low byte of addresses",
       Args({"encode", "--variant", "krt", "--to", "258", "--from", "506", "--seq", "1",
             "4352544743"}),
       kReadClockKRT},
  };
  for (const OutputCase& c : cases) {
    const KrtRun run = Krt(c.arguments);
    EXPECT_EQ(run.exitCode, 0) << c.name;
    EXPECT_EQ(run.out, c.output + "\n") << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
}

TEST(KrtTool, EncodeRefusesDataThatDoNotFitWithExitOne) {
  const std::vector<QStringList> cases = {
      Args({"encode", "--variant", "krt", "--to", "2", "--seq", "1"}) << HexZeros(887),
      Args({"encode", "--variant", "krtw", "--to", "2", "--seq", "1"}) << HexZeros(880),
      Args({"encode", "--variant", "krtw", "--to", "2", "--seq", "1", "--ext"})
          << HexZeros(256) << QString(),
  };
  for (const QStringList& arguments : cases) {
    const KrtRun run = Krt(arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "krt encode: Data do not fit in KRT packet\n");
  }
  EXPECT_EQ(Krt(Args({"encode", "--variant", "krt", "--to", "2", "--seq", "1"}) << HexZeros(886))
                .exitCode,
            0);
}

struct UsageCase {
  QStringList arguments;
  const char* named;  // what the message must name
};

TEST(KrtTool, UsageErrorsExitTwoAndNameTheArgument) {
  const QStringList encode = Args({"encode", "--variant", "krt", "--to", "2", "--seq", "1"});
  const UsageCase cases[] = {
      {Args({}), "Usage"},
      {Args({"frobnicate"}), "frobnicate"},
      {encode + Args({"abc"}), "DATAHEX"},
      {encode + Args({"zz"}), "DATAHEX"},
      {encode, "DATAHEX"},
      {encode + Args({"01", "02"}), "DATAHEX"},
      {encode + Args({"--bogus", "01"}), "bogus"},
      {encode + Args({"--ext", "1", "01"}), "--ext"},
      {Args({"encode", "--to", "2", "--seq", "1", "01"}), "--variant"},
      {Args({"encode", "--variant", "krtx", "--to", "2", "--seq", "1", "01"}), "--variant"},
      {Args({"encode", "--variant", "krt", "--seq", "1", "01"}), "--to"},
      {Args({"encode", "--variant", "krt", "--to", "2", "01"}), "--seq"},
      {Args({"encode", "--variant", "krt", "--to", "4294967296", "--seq", "1", "01"}), "--to"},
      {Args({"encode", "--variant", "krt", "--to", "-1", "--seq", "1", "01"}), "--to"},
      {Args({"encode", "--variant", "krt", "--to", "0x10", "--seq", "1", "01"}), "--to"},
      {Args({"encode", "--variant", "krt", "--to", "2", "--seq", "256", "01"}), "--seq"},
      {encode + Args({"--from", "4294967296", "01"}), "--from"},
      {encode + Args({"--short-from", "256", "01"}), "--short-from"},
      {encode + Args({"--info", "8", "01"}), "--info"},
      {Args({"decode", "fe"}), "--mode"},
      {Args({"decode", "--mode", "krtv", "fe"}), "--mode"},
      {Args({"decode", "--mode", "krt", "f"}), "HEX"},
      {Args({"decode", "--mode", "krt"}), "HEX"},
  };
  for (const UsageCase& c : cases) {
    const std::string line = c.arguments.join(QLatin1Char(' ')).left(60).toStdString();
    const KrtRun run = Krt(c.arguments);
    EXPECT_EQ(run.exitCode, 2) << line;
    EXPECT_EQ(run.out, "") << line;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << line << " said: " << run.err;
  }
}

struct DecodeCase {
  const char* name;
  const char* mode;
  const char* hex;
  std::string output;
};

TEST(KrtTool, DecodePrintsOneJsonLinePerPiece) {
  const std::string readClockKRTJson =
      R"({"frame":")" + kReadClockKRT +
      R"(","error":0,"to":2,"from":250,"short_from":250,"seq":1,"info":0,"asyer":false,)"
      R"("ext":"","data":"4352544743"})";
  const DecodeCase cases[] = {
      {"KRT frame", "krt", "fd02fa0401800601014352544743807cfe", readClockKRTJson + "\n"},
      {"KRTW frame", "krtw", "fb828080807a80807f807a80818085807f435254474380edfc",
       R"({"frame":")" + kReadClockKRTW +
           R"(","error":0,"to":2,"from":250,"short_from":250,"seq":1,"info":0,"asyer":false,)"
           R"("ext":"","data":"4352544743"})"
           "\n"},
      {"every KRTW field", "both-krt", "fb7856349284838278818747858281807b41427f84edfc",
       R"({"frame":"fb7856349284838278818747858281807b41427f84edfc","error":0,"to":305419896,)"
       R"("from":16909060,"short_from":7,"seq":5,"info":7,"asyer":true,"ext":"4142","data":"ff"})"
       "\n"},
      {"junk, frame and half a frame", "krt", "0102 fd02fa0401800601014352544743807cfe fd02fa04",
       readClockKRTJson + "\n" + R"({"rest":"fd02fa04"})" + "\n"},
      {"damaged KRT frame reports the KRTW attempt", "both-krtw",
       "fd02fa0401800601014352544743807dfe",
       R"({"frame":"fd02fa0401800601014352544743807dfe","error":3,)"
       R"("error_text":"missing start or end marker"})"
       "\n"},
      {"wrong checksum", "krt", "fd02fa0401800601014352544743807dfe",
       R"({"frame":"fd02fa0401800601014352544743807dfe","error":1,"error_text":"bad checksum"})"
       "\n"},
      {"no end marker", "krtw", "fd02fa04",
       R"({"rest":"fd02fa04"})"
       "\n"},
      {"empty buffer", "krt", "", ""},
  };
  for (const DecodeCase& c : cases) {
    const KrtRun run = Krt(Args({"decode", "--mode", c.mode, c.hex}));
    EXPECT_EQ(run.exitCode, 0) << c.name;
    EXPECT_EQ(run.out, c.output) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
}

TEST(KrtTool, DecodeReadsHexFromStandardInput) {
  const KrtRun run = Krt(Args({"decode", "--mode", "krt", "-"}),
                         "fd02fa04018004010180807f3036fe\nfd02fa04018080010103fe\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out,
            R"({"frame":"fd02fa04018004010180807f3036fe","error":0,"to":2,"from":250,)"
            R"("short_from":250,"seq":1,"info":0,"asyer":false,"ext":"","data":"0080ff"})"
            "\n"
            R"({"frame":"fd02fa04018080010103fe","error":0,"to":2,"from":250,"short_from":250,)"
            R"("seq":1,"info":0,"asyer":false,"ext":"","data":""})"
            "\n");
}

TEST(KrtTool, DecodedFramesEncodeBackToThemselves) {
  const KrtRun encoded = Krt(Args({"encode", "--variant", "krtw", "--to", "4000000000", "--from",
                                   "2147483647", "--seq", "0", "--info", "5", "00ff7f80"}));
  ASSERT_EQ(encoded.exitCode, 0);
  const std::string frame = encoded.out.substr(0, encoded.out.size() - 1);
  const KrtRun decoded = Krt(Args({"decode", "--mode", "krtw", frame.c_str()}));
  EXPECT_EQ(decoded.out,
            R"({"frame":")" + frame +
                R"(","error":0,"to":4000000000,"from":2147483647,"short_from":250,"seq":0,)"
                R"("info":5,"asyer":false,"ext":"","data":"00ff7f80"})"
                "\n");
}

struct HelpCase {
  QStringList arguments;
  std::vector<const char*> mentions;
};

TEST(KrtTool, HelpExplainsEveryCommandAndOption) {
  const HelpCase cases[] = {
      {Args({"--help"}), {"encode", "decode", "--help", "Exit codes"}},
      {Args({"--version"}), {"krt (Kalvoro) "}},
      {Args({"encode", "--help"}),
       {"krt encode", "--variant", "--to", "--seq", "--from", "--short-from", "--info", "--asyer",
        "--ext", "DATAHEX"}},
      {Args({"decode", "--help"}),
       {"krt decode", "--mode", "both-krtw", "HEX", "standard input", "rest"}},
  };
  for (const HelpCase& c : cases) {
    const KrtRun run = Krt(c.arguments);
    const std::string line = c.arguments.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(run.exitCode, 0) << line;
    EXPECT_EQ(run.err, "") << line;
    for (const char* word : c.mentions) {
      EXPECT_NE(run.out.find(word), std::string::npos) << line << " lacks " << word;
    }
  }
}

}  // namespace
