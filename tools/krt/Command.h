#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kalvoro::krt {

// Exit codes shared by every command.
enum ExitCode {
  kExitOk = 0,
  kExitDoesNotFit = 1,      // encode: the data do not fit in a frame
  kExitFleetFlagged = 1,    // fleet: at least one device is flagged
  kExitUsage = 2,           // unknown option, bad number, bad hex, contradicting options
  kExitNoDevice = 3,        // --listen: the device did not dial in within --wait
  kExitPollUnanswered = 4,  // poll: at least one polled device never answered
  kExitCorrected = 5,       // clock sync: the clock was beyond the threshold and was set
  kExitNoClockValue = 6,    // clock get: the device answered without a valid clock value
  kExitLinkErrorBase = 10,  // + the link error code a command failed with
};

// The exit code of a command that failed with a link error: 10 + code, 109 above 99.
int LinkErrorExit(uint16_t code);

// One subcommand: `krt <name> ...` runs run() with the arguments after the name.
struct Command {
  const char* name;
  const char* summary;
  int (*run)(const QStringList& arguments);
};

// A usage mistake; main() prints it as one sentence and exits with kExitUsage.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// An option that takes a value named VALUE, with its default when one is given.
QCommandLineOption ValueOption(const char* name, const char* description, const char* value,
                               const char* defaultValue = nullptr);

// The name of the command that runs, for its messages ("krt NAME: ...").
void SetCommandName(const char* name);
const char* CommandName();

// Parses a command's arguments. Prints the help text and returns false on --help; throws
// UsageError on unknown options or missing option values.
bool ParseArguments(QCommandLineParser& parser, const QString& command,
                    const QStringList& arguments);

// The value of an option that has no default; throws UsageError when it is absent.
QString RequiredValue(const QCommandLineParser& parser, const QString& option);

// The bytes that hex text names; throws UsageError naming the argument when it is not hex.
std::string HexArgument(const QString& what, const QString& text);

// The single positional argument; throws UsageError naming it when there is none or more.
QString SinglePositional(const QCommandLineParser& parser, const QString& name);

}  // namespace kalvoro::krt
