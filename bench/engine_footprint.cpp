// What one idle server-mode engine costs, as a large dial-in server holds tens of thousands of
// them: its object, the heap it takes when created and switched on (registered with a server,
// waiting for its device), and the resident memory that adds up to.
//
//   engine_footprint [ENGINES]
//
// Prints one line: bytes of the object, heap bytes per engine, resident KiB per engine.
#include <malloc.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ResidentMemory.h"
#include "link/KRTComms.h"
#include "platform/qt/QtPlatform.h"
#include "server/KRTTCPServer.h"

int main(int argc, char** argv) {
  using namespace kalvoro;
  const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
  QCoreApplication app(argc, argv);
  QtPlatform qt;
  TKRTTCPServer server(qt);
  std::vector<std::unique_ptr<TKRTComms>> engines;
  engines.reserve(static_cast<size_t>(count));
  const long residentBefore = ResidentBytes();
  const size_t heapBefore = mallinfo2().uordblks;
  for (int i = 0; i < count; ++i) {
    auto& e = *engines.emplace_back(std::make_unique<TKRTComms>(qt));
    e.SetWsServerMode(true);
    e.SetKRTTCPServer(&server);
    e.SetKRTAddress(1000 + i);
    e.SetKRTMode(PMKRTWOnly);
    e.OnConnect = [](const void*) {};
    e.SetActive(true);
  }
  const double heap = static_cast<double>(mallinfo2().uordblks - heapBefore) / count;
  const double resident = static_cast<double>(ResidentBytes() - residentBefore) / count / 1024.0;
  std::printf("engines %d  object %zu bytes  heap %.0f bytes per engine  resident %.2f KiB per engine\n",
              count, sizeof(TKRTComms), heap, resident);
  return 0;
}
