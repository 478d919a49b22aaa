// krt: the command-line tool of the KRT link. `krt COMMAND --help` explains each command.

#include <QCoreApplication>
#include <cstdio>

#include "Command.h"
#include "i18n/Language.h"
#include "platform/qt/LoopStallProbe.h"

namespace kalvoro::krt {

// Each Run function takes the arguments after the command's name and returns the exit code of the
// process; a wrong option may leave it as a UsageError, which main turns into kExitUsage.
int RunEncode(const QStringList& arguments);
int RunDecode(const QStringList& arguments);
int RunClock(const QStringList& arguments);
int RunDevsim(const QStringList& arguments);
int RunPorts(const QStringList& arguments);
int RunSend(const QStringList& arguments);
int RunPoll(const QStringList& arguments);
int RunLines(const QStringList& arguments);
int RunServe(const QStringList& arguments);
int RunFleet(const QStringList& arguments);

namespace {

// Adding a command: its file, its declaration above and one row here.
constexpr Command kCommands[] = {
    {"encode", "Build one KRT or KRTW frame and print it as hex.", RunEncode},
    {"decode", "Cut a receive buffer (hex) into frames and decode each to JSON.", RunDecode},
    {"clock", "Read (get), set (set) or correct (sync) devices' clocks over TCP/IP or serial.",
     RunClock},
    {"devsim", "Run simulated devices on a TCP port or a pseudo-terminal.", RunDevsim},
    {"ports", "List the serial ports and the COM numbers the settings map them to.", RunPorts},
    {"send", "Send one command to a device and print its answer.", RunSend},
    {"poll", "Poll the devices of one line and print what each sends.", RunPoll},
    {"lines", "Print the readings of VDN devices that write text lines.", RunLines},
    {"serve", "Keep the clocks of the devices that dial in right, as a service.", RunServe},
    {"fleet", "Tell how the fleet's clocks stand, from the history serve and clock keep.",
     RunFleet},
};

// The caller picks the stream: stdout for help that was asked for, stderr when the command is
// missing. The list comes from kCommands, so a new row shows up here by itself.
void PrintUsage(FILE* out) {
  std::fputs("Usage: krt COMMAND [options] [arguments]\n\nCommands:\n", out);
  for (const Command& command : kCommands) {
    std::fprintf(out, "  %-8s %s\n", command.name, command.summary);
  }
  std::fputs(
      "\nRun 'krt COMMAND --help' for the options of a command and the exit codes it uses.\n"
      "\n"
      "Options:\n"
      "  --lang hu|en  Anywhere among a command's options: the language of the sentences\n"
      "                that report a device's failure and of JSON's error_text. By default\n"
      "                English when the locale's first language is English (LANGUAGE,\n"
      "                LC_ALL, LC_MESSAGES, LANG), else Hungarian.\n"
      "  -h, --help    Show this help.\n"
      "  --version     Show the version.\n"
      "\n"
      "Exit codes:\n"
      "  0      Success; clock sync: every clock was within the threshold.\n"
      "  1      encode: the data do not fit in a frame.\n"
      "  2      Bad arguments: an unknown option, a bad number or hex, options that\n"
      "         contradict each other. Nothing was sent.\n"
      "  3      --listen: no device with that address dialled in before --wait ran out.\n"
      "  4      poll: at least one polled device never answered.\n"
      "  5      clock sync: a clock was corrected.\n"
      "  6      clock get: the device answered, but with no valid clock value.\n"
      "  10+E   The command failed with link error E: 13 no connection, 15 the device\n"
      "         does not answer, 21 the serial port does not exist, ...; 109 for link\n"
      "         errors above 99.\n",
      out);
}

// Takes --lang VALUE or --lang=VALUE out of the arguments (up to a "--" that ends the options)
// and sets language from it. False when its value is not a language of the program.
bool TakeLanguage(QStringList& arguments, Language& language) {
  const QString option = QStringLiteral("--lang");
  // The size is read anew each round because the list shrinks. A --lang after "--" is left in
  // place for the command.
  for (qsizetype i = 0; i < arguments.size() && arguments[i] != QLatin1String("--"); ++i) {
    QString value;
    if (arguments[i] == option) {
      if (i + 1 == arguments.size()) return false;
      value = arguments.takeAt(i + 1);
    } else if (arguments[i].startsWith(option + QLatin1Char('='))) {
      value = arguments[i].mid(option.size() + 1);
    } else {
      continue;
    }
    // The value of a separate --lang is already out, so only the option is left to remove.
    // Stepping i back keeps the loop from skipping what follows: with poll --lang en --json, i is
    // 1, en and --lang go, i returns to 0 and the next round looks at --json, now at position 1.
    arguments.removeAt(i--);
    const std::optional<Language> named = LanguageNamed(value);
    if (!named) return false;
    // The loop goes on, so the last of several --lang options decides, and one bad value among
    // them fails the whole call.
    language = *named;
  }
  return true;
}

// Names match exactly, case included. The pointer is into the static table and stays valid for the
// whole run; nullptr means no such command.
const Command* FindCommand(const QString& name) {
  for (const Command& command : kCommands) {
    if (name == QLatin1String(command.name)) {
      return &command;
    }
  }
  return nullptr;
}

}  // namespace

}  // namespace kalvoro::krt

int main(int argc, char** argv) {
  using namespace kalvoro::krt;
  // Created first because QCoreApplication::arguments() and the event loop that waits run on need
  // it.
  QCoreApplication app(argc, argv);
  QStringList arguments = QCoreApplication::arguments().mid(1);
  kalvoro::Language language = kalvoro::SystemLanguage();
  // Done before the command is looked up, so krt --lang en poll finds poll in front, and the
  // command does not meet the option among its arguments.
  if (!TakeLanguage(arguments, language)) {
    std::fputs("krt: --lang takes hu or en\n", stderr);
    return kExitUsage;
  }
  kalvoro::UseLanguage(language);
  if (arguments.isEmpty()) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  // Only the first argument is tested: krt poll --help goes on to the command.
  if (arguments.front() == QLatin1String("--help") || arguments.front() == QLatin1String("-h")) {
    PrintUsage(stdout);
    return kExitOk;
  }
  if (arguments.front() == QLatin1String("--version")) {
    std::puts("krt (Kalvoro) " KALVORO_VERSION);
    return kExitOk;
  }
  const Command* command = FindCommand(arguments.front());
  if (command == nullptr) {
    std::fprintf(stderr, "krt: unknown command '%s'; 'krt --help' lists the commands\n",
                 arguments.front().toLocal8Bit().constData());
    return kExitUsage;
  }
  // Say puts this name at the start of its lines, so it is set before the command runs.
  SetCommandName(command->name);
  // KALVORO_LOOP_STALLS=1: how long the event loop went without a pass, said at the end.
  const auto probe = kalvoro::LoopStallProbe::FromEnvironment();
  // Keeps this value when run() throws UsageError, since the assignment is then not reached.
  int code = kExitUsage;
  try {
    code = command->run(arguments.mid(1));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "krt %s: %s\n", command->name, e.what());
  }
  // Also reached after a UsageError, so the report is printed in both cases.
  if (probe) std::fprintf(stderr, "krt %s: %s\n", command->name, probe->Report().c_str());
  return code;
}
