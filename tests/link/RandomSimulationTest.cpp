// Random commands, options, device behaviour, link losses, switch-offs, full output buffers,
// dial-in devices that come and go, and callbacks that queue, switch off and on, change settings
// or destroy engines and hubs: whatever happens, every command ends with exactly one callback
// (none once the engine whose queue holds it is destroyed) and the queue stays within its capacity.
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>

#include "LinkTestSupport.h"
#include "link/ServerLink.h"

namespace kalvoro::test {
namespace {

// Answers what the engine wrote, at random: silent, acknowledgements, wrong IDs, events,
// garbage, answers from the wrong device, or the answer.
class RandomDevice {
 public:
  using SendFn = std::function<void(const std::string& bytes, int delayMs)>;
  RandomDevice(std::mt19937& rng, SendFn send) : rng_(rng), send_(std::move(send)) {
    codec_.SetKRTMode(PMDecodeBothEncodeKRT);
  }

  void Feed(const std::string& bytes) {
    rx_ += bytes;
    for (std::string f; !(f = codec_.ExtractFrame(rx_)).empty();) {
      const std::string data = codec_.DecodeFrame(f);
      if (codec_.FrameError() != 0) continue;
      const uint8_t seq = codec_.CsomagSorszam();
      const uint32_t to = codec_.Cimzett() == 255 ? 2 : codec_.Cimzett();
      const int delay = Pick(4) == 0 ? Pick(600) : Pick(30);
      switch (Pick(10)) {
        case 0:
          break;  // silent
        case 1:
          Send("", negativ_nyugta, seq, to, delay);
          break;
        case 2:
          Send("", pozitiv_nyugta, seq, to, delay);
          break;
        case 3:
          Send("A" + data, nem_kerek_nyugtat, static_cast<uint8_t>(seq + 1), to, delay);
          break;
        case 4:
          Send("Eevent", kerek_nyugtat, seq, to, delay);
          break;
        case 5:
          send_(std::string("\xfd\x01garbage\xfe", 10), delay);
          break;
        case 6:
          Send("A" + data, nem_kerek_nyugtat, seq, to + 1, delay);
          break;
        default:
          Send("A" + data, nem_kerek_nyugtat, seq, to, delay);
          break;
      }
    }
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  void Send(const std::string& data, TInfo info, uint8_t seq, uint32_t from, int delay) {
    TKRTProtocol out(1);
    out.SetCimzett(250);
    out.SetFelado(from);
    out.SetCsomagSorszam(seq);
    out.SetInfo(info);
    send_(out.EncodeFrame(data), delay);
  }

  std::mt19937& rng_;
  SendFn send_;
  TKRTProtocol codec_{1};
  std::string rx_;
};

// A dial-in device's connection, bound to and unbound from a server-mode engine at random.
class RandomConnection : public DeviceConnection {
 public:
  explicit RandomConnection(std::function<void(const std::string&)> onWrite)
      : onWrite_(std::move(onWrite)) {}
  bool Write(const std::string& bytes, std::string&) override {
    onWrite_(bytes);
    return true;
  }
  bool IsConnected() const override { return connected; }
  void Close() override { connected = false; }
  std::string RemoteAddress() const override { return "192.0.2.10"; }
  int RemotePort() const override { return 4000; }
  bool connected = true;

 private:
  std::function<void(const std::string&)> onWrite_;
};

enum class Rig { Serial, Hub, DialIn };

// Owns the engines of one run. Callbacks destroy engines and hubs at random; the next step
// builds them again. Commands still queued in an engine that is destroyed are owed no callback;
// those of a destroyed client engine are its hub's, which still owes each of them one.
class RandomRun {
 public:
  RandomRun(uint32_t seed, Rig rig)
      : rng_(seed),
        sim_(seed),
        line_(sim_.AddSerialLine("/dev/ttyS0")),
        rig_(rig),
        device_(rng_, [this](const std::string& bytes, int delay) { Answer(bytes, delay); }),
        connection_([this](const std::string& bytes) { device_.Feed(bytes); }) {
    line_.OnWritten = [this] { device_.Feed(line_.TakeWritten()); };
  }
  // A callback may destroy an engine while another one is being destroyed: one at a time.
  ~RandomRun() {
    client_.reset();
    engine_.reset();
  }
  RandomRun(const RandomRun&) = delete;
  RandomRun& operator=(const RandomRun&) = delete;

