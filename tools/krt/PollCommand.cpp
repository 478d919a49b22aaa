// krt poll: a hub engine polls the devices of one line, each through its own client engine, and
// every message a client receives is printed as it comes.

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "Command.h"
#include "Output.h"
#include "ToolLink.h"
#include "protocol/Hex.h"

namespace kalvoro::krt {

namespace {

void AddOptions(QCommandLineParser& parser) {
  AddLinkOptions(parser, LinkKind::Line);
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

void PrintMessage(bool json, int address, const std::string& text) {
  if (json) {
    PrintLine(JsonObject()
                  .Add("time", TimeStampJson())
                  .Add("address", address)
                  .Add("event", std::string("message"))
                  .Add("text", PrintableText(text))
                  .Add("hex", ToHex(text))
                  .Text());
  } else {
    PrintLine(TimeOfDay() + " address " + std::to_string(address) + ": " + PrintableText(text) +
              " [" + ToHex(text) + "]");
  }
}

void PrintPollError(bool json, int address) {
  if (json) {
    PrintLine(JsonObject()
                  .Add("time", TimeStampJson())
                  .Add("address", address)
                  .Add("event", std::string("poll_error"))
                  .Text());
  } else {
    PrintLine(TimeOfDay() + " address " + std::to_string(address) + ": poll error");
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
      "device never answered; 10 + the link error code when the port cannot be opened."));
  AddOptions(parser);
  if (!ParseArguments(parser, QStringLiteral("poll"), arguments)) return kExitOk;
  if (!parser.positionalArguments().isEmpty()) {
    throw UsageError(QStringLiteral("takes no arguments besides its options"));
  }
  const TKRTMode variant = VariantOption(parser, QStringLiteral("variant"));
  RequiredValue(parser, QStringLiteral("address"));
  const std::vector<uint32_t> addresses =
      AddressListOption(parser, QStringLiteral("address"), variant == PMKRTOnly ? 254 : UINT32_MAX);
  const auto interval =
      static_cast<int>(NumberOption(parser, QStringLiteral("interval"), INT32_MAX));
  const bool endless = !parser.isSet(QStringLiteral("periods"));
  const uint64_t periods =
      endless ? 0
              : NumberOption(parser, QStringLiteral("periods"), INT32_MAX / std::max(interval, 1));
  if (interval == 0 || (!endless && periods == 0)) {
    throw UsageError(QStringLiteral("--interval and --periods must be at least 1"));
  }

  ToolLink link(parser, "poll", LinkKind::Line);
  TKRTComms& hub = link.Engine();
  hub.SetKRTAddress(0);
  hub.SetPollingolo(true);
  hub.SetPollTimerInterval(interval);
  // A KRTW short sender address keeps only 8 bits of the address: find clients by the full one.
  hub.SetFindClientsByKRTWAddr(variant == PMKRTWOnly);

  std::set<int> answered;
  const std::string pollCmd = parser.value(QStringLiteral("poll-cmd")).toLocal8Bit().toStdString();
  for (uint32_t address : addresses) {
    link.AddClient(static_cast<int>(address),
                   [&](int from, const std::string& text) {
                     answered.insert(from);
                     PrintMessage(link.Json(), from, text);
                   })
        .SetPollCmd(pollCmd);
  }
  hub.OnPollError = [&](const void*) {
    if (const TKRTComms* client = hub.PolledClient()) {
      PrintPollError(link.Json(), client->KRTAddress());
    }
  };

  const int duration = endless ? -1 : static_cast<int>(periods) * interval;
  if (const int code = link.WatchLine(duration); code != kExitOk) return code;

  std::string silent;
  for (uint32_t address : addresses) {
    if (answered.count(static_cast<int>(address)) == 0) {
      silent += (silent.empty() ? "" : ",") + std::to_string(address);
    }
  }
  if (silent.empty()) return kExitOk;
  std::fprintf(stderr, "krt poll: no answer from %s%s\n", silent.c_str(),
               link.WasConnected() ? "" : " (the link never came up)");
  return kExitPollUnanswered;
}

}  // namespace kalvoro::krt
