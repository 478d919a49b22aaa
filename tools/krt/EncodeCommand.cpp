/*
 * Turns the command line of the encode command into one KRT or KRTW frame and prints it as hex.
 * The option values go through range-checked readers straight into the setters of one
 * TKRTProtocol, and EncodeFrame then builds the frame from that state plus the data bytes. The
 * setters therefore all have to run before EncodeFrame. Only data too long for a frame is handled
 * here; other exceptions pass to the caller.
 */
#include <cstdio>

#include "Command.h"
#include "Values.h"
#include "Voice.h"
#include "protocol/Hex.h"
#include "protocol/KRTProtocol.h"

namespace kalvoro::krt {

int RunEncode(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Builds one KRT or KRTW frame from the data and the header fields and prints it as\n"
      "lowercase hex. Options a variant does not carry (--short-from, --asyer, --ext in KRT)\n"
      "are accepted and have no effect there; KRT sends the low 8 bits of the addresses.\n"
      "Exit codes: 0 printed, 1 the data do not fit in a frame, 2 bad arguments."));
  parser.addOptions({
      {QStringLiteral("variant"), QStringLiteral("Frame variant: krt or krtw. Required."),
       QStringLiteral("krt|krtw")},
      {QStringLiteral("to"), QStringLiteral("Addressee, 0..4294967295 (255 broadcasts). Required."),
       QStringLiteral("N")},
      {QStringLiteral("seq"),
       QStringLiteral("Sequence number, 0..255. Required. Above 250 is sent as 1; KRT sends 0 as a "
                      "random 1..250, KRTW sends 0 as 0."),
       QStringLiteral("N")},
      {QStringLiteral("from"), QStringLiteral("Sender address, 0..4294967295. Default 250."),
       QStringLiteral("N"), QStringLiteral("250")},
      {QStringLiteral("short-from"),
       QStringLiteral("Short sender address (KRTW only), 0..255. Default 250."),
       QStringLiteral("N"), QStringLiteral("250")},
      {QStringLiteral("info"),
       QStringLiteral("Packet kind, 0..7. Default 0. 0 no acknowledgement requested, 1 "
                      "acknowledgement requested, 2 positive, 3 negative acknowledgement, 4 "
                      "repeated packet; KRT carries the low 2 bits."),
       QStringLiteral("N"), QStringLiteral("0")},
      {QStringLiteral("asyer"), QStringLiteral("Set the ASYER flag (KRTW only).")},
      {QStringLiteral("ext"),
       QStringLiteral("Header extension as hex (KRTW only), at most 255 bytes. Default empty."),
       QStringLiteral("HEX")},
  });
  parser.addPositionalArgument(
      QStringLiteral("DATAHEX"),
      QStringLiteral("The data as hex; whitespace is ignored, \"\" is empty data."));
  // A false return leaves nothing more to do and counts as success; usage errors travel as
  // exceptions instead.
  if (!ParseArguments(parser, QStringLiteral("encode"), arguments)) {
    return kExitOk;
  }

  TKRTProtocol codec;
  // Called for its check alone: the result is dropped, and VariantOption reads the value again on
  // the next line.
  RequiredValue(parser, QStringLiteral("variant"));
  codec.SetKRTMode(VariantOption(parser, QStringLiteral("variant")));
  // The bounds given to NumberOption here and below are those of the target types, so the
  // narrowing casts lose nothing: 0..255 for uint8_t, 0..UINT32_MAX for uint32_t.
  codec.SetCimzett(
      static_cast<uint32_t>(NumberOption(parser, QStringLiteral("to"), 0, UINT32_MAX)));
  codec.SetCsomagSorszam(static_cast<uint8_t>(NumberOption(parser, QStringLiteral("seq"), 0, 255)));
  codec.SetFelado(
      static_cast<uint32_t>(NumberOption(parser, QStringLiteral("from"), 0, UINT32_MAX)));
  codec.SetFelado_rovid_cim(
      static_cast<uint8_t>(NumberOption(parser, QStringLiteral("short-from"), 0, 255)));
  codec.SetInfo(static_cast<TInfo>(NumberOption(parser, QStringLiteral("info"), 0, 7)));
  codec.SetEnable_ASYER(parser.isSet(QStringLiteral("asyer")));
  codec.SetHeader_extension(
      HexArgument(QStringLiteral("--ext"), parser.value(QStringLiteral("ext"))));
  const std::string data =
      HexArgument(QStringLiteral("DATAHEX"), SinglePositional(parser, QStringLiteral("DATAHEX")));

  // Declared outside the try block so that it outlives it; on DataDoNotFit nothing is printed as a
  // frame.
  std::string frame;
  try {
    frame = codec.EncodeFrame(data);
  } catch (const DataDoNotFit& e) {
    Say("", e.what());
    return kExitDoesNotFit;
  }
  // The frame is raw bytes and may hold zeros, which %s would stop at, so it is turned into hex
  // first.
  std::printf("%s\n", ToHex(frame).c_str());
  return kExitOk;
}

}  // namespace kalvoro::krt
