/*
 * Runs krt decode: turns hex from the argument or standard input into bytes and prints the report
 * that DecodeReport makes of them for the chosen mode. Bad arguments leave as UsageError from the
 * helpers before any report is printed.
 */
#include <cstdio>
#include <iostream>
#include <iterator>

#include "Command.h"
#include "DecodeReport.h"

namespace kalvoro::krt {

namespace {

// Names must match exactly, in lower case; an empty or unknown one throws.
TKRTMode ModeByName(const QString& name) {
  if (name == QLatin1String("krt")) {
    return PMKRTOnly;
  }
  if (name == QLatin1String("krtw")) {
    return PMKRTWOnly;
  }
  if (name == QLatin1String("both-krt")) {
    return PMDecodeBothEncodeKRT;
  }
  if (name == QLatin1String("both-krtw")) {
    return PMDecodeBothEncodeKRTW;
  }
  throw UsageError(
      QStringLiteral("--mode must be krt, krtw, both-krt or both-krtw, not '%1'").arg(name));
}

}  // namespace

int RunDecode(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Treats the input as a receive buffer: cuts out every frame and prints one JSON line per\n"
      "piece, {\"frame\",\"error\"} and, when error is 0, \"to\",\"from\",\"short_from\",\"seq\",\n"
      "\"info\",\"asyer\",\"ext\",\"data\". Bytes left after the last piece follow as "
      "{\"rest\":\"<hex>\"}.\n"
      "Error codes: 0 OK, 1 bad checksum, 2 frame longer than 1024 bytes, 3 missing start or\n"
      "end marker, 4 address out of range, 5 length fields disagree, 6 frame too short.\n"
      "Exit codes: 0 decoded (whatever the pieces held), 2 bad arguments."));
  parser.addOption({QStringLiteral("mode"),
                    QStringLiteral("Accepted variants: krt, krtw, both-krt or both-krtw (the "
                                   "last two try KRT first, then KRTW). Required."),
                    QStringLiteral("krt|krtw|both-krt|both-krtw")});
  // This only feeds the help text. Qt does not enforce the number of positional arguments, which
  // is why SinglePositional is called below.
  parser.addPositionalArgument(
      QStringLiteral("HEX"),
      QStringLiteral("The received bytes as hex; whitespace is ignored. - reads the hex from "
                     "standard input."));
  if (!ParseArguments(parser, QStringLiteral("decode"), arguments)) {
    return kExitOk;
  }

  // The mode is checked before any input is read, so a wrong one fails at once instead of waiting
  // for standard input to end.
  const TKRTMode mode = ModeByName(RequiredValue(parser, QStringLiteral("mode")));
  QString hex = SinglePositional(parser, QStringLiteral("HEX"));
  // Qt counts a lone dash as a positional argument, so it arrives here like any hex text.
  if (hex == QLatin1String("-")) {
    // Reads up to end of file and keeps whitespace, so a trailing newline reaches HexArgument too.
    hex = QString::fromStdString(std::string(std::istreambuf_iterator<char>(std::cin), {}));
  }
  std::fputs(DecodeReport(mode, HexArgument(QStringLiteral("HEX"), hex)).c_str(), stdout);
  return kExitOk;
}

}  // namespace kalvoro::krt
