#pragma once

// Settings that the engines of one server almost always have alike (poll and automatic-answer
// texts, switches, queue size, serial port table), held once and shared: a dial-in server with
// tens of thousands of engines keeps one copy instead of one each. An engine copies them the
// first time its host changes one of them to a different value (copy on write), and a server
// hands an engine that registers with it the copy of an earlier engine when the two are equal.
// The published properties read and write them as before.

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kalvoro {

struct EngineSettings {
  int baud = 115200;
  int pufferSize = 500;
  int maxTriesSend = 2;
  int pollTimerInterval = 2000;
  bool pollingolo = false;
  bool autoAnswer = false;
  bool vdnToKrt = false;
  bool nyugtatIsJelezze = true;
  bool canAddressEveryone = false;
  bool enableAsyer = false;
  bool safeSend = false;
  bool findClientsByKRTWAddr = false;
  bool notifyClientsOnConnect = false;
  bool notifyClientsOnLog = false;
  bool logRawBytes = false;
  std::string pollCmd = "c";
  std::string pollAns = "a";
  std::string autoAnswerCmd = "c";
  std::string autoAnswerAns = "a";
  std::string description;
  std::map<int, std::string> serialPorts;
  std::string serialDevice;

  bool operator==(const EngineSettings&) const = default;
};

// Distinct settings that engines registered with one server hold, the most recently offered
// first; a few are kept, since a server's engines are set up one or two ways.
class EngineSettingsPool {
 public:
  // The pooled settings equal to offered, else offered itself, now pooled.
  std::shared_ptr<const EngineSettings> Share(std::shared_ptr<const EngineSettings> offered) {
    auto it = std::find_if(FKept.begin(), FKept.end(),
                           [&](const auto& kept) { return kept == offered || *kept == *offered; });
    if (it == FKept.end()) {
      if (FKept.size() == kKept) FKept.pop_back();
      it = FKept.insert(FKept.begin(), std::move(offered));
    }
    std::rotate(FKept.begin(), it, it + 1);
    return FKept.front();
  }

 private:
  static constexpr size_t kKept = 4;
  std::vector<std::shared_ptr<const EngineSettings>> FKept;
};

// One engine's view of shared settings: reads go to the shared copy; a write that changes a
// value first takes a copy of its own when others share it.
class SharedEngineSettings {
 public:
  SharedEngineSettings() : FShared(Defaults()) {}

  const EngineSettings* operator->() const { return FShared.get(); }
  const EngineSettings& operator*() const { return *FShared; }

  template <typename V, typename U>
  void Set(V EngineSettings::*field, U&& value) {
    if ((*FShared).*field == value) return;
    if (FShared.use_count() > 1) FShared = std::make_shared<EngineSettings>(*FShared);
    // Held by this engine alone (never the defaults, made non-const): nobody else sees it.
    const_cast<EngineSettings&>(*FShared).*field = std::forward<U>(value);
  }

  void ShareThrough(EngineSettingsPool& pool) { FShared = pool.Share(std::move(FShared)); }
  bool SharedWith(const SharedEngineSettings& other) const { return FShared == other.FShared; }

 private:
  // Every engine starts with the same defaults, shared by all of them.
  static const std::shared_ptr<const EngineSettings>& Defaults() {
    static const std::shared_ptr<const EngineSettings> defaults = std::make_shared<EngineSettings>();
    return defaults;
  }

  std::shared_ptr<const EngineSettings> FShared;
};

}  // namespace kalvoro
