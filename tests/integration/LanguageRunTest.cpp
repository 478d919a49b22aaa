// What kalvoro -start and krt write about a device, by the locale they run in and by krt --lang.
// Under LANG=C every byte is what the programs wrote before they could speak English (the
// Hungarian columns below were recorded from them; a JSON "time" shows as {time}); under an
// English locale, or with --lang en, the sentences are English and everything else (exit codes,
// JSON keys, the rest of the lines) stays as it was.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fstream>
#include <map>
#include <vector>

#include "KrtProcess.h"

namespace kalvoro::krt_test {
namespace {

// Names the peer a case runs against. Except for kNone, each value has a running Devsim in
// Devices, and Devices::Where turns the value into command-line arguments.
enum class Device { kNone, kAnswering, kSilent, kWrongPrefix };

// One run and what it must leave behind. The tables below fill it by position, so a member added
// or moved here shifts the meaning of each row.
struct Case {
  const char* name;
  Device device;
  // "{where}" stands for the device's --host and --port.
  std::vector<const char*> arguments;
  // The code the process must return, the same in both languages. In the krt rows that print a
  // link error it is ten more than the error's number: error 5 ends with 15 and error 11 with 21.
  int exitCode;
  // "{port}" stands for the device's port.
  const char* out;
  // Compared byte for byte after the port is filled in. Unlike stdout, stderr gets no {time}
  // replacement, so a moment printed there could not be matched.
  const char* err;
  // Repeated in full even where a row's stdout does not depend on the language, since Expect reads
  // either the first pair of columns or this one, never a mix.
  const char* outEnglish;
  const char* errEnglish;
};

// New rows belong at the end: kNobodyListens below picks its row by index, so one inserted before
// the sixth would silently hand the locale and --lang checks another case's text.
const Case kKrtCases[] = {
    {"clock set",
     Device::kAnswering,
     {"clock", "set", "{where}"},
     0,
     "Rendben, az időt módosítottam.\n",
     "",
     "Done, I have set the time.\n",
     ""},
    {"clock get, silent",
     Device::kSilent,
     {"clock", "get", "{where}"},
     15,
     "",
     "krt clock: tcp:127.0.0.1:{port} address 2: Nem tudtam leolvasni az időt. A hiba oka: A "
     "készülék nem válaszol.\n",
     "",
     "krt clock: tcp:127.0.0.1:{port} address 2: I could not read the time. The reason: The device "
     "does not answer.\n"},
    {"clock get --json, silent",
     Device::kSilent,
     {"clock", "get", "--json", "{where}"},
     15,
     "{\"link\":\"tcp:127.0.0.1:{port}\",\"address\":2,\"device_time\":null,\"offset\":null,"
     "\"uncertainty\":null,\"utc\":false,\"action\":\"read\",\"error\":5,"
     "\"error_name\":\"no_answer\",\"error_text\":\"A készülék nem válaszol.\",\"time\":{time}}\n",
     "krt clock: tcp:127.0.0.1:{port} address 2: Nem tudtam leolvasni az időt. A hiba oka: A "
     "készülék nem válaszol.\n",
     "{\"link\":\"tcp:127.0.0.1:{port}\",\"address\":2,\"device_time\":null,\"offset\":null,"
     "\"uncertainty\":null,\"utc\":false,\"action\":\"read\",\"error\":5,"
     "\"error_name\":\"no_answer\",\"error_text\":\"The device does not answer.\",\"time\":{time}}\n",
     "krt clock: tcp:127.0.0.1:{port} address 2: I could not read the time. The reason: The device "
     "does not answer.\n"},
    {"clock get, wrong answer",
     Device::kWrongPrefix,
     {"clock", "get", "{where}"},
     17,
     "",
     "krt clock: tcp:127.0.0.1:{port} address 2: Nem tudtam leolvasni az időt. A hiba oka: A "
     "készülék nem a parancsnak megfelelő választ adta.\n",
     "",
     "krt clock: tcp:127.0.0.1:{port} address 2: I could not read the time. The reason: The "
     "device's answer is not the one the command expects.\n"},
    {"clock set, two silent devices",
     Device::kSilent,
     {"clock", "set", "--address", "2,3", "{where}"},
     15,
     "2 devices: 0 set, 2 failed\n",
     "krt clock: tcp:127.0.0.1:{port} address 2: Nem tudtam beállítani az időt. A hiba oka: A "
     "készülék nem válaszol.\n"
     "krt clock: tcp:127.0.0.1:{port} address 3: Nem tudtam beállítani az időt. A hiba oka: A "
     "készülék nem válaszol.\n",
     "2 devices: 0 set, 2 failed\n",
     "krt clock: tcp:127.0.0.1:{port} address 2: I could not set the time. The reason: The device "
     "does not answer.\n"
     "krt clock: tcp:127.0.0.1:{port} address 3: I could not set the time. The reason: The device "
     "does not answer.\n"},
    {"clock get, nobody listens",
     Device::kNone,
     {"clock", "get", "--host", "127.0.0.1", "--port", "1"},
     13,
     "",
     "krt clock: tcp:127.0.0.1:1 address 2: Nem tudtam leolvasni az időt. A hiba oka: A kapcsolat "
     "nem elérhető - ellenőrizze a soros port / IP-cím beállításait.\n",
     "",
     "krt clock: tcp:127.0.0.1:1 address 2: I could not read the time. The reason: The connection "
     "is not available - check the serial port / IP address settings.\n"},
    {"clock get, no such serial port",
     Device::kNone,
     {"clock", "get", "--serial", "/nonexistent/tty"},
     21,
     "",
     "krt clock: serial:/nonexistent/tty address 2: Nem tudtam leolvasni az időt. A hiba oka: A "
     "kapcsolat nem elérhető - a megnyitni kívánt soros port nem létezik.\n",
     "",
     "krt clock: serial:/nonexistent/tty address 2: I could not read the time. The reason: The "
     "connection is not available - the serial port to be opened does not exist.\n"},
    {"send, silent",
     Device::kSilent,
     {"send", "--address", "2", "{where}", "CRTGC"},
     15,
     "",
     "krt send: tcp:127.0.0.1:{port} address 2: link error 5: A készülék nem válaszol.\n",
     "",
     "krt send: tcp:127.0.0.1:{port} address 2: link error 5: The device does not answer.\n"},
    {"send --json, silent",
     Device::kSilent,
     {"send", "--json", "--address", "2", "{where}", "CRTGC"},
     15,
     "{\"time\":{time},\"link\":\"tcp:127.0.0.1:{port}\",\"address\":2,\"answer\":null,"
     "\"hex\":null,\"error\":5,\"error_name\":\"no_answer\","
     "\"error_text\":\"A készülék nem válaszol.\"}\n",
     "krt send: tcp:127.0.0.1:{port} address 2: link error 5: A készülék nem válaszol.\n",
     "{\"time\":{time},\"link\":\"tcp:127.0.0.1:{port}\",\"address\":2,\"answer\":null,"
     "\"hex\":null,\"error\":5,\"error_name\":\"no_answer\","
     "\"error_text\":\"The device does not answer.\"}\n",
     "krt send: tcp:127.0.0.1:{port} address 2: link error 5: The device does not answer.\n"},
    {"poll, no such serial port",
     Device::kNone,
     {"poll", "--address", "2", "--serial", "/nonexistent/tty"},
     21,
     "",
     "krt poll: serial:/nonexistent/tty: link error 11: A kapcsolat nem elérhető - a megnyitni "
     "kívánt soros port nem létezik.\n",
     "",
     "krt poll: serial:/nonexistent/tty: link error 11: The connection is not available - the "
     "serial port to be opened does not exist.\n"},
};

// The case that reaches no device, so it takes no time.
const Case& kNobodyListens = kKrtCases[5];

// kalvoro -start: the exit code is always 0 and nothing goes to stdout.
const Case kStartCases[] = {
    {"-start", Device::kAnswering, {}, 0, "", "", "", ""},
    {"-start, silent",
     Device::kSilent,
     {},
     0,
     "",
     "Nem tudtam beállítani az időt. A hiba oka: A készülék nem válaszol.\n",
     "",
     "I could not set the time. The reason: The device does not answer.\n"},
    {"-start, nobody listens",
     Device::kNone,
     {},
     0,
     "",
     "Nem tudtam beállítani az időt. A hiba oka: A kapcsolat nem elérhető - ellenőrizze a soros "
     "port / IP-cím beállításait.\n",
     "",
     "I could not set the time. The reason: The connection is not available - check the serial "
     "port / IP address settings.\n"},
};

// The locale variables only: LANG as given, the others unset.
QProcessEnvironment Locale(const char* lang) {
  // Starts from the caller's environment so that the rest of it, such as the search paths, still
  // reaches the program.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // LANGUAGE, LC_ALL and LC_MESSAGES can outrank LANG in the choice of message language, so a
  // value left over from the developer's shell would decide the result instead of the argument.
  // Without the two display variables the child is not pointed at a desktop session.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "DISPLAY", "WAYLAND_DISPLAY"}) {
    env.remove(QString::fromLatin1(name));
  }
  env.insert(QStringLiteral("LANG"), QString::fromLatin1(lang));
  return env;
}

// Runs a program to its end and collects its output. A program that fails to start, crashes or
// outlasts the timeout is recorded as a test failure and yields a default KrtRun; the caller goes
// on, so its comparisons may add further failures for the same run.
KrtRun RunProgram(const QString& program, const QStringList& arguments,
                  const QProcessEnvironment& env) {
  QProcess process;
  process.setProcessEnvironment(env);
  // Relative paths in the program resolve here and not in the directory the tests were started
  // from.
  process.setWorkingDirectory(QDir::tempPath());
  process.start(program, arguments);
  if (!process.waitForFinished(kProcessTimeoutMs) || process.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << program.toStdString() << " did not finish normally";
    return {};
  }
  return {process.exitCode(), process.readAllStandardOutput().toStdString(),
          process.readAllStandardError().toStdString(), 0};
}

std::string WithPort(std::string text, const std::string& port) {
  // Each search starts again from the beginning, which ends only because a port number never
  // contains the placeholder itself. The 6 is the length of "{port}"; text without it comes back
  // unchanged.
  for (size_t at; (at = text.find("{port}")) != std::string::npos;) text.replace(at, 6, port);
  return text;
}

// The moment in each "time" of a JSON line, which differs from run to run, as {time}.
std::string WithoutTimes(std::string text) {
  // Both outer quotes matter: the first keeps "device_time" from matching, and the last limits the
  // match to string values, so a null would stay as it is.
  static const std::string key = "\"time\":\"";
  for (size_t at = 0; (at = text.find(key, at)) != std::string::npos;) {
    const size_t end = text.find('"', at + key.size());
    // A value with no closing quote is left alone, so that the comparison shows the broken line.
    if (end == std::string::npos) break;
    // Replaces the value together with its quotes. The key is 8 characters long, so with the key
    // at 0 and a value of X the opening quote is at 7 and the closing one at 9: three characters
    // from 7 on become {time}, which the expected texts carry unquoted.
    text.replace(at + key.size() - 1, end + 1 - (at + key.size() - 1), "{time}");
    at += key.size();
  }
  return text;
}

// One simulated device of each kind for the life of the test.
class Devices {
 public:
  // Port 0 lets the system choose a free port for each simulator, so parallel test runs don't
  // collide. The ports are known only at run time, hence the placeholders in the tables.
  Devices()
      : answering_(Args({"--listen", "127.0.0.1:0"})),
        silent_(Args({"--listen", "127.0.0.1:0", "--silent"})),
        wrongPrefix_(Args({"--listen", "127.0.0.1:0", "--wrong-prefix"})) {}

