// krt send: one command to one device through the link engine, with the engine's own meaning of
// the expected answer and the timeout.

#include <optional>
#include <vector>

#include "Command.h"
#include "Output.h"
#include "ToolLink.h"
#include "Values.h"
#include "Voice.h"
#include "Wait.h"
#include "protocol/Hex.h"

namespace kalvoro::krt {

namespace {

// What the engine hands a command's callback.
struct Outcome {
  std::string answer;
  uint16_t code = 0;
};

constexpr unsigned kGroups = kTalkOptions | kDialInOptions;

void AddOptions(QCommandLineParser& parser) {
  AddDeviceOptions(parser, kGroups);
  parser.addOptions({
      {QStringLiteral("address"),
       QStringLiteral("Device address: 1..249 (KRT) or 1..2147483647 (KRTW), not 250; 255 "
                      "reaches every device on the line. Required."),
       QStringLiteral("A")},
      {QStringLiteral("expect"),
       QStringLiteral("The answer that completes the command begins with PREFIX. \"\" "
                      "(the default): no answer, the device's acknowledgement completes it; "
                      "\"*\": any answer; \"#\": any answer, taken when the whole wait is over."),
       QStringLiteral("PREFIX")},
      {QStringLiteral("timeout"),
       QStringLiteral("The command's own wait. Positive: ask for an acknowledgement, wait "
                      "--timeout1 for it, then MS for the answer (with --expect \"\", wait MS "
                      "after the acknowledgement and succeed). Negative: no acknowledgement, "
                      "the first answer wait is -MS. 0 (the default): --timeout1."),
       QStringLiteral("MS")},
      {QStringLiteral("new-id-on-repeat"),
       QStringLiteral("A repeated transmission gets a new packet ID.")},
      {QStringLiteral("forget"),
       QStringLiteral("Send without asking for an acknowledgement and without waiting; exit 0 "
                      "once the packet is written. Takes no --expect, --timeout or "
                      "--new-id-on-repeat.")},
      {QStringLiteral("hex"), QStringLiteral("TEXT is hex: two digits per byte.")},
  });
  parser.addPositionalArgument(QStringLiteral("TEXT"),
                               QStringLiteral("The command, the packet's payload, as text."));
}

std::string Payload(const QCommandLineParser& parser) {
  const QString text = SinglePositional(parser, QStringLiteral("TEXT"));
  if (parser.isSet(QStringLiteral("hex"))) return HexArgument(QStringLiteral("TEXT"), text);
  return text.toLocal8Bit().toStdString();  // the bytes as they were given
}

// A payload that cannot fit a frame is refused before the link is opened, in encode's words.
bool Fits(const std::string& payload, TKRTMode variant, int address, const std::string& device) {
  TKRTProtocol codec(1);
  codec.SetKRTMode(variant);
  codec.SetCimzett(static_cast<uint32_t>(address));
  try {
    codec.EncodeFrame(payload);
  } catch (const DataDoNotFit& e) {
    Say(device, e.what());
    return false;
  }
  return true;
}

void Report(const ToolLink& link, int address, const Outcome& outcome, bool forget) {
  const bool ok = outcome.code == 0;
  if (link.Json()) {
    JsonObject json;
    json.Add("time", TimeStamp()).AddDevice(link.Link().Name(), address);
    if (ok) {
      json.Add("answer", PrintableText(outcome.answer)).Add("hex", ToHex(outcome.answer));
    } else {
      json.AddNull("answer").AddNull("hex");
    }
    PrintLine(json.AddError(LinkError(outcome.code)).Text());
  }
  if (!ok) {
    Say(link.DeviceName(address),
        "link error " + std::to_string(outcome.code) + ": " + ErrorText(outcome.code));
    return;
  }
  if (link.Json()) return;
  if (outcome.answer == "CSYAC") {
    PrintLine(outcome.answer);  // the acknowledgement, as the engine reports it
  } else if (!forget) {
    PrintLine(PrintableText(outcome.answer) + " [" + ToHex(outcome.answer) + "]");
  }
}

}  // namespace

int RunSend(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Sends one command to one device through the link engine (SendCommand, or SendAndForget\n"
      "with --forget) and prints the answer: as the packet log shows it, then as hex in\n"
      "brackets; or CSYAC when the device's acknowledgement completed it. On failure it prints\n"
      "the link error code and its text on stderr.\n"
      "Exit codes: 0 done; 1 the payload does not fit in a frame; 2 bad arguments; 3 --listen:\n"
      "the device did not dial in within --wait; 10 + the link error code when the command\n"
      "failed (13 no connection, also when the host name does not resolve; 15 the device does\n"
      "not answer, 17 wrong answer, 21 the serial port does not exist, ...)."));
  AddOptions(parser);
  if (!ParseArguments(parser, QStringLiteral("send"), arguments)) return kExitOk;
  const bool forget = parser.isSet(QStringLiteral("forget"));
  for (const char* waiting : {"expect", "timeout", "new-id-on-repeat"}) {
    if (forget && parser.isSet(QString::fromLatin1(waiting))) {
      throw UsageError(QStringLiteral("--forget does not wait: it takes no --%1").arg(waiting));
    }
  }
  const TKRTMode variant = VariantOption(parser, QStringLiteral("variant"));
  RequiredValue(parser, QStringLiteral("address"));
  const std::vector<uint32_t> addresses =
      AddressList(parser.value(QStringLiteral("address")), EngineAddressRule(variant, true),
                  QStringLiteral("--address"));
  if (addresses.size() != 1) throw UsageError(QStringLiteral("--address takes one address"));
  const auto address = static_cast<int>(addresses.front());
  const std::string expect = parser.value(QStringLiteral("expect")).toLocal8Bit().toStdString();
  const int32_t timeout = parser.isSet(QStringLiteral("timeout"))
                              ? SignedNumberOption(parser, QStringLiteral("timeout"))
                              : 0;
  const std::string payload = Payload(parser);

  ToolLink link(parser, kGroups);
  if (!Fits(payload, variant, address, link.DeviceName(address))) return kExitDoesNotFit;
  link.Engine().SetKRTAddress(address);
  if (const int code = link.OpenForCommand(); code != kExitOk) return code;

  std::optional<Outcome> outcome;
  const TOnIncoming_tagged done = [&](const std::string& answer, uint16_t code, int32_t) {
    outcome = Outcome{answer, code};
  };
  if (forget) {
    link.Engine().SendAndForget(payload, 0, done, 0);
  } else {
    link.Engine().SendCommand(payload, 0, expect, done, done, 0, timeout,
                              parser.isSet(QStringLiteral("new-id-on-repeat")));
  }
  RunUntil([&] { return outcome.has_value(); });
  link.Close();  // before the report, so that the verdict is the last line
  Report(link, address, *outcome, forget);
  return outcome->code == 0 ? kExitOk : LinkErrorExit(outcome->code);
}

}  // namespace kalvoro::krt
