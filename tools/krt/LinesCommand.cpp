// krt lines: the readings of VDN devices, whose text lines the engine's line mode turns into
// "AITGD" messages, printed with the address each came from.

#include <cstdint>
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

// Every address a line can name: the eight channels give 1 to 8, the addressed format the
// number its two characters after "*" make (0 when they make none, -9 to 99).
constexpr int kLowestLineAddress = -9;
constexpr int kHighestLineAddress = 99;
constexpr char kReadingsPrefix[] = "AITGD";
constexpr int kMsPerSecond = 1000;

// The 16-bit values after the prefix, low byte first.
std::vector<int64_t> Values(const std::string& text) {
  std::vector<int64_t> values;
  for (size_t i = sizeof kReadingsPrefix - 1; i + 1 < text.size(); i += 2) {
    const auto low = static_cast<uint8_t>(text[i]);
    const auto high = static_cast<uint8_t>(text[i + 1]);
    values.push_back(static_cast<int16_t>(static_cast<uint16_t>(low | high << 8)));
  }
  return values;
}

void PrintReadings(const ToolLink& link, int address, const std::string& text) {
  const std::vector<int64_t> values = Values(text);
  std::vector<std::string> hex;
  for (size_t i = 0; i < values.size(); ++i) {
    hex.push_back(ToHex(text.substr(sizeof kReadingsPrefix - 1 + 2 * i, 2)));
  }
  if (link.Json()) {
    PrintLine(JsonObject()
                  .Add("time", TimeStamp())
                  .AddDevice(link.Link().Name(), address)
                  .Add("values", values)
                  .Add("hex", hex)
                  .AddError(LinkError(leOK))
                  .Text());
    return;
  }
  std::string line = TimeStamp() + " address " + std::to_string(address) + ":";
  for (size_t i = 0; i < values.size(); ++i) {
    line += " " + std::to_string(values[i]) + " [" + hex[i] + "]";
  }
  PrintLine(line);
}

}  // namespace

int RunLines(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Reads the text lines of VDN devices through the engine's line mode (VDN_to_KRT) and\n"
      "prints each reading message as \"TIME address A: V [HEX] ...\": the 16-bit values,\n"
      "signed, each with its two bytes as they came (low byte first). Eight-channel lines\n"
      "(\"*T0=+021.50C T1=...\") give one message per channel, in hundredths, channel n from\n"
      "address n + 1; addressed lines (\"*05=12.5\") give one message with all their values,\n"
      "scaled by their decimals and without signs, from the address after \"*\".\n"
      "Exit codes: 0 done; 2 bad arguments; 10 + the link error code when the link cannot be\n"
      "opened or never came up (13 no connection, 21 the serial port does not exist, ...)."));
  AddDeviceOptions(parser, kTalkOptions);
  parser.addOption({QStringLiteral("seconds"),
                    QStringLiteral("Stop after S seconds. Default: run until SIGINT (Ctrl-C) or "
                                   "SIGTERM."),
                    QStringLiteral("S")});
  if (!ParseArguments(parser, QStringLiteral("lines"), arguments)) return kExitOk;
  if (!parser.positionalArguments().isEmpty()) {
    throw UsageError(QStringLiteral("takes no arguments besides its options"));
  }
  const bool endless = !parser.isSet(QStringLiteral("seconds"));
  const auto seconds = static_cast<int>(
      endless ? 0 : NumberOption(parser, QStringLiteral("seconds"), 0, INT32_MAX / kMsPerSecond));

  ToolLink link(parser, kTalkOptions);
  TKRTComms& hub = link.Engine();
  hub.SetKRTAddress(0);
  hub.SetVDN_to_KRT(true);
  // Readings carry no short sender address: the hub finds its client by the full one.
  hub.SetFindClientsByKRTWAddr(true);
  // The engine hands a message to the client engine of its address: one for each address.
  for (int address = kLowestLineAddress; address <= kHighestLineAddress; ++address) {
    link.AddClient(address,
                   [&](int from, const std::string& text) { PrintReadings(link, from, text); });
  }

  return link.WatchLine(endless ? -1 : seconds * kMsPerSecond);
}

}  // namespace kalvoro::krt