  // --host and --port of the device; none for kNone.
  QStringList Where(Device device) const {
    switch (device) {
      case Device::kAnswering:
        return answering_.Where();
      case Device::kSilent:
        return silent_.Where();
      case Device::kWrongPrefix:
        return wrongPrefix_.Where();
      case Device::kNone:
        break;
    }
    // kNone still gets an address: port 1 on loopback, where the cases count on nobody listening.
    // Port and the ini file of ExpectStart need an address for it too.
    return {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
            QStringLiteral("1")};
  }
  // Relies on the port being the last of the arguments Where returns.
  std::string Port(Device device) const { return Where(device).last().toStdString(); }

 private:
  Devsim answering_;
  Devsim silent_;
  Devsim wrongPrefix_;
};

// How a run is made: the locale, and krt's --lang (none: nullptr).
struct Mode {
  // The value for LANG; Locale removes the variables that could override it.
  const char* lang;
  const char* option;
  // Which pair of expected columns applies. It is stated and not derived, because lang and option
  // may disagree and the test is there to say which one wins.
  bool english;
};

// GoogleTest builds a new fixture for each test, so each one starts its own three simulators and
// ends them afterwards. Within a test, all cases and modes share them.
class LanguageRun : public ::testing::Test {
 protected:
  void ExpectKrt(const Mode& mode) {
    for (const Case& c : kKrtCases) {
      QStringList arguments;
      for (const char* word : c.arguments) {
        // Compares the characters; a plain == on the two pointers would not. The one word grows
        // into the several arguments that Where returns.
        if (std::string_view(word) == "{where}") {
          arguments << devices.Where(c.device);
        } else {
          arguments << QString::fromUtf8(word);
        }
      }
      // Goes after the command's own arguments; the position before the command is tried
      // separately in KrtLangOverridesTheLocaleForOneRun.
      if (mode.option != nullptr) arguments << QStringLiteral("--lang") << mode.option;
      Expect(c, mode, RunProgram(KrtPath(), arguments, Locale(mode.lang)));
    }
  }

