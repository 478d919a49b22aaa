/*
 * Reads and checks command-line values for the krt commands, turning every mistake it finds into a
 * UsageError that main can print. A command adds its options, calls ParseArguments, and only then
 * uses the readers, which look up values in the parsed QCommandLineParser. The number readers
 * share Digits for strict decimal parsing and add their own range and message. Apart from the
 * parser passed in, the functions share no state.
 */
#include "Command.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "AddressRanges.h"
#include "HostPort.h"
#include "protocol/Hex.h"

namespace kalvoro::krt {

std::optional<qulonglong> Digits(const QString& text) {
  // Qt's conversion alone would accept a plus sign and surrounding spaces, so each character is
  // checked too: "+5" and " 5" are refused, while "010" is read as 10. Values too large for 64
  // bits clear ok.
  const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
  });
  bool ok = false;
  const qulonglong value = text.toULongLong(&ok, 10);
  if (!digits || !ok) return std::nullopt;
  return value;
}

QCommandLineOption ValueOption(const char* name, const char* description, const char* value,
                               const char* defaultValue) {
  QCommandLineOption option(QString::fromLatin1(name), QString::fromUtf8(description),
                            QString::fromLatin1(value));
  // With a default, value() returns it when the option is absent, but isSet() still answers false.
  if (defaultValue != nullptr) option.setDefaultValue(QString::fromLatin1(defaultValue));
  return option;
}

// Only variant carries a real default. The timeouts merely mention theirs in the description, so
// their value() is empty when they are absent, and NumberOption would then call them required.
QList<QCommandLineOption> FrameAndWaitOptions() {
  return {
      ValueOption("variant", "Frame variant: krt or krtw. Default krt.", "krt|krtw", "krt"),
      ValueOption("timeout1", "Answer wait after the first transmission. Default 110.", "MS"),
      ValueOption("timeout2", "Answer wait after the second transmission. Default 160.", "MS"),
      ValueOption("timeout3",
                  "Answer wait after every later transmission, and how long a command waits "
                  "for a link that is down. Default 230.",
                  "MS"),
  };
}

bool ParseArguments(QCommandLineParser& parser, const QString& command,
                    const QStringList& arguments) {
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help."));
  parser.addOption(help);
  // Qt takes the first list entry as the program name and skips it; without "krt" in front, the
  // first real argument would be lost.
  if (!parser.parse(QStringList{QStringLiteral("krt")} + arguments)) {
    throw UsageError(parser.errorText());
  }
  // Checked before the command asks for its required options, so --help works without them. An
  // unknown option next to --help still throws above.
  if (!parser.isSet(help)) {
    return true;
  }
  // Qt names the program by its path in the usage line; name the command instead.
  QString text = parser.helpText();
  // Everything before "[options]" goes: "Usage: /usr/bin/krt [options] HEX" becomes "Usage: krt
  // decode [options] HEX".
  text.replace(0, text.indexOf(QStringLiteral("[options]")),
               QStringLiteral("Usage: krt %1 ").arg(command));
  std::fputs(text.toLocal8Bit().constData(), stdout);
  return false;
}

// Checks presence only: an option given with an empty value passes, and the caller has to judge
// the text.
QString RequiredValue(const QCommandLineParser& parser, const QString& option) {
  if (!parser.isSet(option)) {
    throw UsageError(QStringLiteral("--%1 is required").arg(option));
  }
  return parser.value(option);
}

uint64_t NumberOption(const QCommandLineParser& parser, const QString& option, uint64_t max) {
  const QString text = parser.value(option);  // the default when not given
  // An explicitly empty value gets past this test and is refused by Digits below, with the range
  // message.
  if (text.isEmpty() && !parser.isSet(option)) {
    throw UsageError(QStringLiteral("--%1 is required").arg(option));
  }
  const std::optional<qulonglong> value = Digits(text);
  if (!value || *value > max) {
    throw UsageError(QStringLiteral("--%1 must be a whole number from 0 to %2, not '%3'")
                         .arg(option)
                         .arg(max)
                         .arg(text));
  }
  return *value;
}

int LinkErrorExit(uint16_t code) {
  // POSIX passes on only the low 8 bits of an exit status: without the cap, link error 300 would
  // give 310 and be seen as 54.
  return kExitLinkErrorBase + (code > 99 ? 99 : code);
}

TKRTMode VariantOption(const QCommandLineParser& parser, const QString& option) {
  const QString variant = parser.value(option);
  if (variant == QLatin1String("krt")) return PMKRTOnly;
  if (variant == QLatin1String("krtw")) return PMKRTWOnly;
  throw UsageError(QStringLiteral("--%1 must be krt or krtw, not '%2'").arg(option, variant));
}

std::pair<std::string, int> HostPortOption(const QCommandLineParser& parser, const QString& option,
                                           int minPort) {
  const QString text = parser.value(option);
  // minPort goes into both the check and the message, so the two agree on the lower bound.
  std::optional<HostPort> hostPort = ParseHostPort(text.toStdString(), minPort);
  if (!hostPort) {
    throw UsageError(QStringLiteral("--%1 must be [HOST:]PORT with PORT %2..65535, not '%3'")
                         .arg(option)
                         .arg(minPort)
                         .arg(text));
  }
  return {std::move(hostPort->host), hostPort->port};
}

int32_t SignedNumberOption(const QCommandLineParser& parser, const QString& option) {
  const QString text = parser.value(option);
  const bool negative = text.startsWith(QLatin1Char('-'));
  // Takes off one minus sign at most, so "--5" fails in Digits. The limit is the same on both
  // sides, which leaves -2147483648 out.
  const std::optional<qulonglong> magnitude = Digits(negative ? text.mid(1) : text);
  if (!magnitude || *magnitude > INT32_MAX) {
    throw UsageError(QStringLiteral("--%1 must be a whole number from -%2 to %2, not '%3'")
                         .arg(option)
                         .arg(INT32_MAX)
                         .arg(text));
  }
  // Both arms meet as an unsigned 64-bit value: -5 passes through 2^64 - 5, and narrowing to 32
  // bits gives -5 again.
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(*magnitude) : *magnitude);
}

// Every address becomes a record of its own: a range is kept to a size that fits in memory.
constexpr qulonglong kMaxRange = 100000;

std::vector<uint32_t> AddressListOption(const QCommandLineParser& parser, const QString& option,
                                        uint32_t max) {
  std::vector<uint32_t> addresses;
  const AddressRanges ranges(parser, option, max);
  for (const AddressRange& range : ranges.Ranges()) {
    // The difference is one less than the count: 1 to 100000 passes with 99999, 0 to 100000 is
    // refused. The limit holds for each range, not for the whole list.
    if (range.last - range.first >= kMaxRange) {
      throw UsageError(
          QStringLiteral("--%1: a range holds at most %2 addresses").arg(option).arg(kMaxRange));
    }
    // A range passes over the computer's address and the broadcast.
    for (uint64_t address = range.first; address <= range.last; ++address) {
      // The counter has 64 bits so that it can step past 4294967295; a 32-bit one would wrap to 0
      // and never end the loop.
      if (UsableAddress(address)) addresses.push_back(static_cast<uint32_t>(address));
    }
  }
  return addresses;
}

std::string HexArgument(const QString& what, const QString& text) {
  const std::optional<std::string> bytes = FromHex(text.toStdString());
  // Only a missing result is a mistake; an empty byte string would be returned as it is.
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
