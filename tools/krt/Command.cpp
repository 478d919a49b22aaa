#include "Command.h"

#include <cstdio>
#include <optional>

#include "protocol/Hex.h"

namespace kalvoro::krt {

namespace {

const char* gCommandName = "";

}  // namespace

void SetCommandName(const char* name) {
  gCommandName = name;
}

const char* CommandName() {
  return gCommandName;
}

QCommandLineOption ValueOption(const char* name, const char* description, const char* value,
                               const char* defaultValue) {
  QCommandLineOption option(QString::fromLatin1(name), QString::fromUtf8(description),
                            QString::fromLatin1(value));
  if (defaultValue != nullptr) option.setDefaultValue(QString::fromLatin1(defaultValue));
  return option;
}

bool ParseArguments(QCommandLineParser& parser, const QString& command,
                    const QStringList& arguments) {
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help."));
  parser.addOption(help);
  if (!parser.parse(QStringList{QStringLiteral("krt")} + arguments)) {
    // Qt names an unknown option without its dashes; name it as it was written.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
      const QString& name = unknown.front();
      throw UsageError(
          QStringLiteral("unknown option '%1%2'; 'krt %3 --help' lists the options")
              .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name, command));
    }
    throw UsageError(parser.errorText());
  }
  if (!parser.isSet(help)) {
    return true;
  }
  // Qt names the program by its path in the usage line; name the command instead.
  QString text = parser.helpText();
  text.replace(0, text.indexOf(QStringLiteral("[options]")),
               QStringLiteral("Usage: krt %1 ").arg(command));
  std::fputs(text.toLocal8Bit().constData(), stdout);
  return false;
}

QString RequiredValue(const QCommandLineParser& parser, const QString& option) {
  if (!parser.isSet(option)) {
    throw UsageError(QStringLiteral("--%1 is required").arg(option));
  }
  return parser.value(option);
}

int LinkErrorExit(uint16_t code) {
  return kExitLinkErrorBase + (code > 99 ? 99 : code);
}

std::string HexArgument(const QString& what, const QString& text) {
  const std::optional<std::string> bytes = FromHex(text.toStdString());
  if (!bytes) {
    throw UsageError(
        QStringLiteral("%1 is not hex: it needs an even number of the digits 0-9, a-f").arg(what));
  }
  return *bytes;
}

QString SinglePositional(const QCommandLineParser& parser, const QString& name) {
  const QStringList positional = parser.positionalArguments();
  if (positional.size() != 1) {
    throw UsageError(
        QStringLiteral("expects exactly one %1 argument, got %2").arg(name).arg(positional.size()));
  }
  return positional.front();
}

}  // namespace kalvoro::krt
