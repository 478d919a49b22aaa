#pragma once

// The transaction core of the link engine: what the transaction in progress is, and what each
// event means for it. It does no I/O and owns no timer, port or callback: every event returns the
// actions the engine (TKRTComms, the shell) carries out in order. Actions that call out
// (Complete, Deliver, PollFailed) and the head's first write (WriteHead) always come last.
//
// States: tsIdle          no transaction
//         tsAwaitAnswer   the head command waits for its answer or acknowledgement, repeating
//         tsWaitOut       the head command waits its wait out; no more repeats
//         tsAwaitPoll     a client engine was polled
// A transaction runs while its answer deadline is armed. The head command's tries, the sender
// the transaction waits for, the packet ID, the time of the last send and the wait of a head that
// cannot be sent for want of a connection are the core's; received frames are judged by the
// classifier in ReceiveVerdict.h.

#include <cstdint>
#include <string>
#include <vector>

#include "link/Kuldendo.h"
#include "protocol/KRTProtocol.h"

namespace kalvoro {

constexpr int kComputerAddress = 250;  // the computer's own KRT address

enum TIDOfRepeatedPackets { irpUseParameter, irpAlwaysIncrement, irpNeverIncrement };
enum TTransState : uint8_t { tsIdle, tsWaitOut, tsAwaitAnswer, tsAwaitPoll };

// Line kinds of the packet log.
enum LogKind {
  lkStatus = 0,
  lkRaw = 1,
  lkReceive = 2,
  lkDisconnected = 3,
  lkConnected = 4,
  lkCommError = 6,
  lkOpenFailed = 7,
  lkSendSide = 8,
  lkTransmit = 9,
  lkBadFrame = 10,
};

// The engine's settings that transactions follow; the engine's published properties of the same
// names read and write them.
struct TransactionSettings {
  int timeout1 = 110;
  int timeout2 = 160;
  int timeout3 = 230;
  int timeoutPoll = 100;
  int maxTriesCmd = 3;
  int maxTriesPoll = 1;
  TIDOfRepeatedPackets idOfRepeats = irpUseParameter;
  bool nyugtazas = false;          // acknowledge device packets that ask for it
  bool broadcastVetele = true;     // take packets sent to 255 or 0
  bool mindenVetele = false;       // take packets sent to anyone
  bool dontLogPcksFromPc = false;  // packets from the computer's address stay out of the log
  bool logForeignPackets = false;
  bool logPollTraffic = false;
};

struct Action {
  enum Kind : uint8_t {
    Write,          // write `text` as `info` to `address`; packetID -1 takes a new ID
    Reply,          // the same for a reply owed to a device: whom the transaction waits for stays
    WriteHead,      // the head's first transmission; its result comes back through HeadWritten
    ArmAnswer,      // the answer deadline, `ms` from now
    RestartAnswer,  // the answer deadline from now, at its length
    StopAnswer,
    ArmNoConn,  // the no-connection wait, `ms` from now
    NextPass,   // a send pass on the next event-loop pass
    Log,        // a packet log line
    Complete,   // complete the head command with `code`, `text`, `ackOnly`
    Deliver,    // hand `text` from `from` (short address `shortFrom`) to its engine or client
    PollFailed,
  };
  explicit Action(Kind k) : kind(k) {}

  Kind kind;
  std::string text;
  std::string word;  // Log
  TInfo info = nem_kerek_nyugtat;
  int32_t address = 0;  // Write, Reply, WriteHead
  int32_t packetID = -1;
  int ms = 0;
  uint16_t code = 0;
  bool ackOnly = false;
  int logKind = 0;
  int64_t since = -1;      // Log: the monotonic time the line's time column counts from, or -1
  int64_t from = -1;       // Log, Deliver
  int64_t to = -1;         // Log
  int seq = -1;            // Log
  int64_t shortFrom = -1;  // Deliver
};
using Actions = std::vector<Action>;

// A frame cut from the received bytes, decoded.
struct ReceivedFrame {
  std::string frame;
  std::string payload;
  uint16_t error = 0;  // the decode error, 0 for a good frame
  int64_t to = -1;
  int64_t from = -1;
  int64_t shortFrom = -1;
  int seq = 0;
  TInfo info = nem_kerek_nyugtat;
};

// The frame information a command is sent with.
TInfo InfoFor(const TKuldendo& cmd);

class Transaction {
 public:
  Transaction(const TransactionSettings& settings, uint8_t packetID)
      : s_(settings), packetID_(packetID) {}

  TTransState State() const { return state_; }
  bool Running() const { return running_; }
  int Tries() const { return tries_; }
  uint8_t PacketID() const { return packetID_; }
  uint8_t NextPacketID() const { return packetID_ >= 250 ? 1 : packetID_ + 1; }
  int64_t ExpectedFrom() const { return expectedFrom_; }

  // A frame is being written: `requested` is its packet ID, or -1 for the next one.
  uint8_t TakePacketID(int32_t requested);
  // A packet other than a reply went to `address` at `now`: the answer is awaited from there.
  void Sent(int32_t address, int64_t now);

  // Sending.
  Actions StartHead(const TKuldendo& head) const;
  Actions HeadWritten(const TKuldendo& head, int result);
  void NewPollPeriod() { pollsThisPeriod_ = 0; }
  // The index of the client to poll next, or -1 when each was polled this period.
  int NextPoll(size_t clients);
  Actions StartPoll(int32_t address, const std::string& text);
  // The polled client left its hub: its poll is not repeated.
  void PolledClientLeft() { pollClientGone_ = true; }

  // Deadlines. `live`: the engine is on and its link up.
  Actions AnswerDeadline(TKuldendo* head, bool live, bool active);
  Actions NoConnWait(const TKuldendo& head, int64_t now);
  Actions NoConnDeadline(const TKuldendo& head, const TKuldendo* next, int connFailReason,
                         int64_t now);

  Actions Received(const ReceivedFrame& frame, TKuldendo* head);

  // The head was completed from outside its transaction (no connection, its client left): the
  // transaction ends with it, so a late answer cannot complete the next command.
  Actions EndHead();
  // Switched off: no transaction survives.
  void Reset();

 private:
  int AnswerInterval(int32_t t) const;
  bool RepeatGetsNewID(const TKuldendo& cmd) const;
  void Arm(Actions& out, int32_t t);
  void GoIdle(Actions& out);
  void Stop(Actions& out);
  void LogSendSide(Actions& out, const std::string& word, const std::string& data,
                   int64_t to) const;

  const TransactionSettings& s_;
  TTransState state_ = tsIdle;
  bool running_ = false;
  int tries_ = 0;
  uint8_t packetID_;
  int64_t expectedFrom_ = -1;
  int64_t sendTime_ = -1;
  int pollIndex_ = -1;
  int pollsThisPeriod_ = 0;
  int32_t pollAddress_ = 0;
  std::string pollText_;
  bool pollClientGone_ = true;
};

}  // namespace kalvoro