  // Runs a private copy of the kalvoro that lies next to krt, with a Kalvoro.ini written beside it
  // for each case. That folder is not the working directory RunProgram sets, so the program has to
  // find its settings by its own location.
  void ExpectStart(const Mode& mode) {
    QTemporaryDir folder;
    const QString kalvoro = folder.filePath(QStringLiteral("kalvoro"));
    // A failed copy leaves only this helper; the calling test carries on after it.
    ASSERT_TRUE(
        QFile::copy(QFileInfo(KrtPath()).dir().filePath(QStringLiteral("kalvoro")), kalvoro));
    for (const Case& c : kStartCases) {
      // The stream is a temporary, so the file is truncated, written and closed by the end of this
      // statement, before the program starts and reads it.
      std::ofstream(folder.filePath(QStringLiteral("Kalvoro.ini")).toStdString())
          << "[fMainForm]\nKRTCommsCfgFrame_ConnType=ConnTypeTCPIP\nKRTCommsCfgFrame_IP=127.0.0.1\n"
             "KRTCommsCfgFrame_TCPPort="
          << devices.Port(c.device) << "\n";
      Expect(c, mode, RunProgram(kalvoro, {QStringLiteral("-start")}, Locale(mode.lang)));
    }
  }

  // Uses EXPECT throughout, so one wrong case doesn't hide the ones after it; the case's name
  // tells them apart.
  void Expect(const Case& c, const Mode& mode, const KrtRun& run) {
    const std::string port = devices.Port(c.device);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(WithoutTimes(run.out), WithPort(mode.english ? c.outEnglish : c.out, port)) << c.name;
    EXPECT_EQ(run.err, WithPort(mode.english ? c.errEnglish : c.err, port)) << c.name;
  }

