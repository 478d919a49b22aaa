#include <cstdio>
#include <iostream>
#include <iterator>

#include "Command.h"
#include "protocol/Hex.h"
#include "protocol/KRTProtocol.h"

namespace kalvoro::krt {

namespace {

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

// One compact JSON line per piece; the header fields only when the piece decoded.
std::string PieceJson(TKRTProtocol& codec, const std::string& piece) {
  // KRT leaves these two alone; clear them so a KRT piece never shows an earlier KRTW piece's.
  codec.SetEnable_ASYER(false);
  codec.SetHeader_extension({});
  const std::string data = codec.DecodeFrame(piece);
  std::string json =
      "{\"frame\":\"" + ToHex(piece) + "\",\"error\":" + std::to_string(codec.FrameError());
  if (codec.FrameError() == kFrameOk) {
    json += ",\"to\":" + std::to_string(codec.Cimzett()) +
            ",\"from\":" + std::to_string(codec.Felado()) +
            ",\"short_from\":" + std::to_string(codec.Felado_rovid_cim()) +
            ",\"seq\":" + std::to_string(codec.CsomagSorszam()) +
            ",\"info\":" + std::to_string(codec.Info()) +
            ",\"asyer\":" + (codec.Enable_ASYER() ? "true" : "false") + ",\"ext\":\"" +
            ToHex(codec.Header_extension()) + "\",\"data\":\"" + ToHex(data) + "\"";
  }
  return json + "}";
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
  parser.addPositionalArgument(
      QStringLiteral("HEX"),
      QStringLiteral("The received bytes as hex; whitespace is ignored. - reads the hex from "
                     "standard input."));
  if (!ParseArguments(parser, QStringLiteral("decode"), arguments)) {
    return kExitOk;
  }

  TKRTProtocol codec;
  codec.SetKRTMode(ModeByName(RequiredValue(parser, QStringLiteral("mode"))));
  QString hex = SinglePositional(parser, QStringLiteral("HEX"));
  if (hex == QLatin1String("-")) {
    hex = QString::fromStdString(std::string(std::istreambuf_iterator<char>(std::cin), {}));
  }
  std::string buffer = HexArgument(QStringLiteral("HEX"), hex);

  for (std::string piece = codec.ExtractFrame(buffer); !piece.empty();
       piece = codec.ExtractFrame(buffer)) {
    std::printf("%s\n", PieceJson(codec, piece).c_str());
  }
  if (!buffer.empty()) {
    std::printf("{\"rest\":\"%s\"}\n", ToHex(buffer).c_str());
  }
  return kExitOk;
}

}  // namespace kalvoro::krt
