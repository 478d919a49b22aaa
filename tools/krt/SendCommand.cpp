// krt send: one command to one device through the link engine, with the engine's own meaning of
// the expected answer and the timeout.

#include <cstdio>
#include <optional>

#include "Command.h"
#include "Output.h"
#include "ToolLink.h"
#include "i18n/Language.h"
#include "protocol/Hex.h"

namespace kalvoro::krt {

namespace {

// What the engine hands a command's callback.
struct Outcome {
  // The raw bytes, made printable only in Report.
  std::string answer;
  uint16_t code = 0;
};

void AddOptions(QCommandLineParser& parser) {
  // The command talks to a single device, so it takes the link options of that kind; RunSend must
  // build its ToolLink with the same kind.
  AddLinkOptions(parser, LinkKind::OneDevice);
  parser.addOptions({
      {QStringLiteral("address"),
       QStringLiteral("Device address, 1 or more; 255 reaches every device on the line. "
                      "Required."),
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

// Gives the bytes to send. With --hex the text is decoded from digit pairs, so "4142" means the
// two bytes "AB"; without it the characters themselves are the payload.
std::string Payload(const QCommandLineParser& parser) {
  const QString text = SinglePositional(parser, QStringLiteral("TEXT"));
  if (parser.isSet(QStringLiteral("hex"))) return HexArgument(QStringLiteral("TEXT"), text);
  return text.toLocal8Bit().toStdString();  // the bytes as they were given
}

// With JSON, success and failure both give one object on stdout with the same keys. As plain text,
// a failure goes to stderr, so that stdout carries answers only.
void Report(const ToolLink& link, int address, const Outcome& outcome, bool forget) {
  const bool ok = outcome.code == 0;
  if (link.Json()) {
    JsonObject json;
    json.Add("address", address);
    if (ok) {
      json.Add("answer", PrintableText(outcome.answer)).Add("hex", ToHex(outcome.answer));
    } else {
      // Null rather than an empty string, so that a failure differs from an answer with no bytes
      // in it.
      json.AddNull("answer").AddNull("hex");
    }
    // Both error keys are present on success too, as 0 and an empty text.
    json.Add("error", outcome.code)
        .Add("error_text", ok ? std::string() : TrLinkErrorText(outcome.code));
    PrintLine(json.Text());
  } else if (!ok) {
    std::fprintf(stderr, "krt send: link error %d: %s\n", outcome.code,
                 TrLinkErrorText(outcome.code).c_str());
  } else if (outcome.answer == "CSYAC") {
    // Printed bare, without the hex that follows other answers. This test comes before the one for
    // --forget, so the word would be printed there as well.
    PrintLine(outcome.answer);  // the acknowledgement, as the engine reports it
  } else if (!forget) {
    // With --forget a success prints nothing here, since no answer was waited for.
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
      "Exit codes: 0 done; 2 bad arguments; 3 --listen: the device did not dial in within\n"
      "--wait; 10 + the link error code when the command failed (13 no connection, 15 the\n"
      "device does not answer, 17 wrong answer, 21 the serial port does not exist, ...)."));
  AddOptions(parser);
  if (!ParseArguments(parser, QStringLiteral("send"), arguments)) return kExitOk;
  const bool forget = parser.isSet(QStringLiteral("forget"));
  // These options only shape the wait for an answer, so together with --forget they are refused
  // rather than silently ignored. The message names the first one found in this order.
  for (const char* waiting : {"expect", "timeout", "new-id-on-repeat"}) {
    if (forget && parser.isSet(QString::fromLatin1(waiting))) {
      throw UsageError(QStringLiteral("--forget does not wait: it takes no --%1").arg(waiting));
    }
  }
  // The upper limit makes the cast to int lossless. Zero passes this call and is refused by the
  // next line.
  const auto address = static_cast<int>(NumberOption(parser, QStringLiteral("address"), INT32_MAX));
  if (address == 0) throw UsageError(QStringLiteral("--address must be 1 or more"));
  const std::string expect = parser.value(QStringLiteral("expect")).toLocal8Bit().toStdString();
  // Signed, because the sign chooses the way of waiting and not just its length; without the
  // option it is 0, the same as the stated default.
  const int32_t timeout = parser.isSet(QStringLiteral("timeout"))
                              ? SignedNumberOption(parser, QStringLiteral("timeout"))
                              : 0;
  // Worked out before the link is made, so a bad TEXT or bad hex ends the command with nothing
  // opened or sent.
  const std::string payload = Payload(parser);

  ToolLink link(parser, "send", LinkKind::OneDevice);
  // The engine takes the address of the device it talks to, so it is set before the link is
  // opened.
  link.Engine().SetKRTAddress(address);
  if (const int code = link.OpenForCommand(); code != kExitOk) return code;

  // Empty until the engine reports back, which is how the wait below knows whether the command is
  // over. An error code fills it just as an answer does.
  std::optional<Outcome> outcome;
  const TOnIncoming_tagged done = [&](const std::string& answer, uint16_t code, int32_t) {
    // Stored before Notify, so that the result is in place when the waiting side looks. The
    // callback holds outcome and link by reference, and both live until RunSend returns.
    outcome = Outcome{answer, code};
    link.Notify();
  };
  if (forget) {
    link.Engine().SendAndForget(payload, 0, done, 0);
  } else {
    // The same callback is passed in both places, so whichever one the engine calls, the outcome
    // is filled and the wait can end.
    link.Engine().SendCommand(payload, 0, expect, done, done, 0, timeout,
                              parser.isSet(QStringLiteral("new-id-on-repeat")));
  }
  // The condition is that outcome holds a value, and the lines below rely on it when they
  // dereference outcome without a further test.
  link.RunUntil([&] { return outcome.has_value(); });
  link.Close();  // before the report, so that the verdict is the last line
  Report(link, address, *outcome, forget);
  // Code 0 is success; for other codes LinkErrorExit gives the exit code, so a script can tell
  // failures apart without reading the text.
  return outcome->code == 0 ? kExitOk : LinkErrorExit(outcome->code);
}

}  // namespace kalvoro::krt