  Devices devices;
};

constexpr Mode kC{"C", nullptr, false};
constexpr Mode kEnglishLocale{"en_US.UTF-8", nullptr, true};

TEST_F(LanguageRun, UnderLangCEveryByteIsAsBefore) {
  ExpectKrt(kC);
  ExpectStart(kC);
  // Locales that are neither C nor English get the Hungarian text too, German included. One case
  // that needs no device is enough to show it, and its text has no {port} to fill in.
  for (const char* lang : {"POSIX", "hu_HU.UTF-8", "de_DE.UTF-8"}) {
    const KrtRun run = RunProgram(
        KrtPath(), Args({"clock", "get", "--host", "127.0.0.1", "--port", "1"}), Locale(lang));
    EXPECT_EQ(run.err, kNobodyListens.err) << lang;
  }
}

TEST_F(LanguageRun, AnEnglishLocaleGetsEnglishSentences) {
  ExpectKrt(kEnglishLocale);
  ExpectStart(kEnglishLocale);
}

// Tests the option against the locale in both directions, so neither result could come from the
// locale alone.
TEST_F(LanguageRun, KrtLangOverridesTheLocaleForOneRun) {
  ExpectKrt({"C", "en", true});
  ExpectKrt({"en_US.UTF-8", "hu", false});
  // Before the command and as --lang=VALUE too.
  const KrtRun before = RunProgram(
      KrtPath(), Args({"--lang=en", "clock", "get", "--host", "127.0.0.1", "--port", "1"}),
      Locale("C"));
  EXPECT_EQ(before.err, kNobodyListens.errEnglish);
  // Only the exact lower-case values pass, and an empty one is refused as well. The complaint is
  // in English even under LANG=C, and comes with exit code 2.
  for (const char* bad : {"de", "", "EN"}) {
    const KrtRun run = RunProgram(KrtPath(), Args({"clock", "get", "--lang", bad}), Locale("C"));
    EXPECT_EQ(run.exitCode, 2) << bad;
    EXPECT_EQ(run.err, "krt: --lang takes hu or en\n") << bad;
  }
  // With --lang as the last word there is no value to take; only the exit code is checked here,
  // not the wording.
  const KrtRun missing = RunProgram(KrtPath(), Args({"clock", "get", "--lang"}), Locale("C"));
  EXPECT_EQ(missing.exitCode, 2);
}

}  // namespace
}  // namespace kalvoro::krt_test
