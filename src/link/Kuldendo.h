#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace kalvoro {

class TKRTComms;

// Callback of a command or of an incoming message: text, link error code, caller's tag.
using TOnIncoming_tagged =
    std::function<void(const std::string& s, uint16_t errorCode, int32_t tag)>;
// One callback for success and failure, with the caller's object and note passed back.
using TOnResult = std::function<void(TKRTComms* sender, const std::string& s, uint16_t errorCode,
                                     int32_t tag, void* objTag, const std::string& note)>;

enum TSendOption : uint8_t {
  psoForceAck,
  psoDontAck,
  psoForceWait,
  psoWaitAfterAck,
  psoDontWait,
  psoNoRepeat,
  psoFirstInQueue,
  psoExplicitInfo,
  psoDontQueue,
  psoDontLog,
  psoNewIDOnRepeat,
  psoUsePollTimeout,
  psoLogAsPoll,
  psoPlainCallbacks,
};

class TSendOptions {
 public:
  TSendOptions() = default;
  TSendOptions(std::initializer_list<TSendOption> options) {
    for (TSendOption o : options) Add(o);
  }
  bool Has(TSendOption o) const { return (bits_ >> o) & 1U; }
  void Add(TSendOption o) { bits_ = static_cast<uint16_t>(bits_ | (1U << o)); }
  void Remove(TSendOption o) { bits_ = static_cast<uint16_t>(bits_ & ~(1U << o)); }
  uint16_t Bits() const { return bits_; }
  bool operator==(const TSendOptions&) const = default;

 private:
  uint16_t bits_ = 0;
};

// A command handed to a link engine: what to send, where, what answer completes it and
// whom to tell. The engine owns it from the moment it is handed over.
class TKuldendo {
 public:
  TKuldendo(std::string command, int32_t address) : Command(std::move(command)), Address(address) {}

  // Hands a record the caller filled itself to an engine; nothing happens without one.
  static void SendVia(std::unique_ptr<TKuldendo> record, TKRTComms* engine);

  std::string Command;
  std::string AnswerPrefix;  // "*" accepts any answer; empty: no answer expected
  int32_t Address;           // 0 or less: the engine's own address
  int32_t Timeout = 0;       // ms, absolute value; 0: the engine's Timeout_1
  int32_t Tag = 0;
  TOnIncoming_tagged OnAnswer;
  TOnIncoming_tagged OnError;
  TOnResult OnResult;
  void* ObjTag = nullptr;
  std::string Note;
  uint8_t ExplicitInfo = 0;
  TSendOptions Options;
  TKRTComms* Client = nullptr;  // the client engine the command was queued for
};

}  // namespace kalvoro
