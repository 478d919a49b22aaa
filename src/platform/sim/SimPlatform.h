#pragma once

// A deterministic platform in virtual time, for tests, benchmarks and the
// simulator. Nothing here is real: no threads, no sleeping, no sockets.
//
// Time moves only through Advance() (or Wait(), which is the same thing). Every
// timer expiry and every posted event is an entry of one queue ordered by due
// time and, at equal times, by the order the entries were made; a periodic
// timer makes a new entry each time its wait begins. So timers due together
// fire in the order their waits began, and the same seed and the same calls
// give the same run.
//
// Ports are in-memory: a port opens a SimLine registered here, and a test or a
// simulated device drives the line's far end (see SimLine.h). Server sockets
// are dialled by simulated devices (see SimServerSocket.h). Timers, ports,
// lines and sockets must not outlive the SimPlatform that made them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/sim/SimLine.h"
#include "platform/sim/SimServerSocket.h"
#include "protocol/DateTime.h"

namespace kalvoro {

class SimPlatform : public Platform {
 public:
  // Identifies a posted entry: due time in virtual ms, then order of posting.
  using EventKey = std::pair<int64_t, uint64_t>;

  // 2024-03-15 12:00:00 local time.
  static TDateTime DefaultStart();

  explicit SimPlatform(uint32_t seed = 1, TDateTime start = DefaultStart());
  ~SimPlatform() override;
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;

  std::unique_ptr<Timer> CreateTimer() override;
  std::unique_ptr<Port> CreatePort() override;
  std::unique_ptr<ServerSocket> CreateServerSocket() override;
  // start + elapsed virtual time.
  double Now() const override;
  // Elapsed virtual milliseconds.
  uint32_t TickMs() const override;
  // Advances virtual time by ms, firing what falls due on the way.
  void Wait(int ms) override;
  int Random(int lo, int hi) override;

  // Moves virtual time forward by ms (negative counts as 0), running every
  // entry due up to and including the new time, in order; entries made on the
  // way run too when they fall due in time. Advance(0) runs what is due now.
  void Advance(int ms);
  int64_t ElapsedMs() const { return now_; }
  // Timer expiries and posted entries run so far: what woke the program up.
  uint64_t EntriesRun() const { return entriesRun_; }

  // Runs fn delayMs from now (negative counts as 0), after everything already
  // due by then. The simulated device schedules its delayed reactions here.
  EventKey Post(std::function<void()> fn, int delayMs = 0);
  // Drops a posted entry that has not run yet; an unknown key is ignored.
  void Cancel(const EventKey& key);

  // The far ends ports open. Adding a path or endpoint twice gives the same line.
  SimLine& AddSerialLine(const std::string& path);
  SimLine& AddTcpEndpoint(const std::string& host, int port);
  // nullptr when nothing is registered there.
  SimLine* FindSerialLine(const std::string& path);
  SimLine* FindTcpEndpoint(const std::string& host, int port);

  // A device at fromAddress:fromPort (0: a port of its own from 40000 up)
  // connects to the server socket that serves host:port; the connection is
  // accepted when the queue gets to it. Returns the device's end, which lives
  // as long as the platform; nullptr when nothing listens there (refused).
  SimPeer* Dial(const std::string& host, int port, const std::string& fromAddress = "192.0.2.10",
                int fromPort = 0);
  // The socket listening on port; nullptr when none is.
  SimServerSocket* ListenerOn(int port);

 private:
  friend class SimServerSocket;
  int FreeServerPort() const;

  TDateTime start_;
  int64_t now_ = 0;
  uint64_t nextSeq_ = 0;
  uint64_t entriesRun_ = 0;
  std::map<EventKey, std::function<void()>> queue_;
  std::mt19937 rng_;
  std::map<std::string, std::unique_ptr<SimLine>> serialLines_;
  std::map<std::pair<std::string, int>, std::unique_ptr<SimLine>> tcpEndpoints_;
  std::vector<SimServerSocket*> serverSockets_;  // registered by their constructor
  std::vector<std::unique_ptr<SimPeer>> peers_;
  int nextPeerPort_ = 40000;
};

}  // namespace kalvoro