  void Run(int steps) {
    for (int step = 0; step < steps; ++step) {
      Build();
      Step();
      sim_.Advance(Pick(3) == 0 ? Pick(1500) : Pick(40));
      if (engine_) {
        ASSERT_LE(engine_->QueueLength(), static_cast<size_t>(engine_->PufferSize()));
      }
    }
    if (engine_) engine_->SetActive(false);
    if (client_) client_->SetActive(false);
    sim_.Advance(6000);
    for (const auto& [tag, calls] : calls_) {
      if (maySkip_.count(tag) != 0) {
        EXPECT_LE(calls, 1) << "tag " << tag;
      } else {
        EXPECT_EQ(calls, 1) << "tag " << tag;
      }
    }
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // The device's bytes reach the engine through the line or, dialled in, through the server.
  void Answer(const std::string& bytes, int delay) {
    if (rig_ != Rig::DialIn) return line_.Send(bytes, delay);
    sim_.Post(
        [this, bytes] {
          if (engine_ && engine_->ClientSocket() == &connection_) {
            engine_->HandleServerData(nullptr, bytes);
          }
        },
        delay);
  }

  void Build() {
    if (!engine_) {
      engine_ = std::make_unique<TKRTComms>(sim_);
      ApplyClockEngineSettings(*engine_);
      engine_->SetPufferSize(1 + Pick(8));
      engine_->SetNyugtat_is_jelezze(Pick(4) != 0);
      engine_->SetNyugtazas(Pick(2) == 0);
      engine_->SetMax_tries_cmd(1 + Pick(3));
      engine_->SetIDOfRepeatedPackets(static_cast<TIDOfRepeatedPackets>(Pick(3)));
      engine_->SetSafe_send(Pick(3) == 0);
      engine_->SetSend_tries_timeout(Pick(300));
      engine_->SetWsServerMode(rig_ == Rig::DialIn);
      if (rig_ == Rig::Hub) engine_->SetKRTAddress(0);
      engine_->SetActive(true);
    }
    if (rig_ == Rig::Hub && !client_) {
      client_ = std::make_unique<TKRTComms>(sim_);
      client_->SetKRTAddress(2);
    }
    if (client_ && client_->ParentComms() == nullptr) {
      client_->SetParentComms(engine_.get());
      client_->SetActive(true);
    }
  }

  // The engine commands go to: the client of a hub, else the engine itself.
  TKRTComms& Target() { return client_ ? *client_ : *engine_; }

  // Every command still open travels in engine_'s queue: destroying it ends what it owed.
  void Destroy(std::unique_ptr<TKRTComms>& e) {
    if (!e) return;
    if (&e == &engine_) {
      for (int32_t tag : open_) maySkip_.insert(tag);
    }
    e.reset();
  }

  TOnIncoming_tagged Callback() {
    return [this](const std::string&, uint16_t, int32_t tag) {
      ++calls_[tag];
      open_.erase(tag);
      switch (Pick(40)) {  // what a host may do from inside a callback
        case 0:
          Destroy(engine_);
          break;
        case 1:
          Destroy(client_);
          break;
        case 2:
          if (engine_) engine_->SetActive(false);
          break;
        case 3:
          if (engine_) engine_->SetActive(true);
          break;
        case 4:
        case 5:
          if (engine_) Command();
          break;
        case 6:
          if (engine_) engine_->SetTimeout_1(20 + Pick(200));
          break;
        default:
          break;
      }
    };
  }

  void Command() {
    const int32_t tag = nextTag_++;
    calls_[tag] = 0;
    open_.insert(tag);
    // An acknowledgement alone is not reported while the switch is off.
    if (!Target().Nyugtat_is_jelezze() || !engine_->Nyugtat_is_jelezze()) maySkip_.insert(tag);
    const std::string prefixes[] = {"", "A", "#", "*", "AC"};
    const TSendOption optionPool[] = {psoForceAck, psoDontAck,   psoForceWait,     psoWaitAfterAck,
                                      psoDontWait, psoNoRepeat,  psoFirstInQueue,  psoDontQueue,
                                      psoDontLog,  psoLogAsPoll, psoUsePollTimeout};
    switch (Pick(3)) {
      case 0:
        Target().SendAndForget("CRTSC", Pick(3) == 0 ? 255 : 0, Callback(), tag);
        break;
      case 1: {
        auto rec = std::make_unique<TKuldendo>("C" + std::to_string(tag), Pick(2) * 2);
        rec->AnswerPrefix = prefixes[Pick(5)];
        rec->Timeout = Pick(3) == 0 ? 300 : 0;
        rec->Tag = tag;
        rec->Options.Add(psoPlainCallbacks);
        for (int i = Pick(4); i > 0; --i) rec->Options.Add(optionPool[Pick(11)]);
        rec->OnAnswer = Callback();
        rec->OnError = Callback();
        try {
          TKuldendo::SendVia(std::move(rec), &Target());
        } catch (const std::invalid_argument&) {
          calls_.erase(tag);  // refused by exception: no callback is owed
          open_.erase(tag);
        }
        break;
      }
      default:
        Target().SendCommand("C" + std::to_string(tag), 0, prefixes[Pick(5)], Callback(),
                             Callback(), tag, Pick(4) == 0 ? (Pick(2) ? 400 : -400) : 0,
                             Pick(2) == 0);
        break;
    }
  }

  void Step() {
    switch (Pick(14)) {
      case 0:
        engine_->SetActive(Pick(3) != 0);
        break;
      case 1:
        if (rig_ == Rig::DialIn) {
          if (engine_->ClientSocket() != nullptr) engine_->UnbindSocket(nullptr);
        } else {
          line_.Drop(Pick(50));
        }
        break;
      case 2:
        if (rig_ == Rig::DialIn) {
          if (engine_->ClientSocket() == nullptr && engine_->Active()) {
            connection_.connected = true;
            engine_->BindSocket(nullptr, &connection_);
          }
        } else {
          line_.RaiseError(111, Pick(50));
        }
        break;
      case 3:
        if (Pick(2) == 0) {
          line_.SetWriteFailure("buffer full");
        } else {
          line_.ClearWriteFailure();
        }
        line_.SetBytesToWrite(Pick(2) * 100);
        break;
      case 4:
        if (client_) client_->SetActive(Pick(2) == 0);
        break;
      default:
        Command();
        break;
    }
  }

  std::mt19937 rng_;
  SimPlatform sim_;
  SimLine& line_;
  Rig rig_;
  RandomDevice device_;
  RandomConnection connection_;
  std::map<int32_t, int> calls_;  // tag -> callbacks
  std::set<int32_t> open_;        // tags not ended yet
  std::set<int32_t> maySkip_;     // tags that may end without a callback
  int32_t nextTag_ = 1;
  // Declared last: destroyed first, while what their callbacks use still exists.
  std::unique_ptr<TKRTComms> engine_;
  std::unique_ptr<TKRTComms> client_;
};

void RunSeed(uint32_t seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  RandomRun(seed, static_cast<Rig>(seed % 3)).Run(400);
}

// The number of seeds: KALVORO_SEEDS, else a few hundred (the soak target runs 10000).
int SeedCount() {
  const char* text = std::getenv("KALVORO_SEEDS");
  return text != nullptr ? std::max(1, std::atoi(text)) : 300;
}

TEST(RandomSimulation, EveryCommandEndsWithExactlyOneCallback) {
  const int seeds = SeedCount();
  for (uint32_t seed = 1; seed <= static_cast<uint32_t>(seeds); ++seed) {
    RunSeed(seed);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace

}  // namespace kalvoro::test
