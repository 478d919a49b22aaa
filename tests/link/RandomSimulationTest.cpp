// Random commands, options, device behaviour, link losses and switch-offs: whatever happens,
// every command ends with exactly one callback and the queue stays within its capacity.
#include <map>
#include <random>
#include <stdexcept>

#include "LinkTestSupport.h"

namespace kalvoro::test {
namespace {

class RandomDevice {
 public:
  RandomDevice(SimPlatform& sim, SimLine& line, std::mt19937& rng)
      : sim_(sim), line_(line), rng_(rng) {
    codec_.SetKRTMode(PMDecodeBothEncodeKRT);
    line_.OnWritten = [this] { OnWritten(); };
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  void Send(const std::string& data, TInfo info, uint8_t seq, uint32_t from, int delay) {
    TKRTProtocol out(1);
    out.SetCimzett(250);
    out.SetFelado(from);
    out.SetCsomagSorszam(seq);
    out.SetInfo(info);
    line_.Send(out.EncodeFrame(data), delay);
  }

  void OnWritten() {
    rx_ += line_.TakeWritten();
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
          line_.Send(std::string("\xfd\x01garbage\xfe", 10), delay);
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

  SimPlatform& sim_;
  SimLine& line_;
  std::mt19937& rng_;
  TKRTProtocol codec_{1};
  std::string rx_;
};

struct Ledger {
  std::map<int32_t, int> calls;  // tag -> callbacks
  std::map<int32_t, bool> mayStaySilent;
};

void RunSeed(uint32_t seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  SimPlatform sim(seed);
  SimLine& line = sim.AddSerialLine("/dev/ttyS0");
  RandomDevice device(sim, line, rng);
  TKRTComms engine(sim);
  ApplyClockEngineSettings(engine);
  engine.SetPufferSize(1 + pick(8));
  engine.SetNyugtat_is_jelezze(pick(4) != 0);
  engine.SetNyugtazas(pick(2) == 0);
  engine.SetMax_tries_cmd(1 + pick(3));
  engine.SetIDOfRepeatedPackets(static_cast<TIDOfRepeatedPackets>(pick(3)));
  engine.SetActive(true);

  Ledger ledger;
  int32_t nextTag = 1;
  auto callback = [&ledger](const std::string&, uint16_t, int32_t tag) { ++ledger.calls[tag]; };
  const TSendOption optionPool[] = {psoForceAck, psoDontAck,   psoForceWait,     psoWaitAfterAck,
                                    psoDontWait, psoNoRepeat,  psoFirstInQueue,  psoDontQueue,
                                    psoDontLog,  psoLogAsPoll, psoUsePollTimeout};

  for (int step = 0; step < 400; ++step) {
    const int action = pick(12);
    const bool isCommand = action < 2 || action > 4;
    const int32_t tag = nextTag++;
    if (isCommand) {
      ledger.calls[tag] = 0;
      // An acknowledgement alone is not reported while the switch is off.
      ledger.mayStaySilent[tag] = !engine.Nyugtat_is_jelezze();
    }
    const std::string prefixes[] = {"", "A", "#", "*", "AC"};
    switch (action) {
      case 0:
        engine.SendAndForget("CRTSC", pick(3) == 0 ? 255 : 0, callback, tag);
        break;
      case 1: {
        auto rec = std::make_unique<TKuldendo>("C" + std::to_string(tag), pick(2) * 2);
        rec->AnswerPrefix = prefixes[pick(5)];
        rec->Timeout = pick(3) == 0 ? 300 : 0;
        rec->Tag = tag;
        rec->Options.Add(psoPlainCallbacks);
        for (int i = pick(4); i > 0; --i) rec->Options.Add(optionPool[pick(11)]);
        rec->OnAnswer = callback;
        rec->OnError = callback;
        try {
          engine.DispatchCommand(std::move(rec), nullptr);
        } catch (const std::invalid_argument&) {
          ledger.calls.erase(tag);  // refused by exception: no callback is owed
        }
        break;
      }
      case 2:
        engine.SetActive(pick(3) != 0);
        break;
      case 3:
        line.Drop(pick(50));
        break;
      case 4:
        line.RaiseError(111, pick(50));
        break;
      default:
        engine.SendCommand("C" + std::to_string(tag), 0, prefixes[pick(5)], callback, callback, tag,
                           pick(4) == 0 ? (pick(2) ? 400 : -400) : 0, pick(2) == 0);
        break;
    }
    sim.Advance(pick(3) == 0 ? pick(1500) : pick(40));
    ASSERT_LE(engine.QueueLength(), static_cast<size_t>(engine.PufferSize()));
  }
  engine.SetActive(false);
  sim.Advance(5000);
  for (const auto& [tag, calls] : ledger.calls) {
    if (ledger.mayStaySilent[tag]) {
      EXPECT_LE(calls, 1) << "tag " << tag;
    } else {
      EXPECT_EQ(calls, 1) << "tag " << tag;
    }
  }
}

TEST(RandomSimulation, EveryCommandEndsWithExactlyOneCallback) {
  for (uint32_t seed = 1; seed <= 60; ++seed) RunSeed(seed);
}

}  // namespace
}  // namespace kalvoro::test
