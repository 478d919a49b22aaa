// Fuzzes the host:port texts: the "[HOST:]PORT" of krt's --listen and --dial (the first byte's low
// bit is the lowest port allowed, 0 or 1), and the connection settings frame's host:port field.
// Any text reads. A text krt takes gives a port in range, and the same host and port written back
// as text read the same again. The frame splits its field into a host without a colon and a port,
// and writing either of them back changes nothing of the other.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "HostPort.h"
#include "frames/CfgFrame.h"

namespace {

using kalvoro::krt::HostPort;

void Require(bool condition) {
  if (!condition) std::abort();
}

// The text krt would take for the host and port: a host that holds a colon, or that is bracketed
// already, goes in brackets.
std::string Text(const HostPort& hostPort) {
  const std::string& host = hostPort.host;
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  std::string text;
  if (host.find(':') != std::string::npos || bracketed) {
    text = "[" + host + "]:";
  } else if (!host.empty()) {
    text = host + ":";
  }
  return text + std::to_string(hostPort.port);
}

void CheckOption(std::string_view text, int minPort) {
  const std::optional<HostPort> read = kalvoro::krt::ParseHostPort(text, minPort);
  if (!read) return;
  Require(read->port >= minPort && read->port <= 65535);
  Require(read->host.empty() == (text.find(':') == std::string_view::npos));
  Require(kalvoro::krt::ParseHostPort(Text(*read), minPort) == read);
}

void CheckFrameField(const std::string& text) {
  kalvoro::TCfgFrame frame;
  frame.SetIPText(text);
  const std::string ip = frame.IP();
  const int port = frame.TCPPort();
  Require(ip.find(':') == std::string::npos);
  frame.SetIP(ip);
  Require(frame.IPText() == ip + ":" + std::to_string(port));
  Require(frame.IP() == ip && frame.TCPPort() == port);
  frame.SetTCPPort(port);
  Require(frame.IP() == ip && frame.TCPPort() == port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  CheckOption(text, bytes[0] & 1);
  CheckFrameField(text);
  return 0;
}
