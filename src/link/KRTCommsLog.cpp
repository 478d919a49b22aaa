// Packet log lines: fixed columns so that a log file can be read down its columns.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "link/KRTComms.h"
#include "log/LogMemo.h"
#include "log/Naplo.h"
#include "log/Printable.h"
#include "protocol/DateTime.h"

namespace kalvoro {

namespace {

// A negative return from snprintf, which signals a formatting error, gives an empty string.
std::string Format(const char* fmt, auto... args) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  return std::string(buf, static_cast<size_t>(n < 0 ? 0 : n));
}

// Addresses below 256 in decimal, others (and -1) as their 32-bit hexadecimal value.
std::string AddressColumn(int64_t address) {
  // The cast keeps the low 32 bits: 255 prints as "     255", 256 as "00000100" and -1 as
  // "FFFFFFFF". Both forms fill the eight characters that blank8 stands in for.
  const auto u = static_cast<uint32_t>(address);
  return u < 256 ? Format("%8u", u) : Format("%08X", u);
}

std::string FitLeft(const std::string& s, size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// Too long a text loses its end, not its beginning. The cut comes first, so the padding count
// cannot go below zero: "KIKULD" in 20 columns gets 14 leading spaces.
std::string FitRight(const std::string& s, size_t width) {
  const std::string cut = s.substr(0, width);
  return std::string(width - cut.size(), ' ') + cut;
}

}  // namespace

std::string TKRTComms::TimeStamp() const {
  const DateTimeFields f = DecodeDateTime(FPlatform.Now());
  return Format("%02d:%02d:%02d.%03d ", f.hour, f.minute, f.second, f.msec);
}

// The log file gets the bare text, while the memo and the recent lines get it with the time in
// front. The last kind is kept per engine, so a line passed on to a client is judged by that
// client's own history.
void TKRTComms::LogLine(const std::string& text, int kind) {
  // A port that keeps failing gives one line until another kind of line comes between.
  if ((kind == lkCommError || kind == lkOpenFailed) && kind == FLastLogKind) return;
  FLastLogKind = kind;
  const std::string stamped = TimeStamp() + text;
  if (TNaplo* naplo = FNaplo.Writer()) naplo->WriteLine(text, false);
  if (FTrafficMemo != nullptr) {
    FTrafficMemo->AppendLine(stamped);
    FTrafficMemo->ScrollToEnd();
  }
  FRecentLog.push_back(stamped);
  // One line is added per call, so dropping one is enough to hold the limit.
  if (FRecentLog.size() > kRecentLogLines) FRecentLog.erase(FRecentLog.begin());
}

void TKRTComms::LogPacketEvent(int kind, const std::string& eventWord, const std::string& data,
                               int64_t startTime, int64_t fromAddress, int64_t toAddress, int seq) {
  const std::string printable = MakePrintable(data, true);
  const std::string dump = kind == lkRaw ? "\r\n" + data : DecimalDump(data);
  const std::string blank8(8, ' ');
  std::string middle;
  if (kind == lkRaw) {
    // As wide as the normal middle part: 3 + 2 + 8 + 3 + 8 + 1 + 7 = 32, so the columns after it
    // stay aligned.
    middle.assign(32, ' ');
  } else {
    const std::string seqCol = seq == -1 ? "   " : Format("%.3d", seq);
    // Only the column is blanked; the addresses still decide below which clients get the line.
    const bool noFrom = kind == lkSendSide || kind == lkTransmit || kind == lkBadFrame;
    const std::string fromCol = noFrom ? blank8 : AddressColumn(fromAddress);
    const std::string toCol = kind == lkBadFrame ? blank8 : AddressColumn(toAddress);
    // Milliseconds since startTime, at least five digits: started at tick 5000 and logged at 5250
    // gives "T:00250".
    const std::string timeCol =
        startTime == -1 ? std::string(7, ' ')
                        : Format("T:%.5" PRId64,
                                 std::llabs(static_cast<int64_t>(FPlatform.TickMs()) - startTime));
    middle = seqCol + ". " + fromCol + " > " + toCol + " " + timeCol;
  }
  const std::string prefix =
      FSettings->description.empty() ? "" : FitRight(FSettings->description.substr(0, 3), 3) + " ";
  const std::string line =
      prefix + FitRight(eventWord, 20) + " " + middle + " " + FitLeft(printable, 10) + " " + dump;

  if (kind == lkRaw) {
    // The raw bytes after the line break must reach the log file unchanged.
    TNaplo* naplo = FNaplo.Writer();
    const bool convert = naplo != nullptr && naplo->ConvertToPrintable();
    if (naplo != nullptr) naplo->SetConvertToPrintable(false);
    LogLine(line, kind);
    if (naplo != nullptr) naplo->SetConvertToPrintable(convert);
    return;
  }
  // Clients receive the finished line through LogLine, so it carries this engine's prefix and is
  // not passed on again. Address 255 on either side reaches every client; otherwise only those
  // found for the sender or receiver do. Raw lines have already returned above.
  if (FParent == nullptr && FSettings->notifyClientsOnLog) {
    if (fromAddress == 255 || toAddress == 255) {
      for (TKRTComms* client : FClients) client->LogLine(line, kind);
    } else {
      for (int64_t address : {fromAddress, toAddress}) {
        if (TKRTComms* client = FindClient(static_cast<int>(address))) client->LogLine(line, kind);
      }
    }
  }
  LogLine(line, kind);
}

}  // namespace kalvoro
