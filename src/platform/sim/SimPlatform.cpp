/*
 * Runs a simulated world on virtual time: now_ counts milliseconds and moves in Advance, which
 * runs queued entries by due time and then by posting order. Timers and lines post into that
 * queue, and Wait is simply a nested Advance, so no real clock is read. Serial lines and TCP
 * endpoints are made on first request and kept, while Dial makes a peer only when a server socket
 * serves the address.
 */
#include "platform/sim/SimPlatform.h"

#include <algorithm>
#include <optional>

#include "platform/sim/SimPort.h"

namespace kalvoro {

namespace {

constexpr double kMsPerDay = 86'400'000.0;

// A periodic timer on the platform's queue: each wait is one queued entry,
// re-made before the handler runs so that the handler may stop or restart it.
class SimTimer : public Timer {
 public:
  explicit SimTimer(SimPlatform& platform) : platform_(platform) {}
  ~SimTimer() override { Disarm(); }
  SimTimer(const SimTimer&) = delete;
  SimTimer& operator=(const SimTimer&) = delete;

  void SetEnabled(bool on) override {
    if (on == enabled_) {
      return;
    }
    enabled_ = on;
    if (on) {
      Arm(FirstWait());
    } else {
      Disarm();
    }
  }
  bool Enabled() const override { return enabled_; }

  void SetInterval(int ms) override {
    interval_ = ms;
    if (!enabled_) {
      return;
    }
    Disarm();
    Arm(FirstWait());
  }
  int Interval() const override { return interval_; }

 private:
  // A zero interval fires on the next pass, as a zero-delay call does; its later waits take
  // 1 ms, so that virtual time always moves under a timer left running.
  int FirstWait() const { return std::max(interval_, 0); }
  void Arm(int delayMs) {
    due_ = platform_.Post([this] { Fire(); }, delayMs);
  }
  void Disarm() {
    // The queued closure holds a bare pointer to the timer, so disabling or destroying the timer
    // has to take the entry out.
    if (due_) {
      platform_.Cancel(*due_);
    }
    due_.reset();
  }
  void Fire() {
    // The entry now running has already left the queue, so due_ can be overwritten without a
    // cancel.
    Arm(std::max(interval_, 1));
    if (OnTimer) {
      OnTimer();
    }
  }

  SimPlatform& platform_;
  bool enabled_ = false;
  int interval_ = 1000;
  std::optional<SimPlatform::EventKey> due_;
};

}  // namespace

TDateTime SimPlatform::DefaultStart() {
  return EncodeDateTime({2024, 3, 15, 12, 0, 0, 0}).value_or(0);
}

SimPlatform::SimPlatform(uint32_t seed, TDateTime start) : start_(start), rng_(seed) {}

SimPlatform::~SimPlatform() = default;

std::unique_ptr<Timer> SimPlatform::CreateTimer() {
  return std::make_unique<SimTimer>(*this);
}

std::unique_ptr<Port> SimPlatform::CreatePort() {
  return std::make_unique<SimPort>(*this);
}

std::unique_ptr<ServerSocket> SimPlatform::CreateServerSocket() {
  return std::make_unique<SimServerSocket>(*this);
}

double SimPlatform::Now() const {
  // The result counts in days: 43,200,000 ms of virtual time adds 0.5 to the start.
  return start_ + static_cast<double>(now_) / kMsPerDay;
}

uint32_t SimPlatform::TickMs() const {
  // The conversion keeps the low 32 bits, so the count wraps: 4,294,967,301 ms reads as 5.
  return static_cast<uint32_t>(now_);
}

void SimPlatform::Wait(int ms) {
  Advance(ms);
}

int SimPlatform::Random(int lo, int hi) {
  // Both ends can come up, and lo must not exceed hi.
  return std::uniform_int_distribution<int>(lo, hi)(rng_);
}

void SimPlatform::Advance(int ms) {
  // A negative ms counts as zero, and even then entries due at the present moment run, including
  // those that handlers post meanwhile with no delay.
  const int64_t target = now_ + std::max(ms, 0);
  // A handler may Wait() in turn: that nested run moves time on and runs what
  // falls due meanwhile, and this run goes on from there.
  while (!queue_.empty() && queue_.begin()->first.first <= target) {
    // Taken out before it runs, so a handler may post, cancel or advance again without disturbing
    // the entry in progress.
    auto entry = queue_.extract(queue_.begin());
    now_ = std::max(now_, entry.key().first);
    ++entriesRun_;
    entry.mapped()();
  }
  // Time must not run back: from 0, Advance(10) with an entry due at 5 that waits 20 ms leaves
  // now_ at 25, not 10.
  now_ = std::max(now_, target);
}

SimPlatform::EventKey SimPlatform::Post(std::function<void()> fn, int delayMs) {
  // The sequence number keeps keys unique and lets entries due at the same millisecond run in
  // posting order.
  EventKey key{now_ + std::max(delayMs, 0), nextSeq_++};
  queue_.emplace(key, std::move(fn));
  return key;
}

void SimPlatform::Cancel(const EventKey& key) {
  // A key whose entry has already run or been cancelled matches nothing, so a late cancel is
  // harmless.
  queue_.erase(key);
}

SimLine& SimPlatform::AddSerialLine(const std::string& path) {
  // A new path starts as an empty pointer and is filled below; a known path gives back the same
  // line with its state.
  auto& line = serialLines_[path];
  if (!line) {
    line = std::make_unique<SimLine>(*this, false);
  }
  return *line;
}

SimLine& SimPlatform::AddTcpEndpoint(const std::string& host, int port) {
  auto& line = tcpEndpoints_[{host, port}];
  if (!line) {
    line = std::make_unique<SimLine>(*this, true);
  }
  return *line;
}

SimLine* SimPlatform::FindSerialLine(const std::string& path) {
  auto it = serialLines_.find(path);
  return it != serialLines_.end() ? it->second.get() : nullptr;
}

SimLine* SimPlatform::FindTcpEndpoint(const std::string& host, int port) {
  auto it = tcpEndpoints_.find({host, port});
  return it != tcpEndpoints_.end() ? it->second.get() : nullptr;
}

SimPeer* SimPlatform::Dial(const std::string& host, int port, const std::string& fromAddress,
                           int fromPort) {
  auto it = std::find_if(serverSockets_.begin(), serverSockets_.end(),
                         [&](const SimServerSocket* s) { return s->Serves(host, port); });
  if (it == serverSockets_.end()) {
    return nullptr;
  }
  peers_.push_back(
      std::make_unique<SimPeer>(*this, fromAddress, fromPort != 0 ? fromPort : nextPeerPort_++));
  (*it)->Connect(*peers_.back());
  return peers_.back().get();
}

SimServerSocket* SimPlatform::ListenerOn(int port) {
  for (SimServerSocket* s : serverSockets_) {
    if (s->ListeningPort() == port) {
      return s;
    }
  }
  return nullptr;
}

// Counts up past ports being listened on: with 49152 and 49153 taken, it gives 49154.
int SimPlatform::FreeServerPort() const {
  constexpr int kFirstFreePort = 49152;
  int port = kFirstFreePort;
  while (std::any_of(serverSockets_.begin(), serverSockets_.end(),
                     [port](const SimServerSocket* s) { return s->ListeningPort() == port; })) {
    ++port;
  }
  return port;
}

}  // namespace kalvoro
