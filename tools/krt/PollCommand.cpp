// krt poll: a hub engine polls the devices of one line, each through its own client engine, and
// every message a client receives is printed as it comes.

#include <set>
#include <vector>

#include "Command.h"
#include "Output.h"
#include "ToolLink.h"
#include "Values.h"
#include "Voice.h"
#include "link/LinkErrors.h"
#include "protocol/Hex.h"

namespace kalvoro::krt {

namespace {

// Neither "address" nor "periods" has a default here: RunPoll demands the first and takes a
// missing second as running without end.
void AddOptions(QCommandLineParser& parser) {
  AddDeviceOptions(parser, kTalkOptions);
  parser.addOptions({
      {QStringLiteral("address"),
       QStringLiteral("The devices to poll, comma-separated, in the order they are polled. "
                      "Required."),
       QStringLiteral("A[,B...]")},
      {QStringLiteral("interval"),
       QStringLiteral("The polling period: every device is polled once per period. Default "
                      "2000."),
       QStringLiteral("MS"), QStringLiteral("2000")},
      {QStringLiteral("poll-cmd"),
       QStringLiteral("The poll command every device is sent. Default \"c\"."),
       QStringLiteral("TEXT"), QStringLiteral("c")},
      {QStringLiteral("periods"),
       QStringLiteral("Stop after N polling periods. Default: run until SIGINT (Ctrl-C) or "
                      "SIGTERM."),
       QStringLiteral("N")},
  });
}

// Text and hex go out together, because the text shows control bytes in a printable form while the
// hex keeps each byte exact. The JSON object carries the error keys even for a good message, so
// that it can be read the same way as a poll error.
void PrintMessage(const ToolLink& link, int address, const std::string& text) {
  if (link.Json()) {
    PrintLine(JsonObject()
                  .Add("time", TimeStamp())
                  .AddDevice(link.Link().Name(), address)
                  .Add("event", std::string("message"))
                  .Add("text", PrintableText(text))
                  .Add("hex", ToHex(text))
                  .AddError(LinkError(leOK))
                  .Text());
  } else {
    PrintLine(TimeStamp() + " address " + std::to_string(address) + ": " + PrintableText(text) +
              " [" + ToHex(text) + "]");
  }
}

// A poll that stays unanswered is a silent device, as the engine reports it.
void PrintPollError(const ToolLink& link, int address) {
  // Same time, device and error keys as a message object; "event" tells the two apart, and "text"
  // and "hex" are absent because nothing came.
  if (link.Json()) {
    PrintLine(JsonObject()
                  .Add("time", TimeStamp())
                  .AddDevice(link.Link().Name(), address)
                  .Add("event", std::string("poll_error"))
                  .AddError(LinkError(leNoAnswer))
                  .Text());
  } else {
    PrintLine(TimeStamp() + " address " + std::to_string(address) + ": poll error");
  }
}

}  // namespace

int RunPoll(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Polls devices on one line: a hub engine (KRTAddress 0, Pollingolo) with one client\n"
      "engine per address sends each its poll command once per period, in turn. Every message\n"
      "a client receives is printed as \"TIME address A: TEXT [HEX]\" (TEXT as the packet log\n"
      "shows it); a poll that stays unanswered as \"TIME address A: poll error\".\n"
      "Exit codes: 0 every device answered at least once; 2 bad arguments; 4 at least one\n"
      "device never answered; 10 + the link error code when the link cannot be opened or\n"
      "never came up (13 no connection, 21 the serial port does not exist, ...)."));
  AddOptions(parser);
  if (!ParseArguments(parser, QStringLiteral("poll"), arguments)) return kExitOk;
  if (!parser.positionalArguments().isEmpty()) {
    throw UsageError(QStringLiteral("takes no arguments besides its options"));
  }
  // Read before the addresses, because the rule they are checked against depends on the variant.
  const TKRTMode variant = VariantOption(parser, QStringLiteral("variant"));
  RequiredValue(parser, QStringLiteral("address"));
  const std::vector<uint32_t> addresses =
      AddressList(parser.value(QStringLiteral("address")), EngineAddressRule(variant, false),
                  QStringLiteral("--address"));
  // Must be above zero, since it divides the upper limit of the periods below.
  const int interval = PositiveOption(parser, QStringLiteral("interval"));
  const bool endless = !parser.isSet(QStringLiteral("periods"));
  // The upper limit keeps periods times interval within an int. With the default interval of 2000
  // it is 1073741 periods, which make 2147482000 ms, just under INT32_MAX.
  const uint64_t periods =
      endless ? 0 : NumberOption(parser, QStringLiteral("periods"), 1, INT32_MAX / interval);

  ToolLink link(parser, kTalkOptions);
  TKRTComms& hub = link.Engine();
  hub.SetKRTAddress(0);
  hub.SetPollingolo(true);
  hub.SetPollTimerInterval(interval);
  // A KRTW short sender address keeps only 8 bits of the address: find clients by the full one.
  hub.SetFindClientsByKRTWAddr(variant == PMKRTWOnly);

  // Filled by the client callbacks while WatchLine runs and read after it returns. A set is
  // enough, since one message from an address counts as an answer, however many follow.
  std::set<int> answered;
  const std::string pollCmd = parser.value(QStringLiteral("poll-cmd")).toLocal8Bit().toStdString();
  for (uint32_t address : addresses) {
    // Each address gets its own client with the same poll command. The callback captures link and
    // answered by reference, so both must outlive the run of the event loop. The address is noted
    // before the message is printed.
    link.AddClient(static_cast<int>(address),
                   [&](int from, const std::string& text) {
                     answered.insert(from);
                     PrintMessage(link, from, text);
                   })
        .SetPollCmd(pollCmd);
  }
  // The callback's argument is not used: the device concerned is the client the hub names as
  // polled at that moment. When it names none, nothing is printed.
  hub.OnPollError = [&](const void*) {
    if (const TKRTComms* client = hub.PolledClient()) {
      PrintPollError(link, client->KRTAddress());
    }
  };

  // -1 stands for no time limit. Otherwise the run is measured in time, not in polls counted: 5
  // periods of 2000 ms give 10000 ms.
  const int duration = endless ? -1 : static_cast<int>(periods) * interval;
  // A link failure goes first: with the line down, a list of silent devices would say nothing
  // about them.
  if (const int code = link.WatchLine(duration); code != kExitOk) return code;

  // Lists the silent devices in the order they were given: with addresses 3,5,9 and messages from
  // 5 alone it becomes "3,9". Poll errors play no part here, so a device that missed some polls
  // but answered once is not listed.
  std::string silent;
  for (uint32_t address : addresses) {
    if (answered.count(static_cast<int>(address)) == 0) {
      silent += (silent.empty() ? "" : ",") + std::to_string(address);
    }
  }
  if (silent.empty()) return kExitOk;
  Say(link.Link().Name(), "no answer from address " + silent);
  return kExitPollUnanswered;
}

}  // namespace kalvoro::krt
