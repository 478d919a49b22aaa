// The least a program can do to set a device's clock over TCP: connect, send one "CRTSC"
// frame with the computer's time, read until one whole frame comes back and check that it is the
// acknowledgement. scripts/bench.sh times it as a process beside `krt clock set` and `kalvoro
// -start`, so what those add to the wire's work shows as a ratio.
//   set_clock_baseline HOST PORT ADDRESS    exit 0 on a positive acknowledgement, 1 otherwise
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/DateTime.h"
#include "protocol/DeviceTime.h"
#include "protocol/KRTProtocol.h"

namespace {

constexpr uint32_t kPcAddress = 250;

int Fail(const char* what) {
  std::perror(what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: set_clock_baseline HOST PORT ADDRESS\n");
    return 2;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) return Fail("address");

  kalvoro::TKRTProtocol codec;
  codec.SetCimzett(static_cast<uint32_t>(std::atoi(argv[3])));
  codec.SetFelado(kPcAddress);
  codec.SetInfo(kalvoro::kerek_nyugtat);  // a set has no answer of its own: ask for the ack
  const std::string frame =
      codec.EncodeFrame("CRTSC" + kalvoro::EncodeDeviceTime(kalvoro::NowLocal()));

  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return Fail("socket");
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return Fail("connect");
  if (send(fd, frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size())) {
    return Fail("send");
  }
  std::string received;
  std::string answer;
  char chunk[512];
  while ((answer = codec.ExtractFrame(received)).empty()) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return Fail("recv");
    received.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  codec.DecodeFrame(answer);
  return codec.FrameError() == 0 && codec.Info() == kalvoro::pozitiv_nyugta ? 0 : 1;
}
