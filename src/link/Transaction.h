#pragma once

// The transaction core of the link engine: everything that affects the transaction state machine
// lives here. It does no I/O, reads no clock and owns no timer, port or callback: the engine
// (TKRTComms, the shell) hands it events with the time and the facts it needs, and carries out the
// actions each event returns, in order. Actions that call out (Complete, Deliver, PollFailed) and
// the head's first write (WriteHead) always come last in a list.
//
// The core holds the whole transaction: its phase, tries, packet ID (assigned here before a write
// action goes out), the sender awaited and the time of the last send, the head write in flight,
// a write parked while the port drains (Safe_send), the serial port settling after a switch-off,
// the polled client and the poll rotation, the received packet ID, the held answer and the
// no-repeat mark. Its waits are deadlines, not timers: NextDeadline() says when the next one is
// due, the shell runs one timer for it and asks Due() what has come due.
//
// Phases (TransState() shows the first four as the published states; WritingHead shows as tsIdle):
//   Idle          no transaction
//   WritingHead   the head command's first write is under way (it may wait for the port)
//   AwaitAnswer   the head waits for its answer or acknowledgement, repeating
//   WaitOut       the head waits its wait out; no more repeats
//   AwaitPoll     a client engine was polled
// Every transition is a named row of kTransitions (Transaction.cpp); received frames are judged
// by the classifier of ReceiveVerdict.h, whose rule becomes the row of the Frame event.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "link/Kuldendo.h"
#include "protocol/KRTProtocol.h"

namespace kalvoro {

class TKRTComms;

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

// Answer waits that follow the link instead of the fixed ones, for a tool on links whose round
// trip is longer than the settings allow. Told how every wait ended, asked for each wait's
// length. Without one the settings' waits hold, as in the application.
class AnswerPacer {
 public:
  virtual ~AnswerPacer() = default;
  // The wait after transmission `transmission` (1: an exchange's first; `last`: no repeat
  // follows it), given the settings' wait for it.
  virtual int AnswerWaitMs(int transmission, bool last, int settingsWait) = 0;
  // The exchange was answered roundTripMs after its latest transmission, the transmission-th.
  virtual void Answered(int transmission, int64_t roundTripMs) = 0;
  // The wait after a transmission ended unanswered.
  virtual void Unanswered() = 0;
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
  int sendTriesTimeout = 2500;  // longest wait of a parked write for the port to drain
  TIDOfRepeatedPackets idOfRepeats = irpUseParameter;
  bool nyugtazas = false;          // acknowledge device packets that ask for it
  bool broadcastVetele = true;     // take packets sent to 255 or 0
  bool mindenVetele = false;       // take packets sent to anyone
  bool dontLogPcksFromPc = false;  // packets from the computer's own address stay out of the log
  bool logForeignPackets = false;
  bool logPollTraffic = false;
  AnswerPacer* pacer = nullptr;
};

// Actions: each kind carries only its own fields.
namespace act {
// Write a frame with this packet ID. A reply owed to a device does not change whom the
// transaction waits for.
struct Write {
  std::string text;
  TInfo info = nem_kerek_nyugtat;
  int32_t address = 0;
  uint8_t packetID = 0;
  bool reply = false;
};
// The head command's first write; its result comes back through HeadWritten.
struct WriteHead {
  std::string text;
  TInfo info = nem_kerek_nyugtat;
  int32_t address = 0;
  uint8_t packetID = 0;
};
// A packet log line; `since` is the monotonic time its time column counts from, or -1.
struct Log {
  int kind = 0;
  std::string word;
  std::string text;
  int64_t since = -1;
  int64_t from = -1;
  int64_t to = -1;
  int seq = -1;
};
// Complete the head command.
struct Complete {
  uint16_t code = 0;
  std::string text;
  bool ackOnly = false;
};
// Hand a message to the engine or client it is for.
struct Deliver {
  std::string text;
  TInfo info = nem_kerek_nyugtat;
  int64_t from = -1;
  int64_t shortFrom = -1;
};
struct PollFailed {};
}  // namespace act

using Action = std::variant<act::Write, act::WriteHead, act::Log, act::Complete, act::Deliver,
                            act::PollFailed>;
using Actions = std::vector<Action>;

// True for the kinds that call out or hand the transaction to the port; they end a list.
bool EndsList(const Action& a);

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

// A client engine a hub may poll.
struct PollTarget {
  TKRTComms* client = nullptr;
  int32_t address = 0;
  std::string text;
};

// What the shell knows when the send pass runs.
struct PassFacts {
  int64_t now = 0;
  bool connected = false;
  bool settling = false;  // the serial port is about to open again
  const TKuldendo* head = nullptr;
  bool polling = false;                              // Pollingolo
  const std::vector<PollTarget>* clients = nullptr;  // filled only while polling
};

// A write that waits for the port to drain before its next attempt.
struct ParkedWrite {
  std::string frame;
  int attempts = 0;
  std::string lastError = "NOT ACTIVE";
  std::unique_ptr<TKuldendo> record;  // an unqueued command, reported when the write ends
  bool head = false;                  // the head command's first write
  Actions after;                      // the rest of the action list that issued the write
  int64_t start = 0;
  int emptySeen = 0;
};

enum class Phase : uint8_t { Idle, WritingHead, AwaitAnswer, WaitOut, AwaitPoll };

enum class Event : uint8_t {
  SendPass,
  HeadWritten,
  AnswerDeadline,
  NoConnDeadline,
  Frame,
  HeadEnded,  // the head was completed from outside its transaction
  SwitchedOff,
};

// The transitions, each a named row of kTransitions.
enum class Row : uint8_t {
  PollStarts,
  HeadGoesOut,
  NoConnWaitStarts,
  NothingToSend,
  PassDuringTransaction,
  HeadAwaitsAnswer,
  HeadWaitsOut,
  HeadDoneOnceWritten,
  HeadWriteFailed,
  WrittenWithoutHead,
  WaitOutEnds,
  CommandRepeated,
  CommandGivenUp,
  PollRepeated,
  PollGivenUp,
  DeadlineWithoutWait,
  FrameLeavesWait,
  FrameRestartsWait,
  FrameResends,
  AckStartsAnswerWait,
  AckStartsWaitOut,
  AckStopsRepeats,
  AckLeavesOnlyWaitOut,
  AnswerHeld,
  FrameCompletes,
  PollAnswered,
  NoConnEndsTransaction,
  NoConnFailsHead,
  NoConnWaitsOn,
  HeadEndsTransaction,
  HeadEndedOutside,
  SwitchedOff,
};

// One row: in `from` (a set of phases), `event` under `when` leads to `to`; `does` says what the
// row's actions are.
struct Transition {
  Row row;
  const char* name;
  uint8_t from;  // bit per Phase
  Event event;
  const char* when;
  std::optional<Phase> to;  // none: the phase stays
  const char* does;
};

const Transition& TransitionOf(Row row);
extern const Transition kTransitions[];
extern const size_t kTransitionCount;

// The frame information a command is sent with.
TInfo InfoFor(const TKuldendo& cmd);

class Transaction {
 public:
  enum class Due : uint8_t { None, Drain, Settle, Answer, NoConn, Pass };
  static constexpr int64_t kNone = -1;
  static constexpr int kSerialSettleMs = 220;  // a closed serial port needs a moment before reuse
  static constexpr int kDrainCheckMs = 1;      // a parked write looks at the port this often
  static constexpr int kDrainChecks = 6;       // the output buffer must be seen empty this often

  Transaction(const TransactionSettings& settings, uint8_t packetID)
      : s_(settings), packetID_(packetID) {}

  // ---- read-only state
  TTransState State() const;
  Phase CurrentPhase() const { return phase_; }
  bool Running() const { return phase_ != Phase::Idle && phase_ != Phase::WritingHead; }
  bool HeadWriteInFlight() const { return phase_ == Phase::WritingHead; }
  int Tries() const { return tries_; }
  uint8_t PacketID() const { return packetID_; }
  uint8_t NextPacketID() const { return packetID_ >= 250 ? 1 : packetID_ + 1; }
  int64_t ExpectedFrom() const { return expectedFrom_; }
  TKRTComms* PolledClient() const { return polledClient_; }
  int ReceivedPacketID() const { return rxPacketID_; }
  const std::string& HeldAnswer() const { return heldAnswer_; }
  bool NoRepeat() const { return noRepeat_; }
  Row LastRow() const { return lastRow_; }
  bool Parked() const { return parked_.has_value(); }
  bool Settling(const std::string& path) const {
    return settleUntil_ != kNone && path == settlingPath_;
  }

  // ---- deadlines
  int64_t NextDeadline() const;
  // The deadline that has come due by `now`, earliest kind first, cleared as it is handed out.
  Due TakeDue(int64_t now);
  // The wait for an answer or an acknowledgement has run out by `now` (and is not held back).
  bool AnswerDue(int64_t now) const { return !parked_ && answerAt_ != kNone && answerAt_ <= now; }
  // Work arrived (a command queued, the link came up, a client attached): a send pass is due.
  void WantPass(int64_t now);

  // ---- events
  Actions SendPass(const PassFacts& f);
  Actions HeadWritten(const TKuldendo* head, int result, int64_t now);
  // `active`, `connected`: the engine is on, its link up.
  Actions AnswerDeadline(const TKuldendo* head, bool active, bool connected, int64_t now);
  Actions NoConnDeadline(const TKuldendo& head, const TKuldendo* next, int connFailReason,
                         int64_t now);
  Actions Received(const ReceivedFrame& frame, const TKuldendo* head, int64_t now);
  // The head was completed from outside its transaction (its client left): the transaction ends
  // with it, so a late answer cannot complete the next command.
  void HeadEnded(int64_t now);
  // Switched off: no transaction, wait or parked write survives; the parked write is handed back
  // so its command can be told.
  std::optional<ParkedWrite> SwitchedOff();
  void NewPollPeriod() { pollsThisPeriod_ = 0; }
  // The polled client left its hub: its poll is not repeated.
  void ClientLeft(const TKRTComms* client);

  // ---- writes the shell makes
  // A frame is being written: `requested` is its packet ID, or -1 for the next one.
  uint8_t TakePacketID(int32_t requested);
  // A packet other than a reply went to `address` at `now`: the answer is awaited from there.
  void Sent(int32_t address, int64_t now);
  // A write waits for the port to drain; the rest of its action list waits with it, and no
  // answer deadline passes meanwhile.
  void Park(ParkedWrite write, int64_t now);
  // What the parked write's end is for: an unqueued command to report, the head's transaction to
  // start, or the rest of an action list.
  void ParkedFor(std::unique_ptr<TKuldendo> record, bool head, Actions after);
  // The port was looked at: whether it is drained, or the wait ran out (then one last attempt).
  enum class Drain : uint8_t { Waiting, Drained, TimedOut };
  Drain DrainCheck(bool empty, int64_t now);
  // The parked write ends; an answer deadline it held back starts now, at its full length.
  ParkedWrite Unpark(int64_t now);
  // A serial port on `path` was closed and settles until `now` + kSerialSettleMs.
  void StartSettle(const std::string& path, int64_t now);

 private:
  void Enter(Row row);
  int AnswerInterval(int32_t t) const;
  bool RepeatGetsNewID(const TKuldendo& cmd) const;
  uint8_t IDFor(bool newID);
  // Starts the answer wait of the transmission just written; `last`: no repeat follows it.
  void Arm(int32_t t, int64_t now, bool last);
  void LogSendSide(Actions& out, const std::string& word, const std::string& data,
                   int64_t to) const;
  Actions StartPoll(const PollTarget& target, int64_t now);
  void NoConnWait(const TKuldendo& head, int64_t now);

  const TransactionSettings& s_;
  Phase phase_ = Phase::Idle;
  Row lastRow_ = Row::SwitchedOff;
  int tries_ = 0;
  uint8_t packetID_;
  int64_t expectedFrom_ = -1;
  int64_t sendTime_ = -1;
  TKRTComms* polledClient_ = nullptr;
  bool pollClientGone_ = true;
  int pollIndex_ = -1;
  int pollsThisPeriod_ = 0;
  int32_t pollAddress_ = 0;
  std::string pollText_;
  int rxPacketID_ = 0;
  std::string heldAnswer_;
  bool noRepeat_ = false;
  // deadlines, monotonic ms or kNone
  int64_t answerAt_ = kNone;
  int answerLength_ = 0;
  int64_t noConnAt_ = kNone;
  int64_t passAt_ = kNone;
  int64_t settleUntil_ = kNone;
  std::string settlingPath_;
  std::optional<ParkedWrite> parked_;
  int64_t drainAt_ = kNone;
  bool answerHeldBack_ = false;  // a parked write holds the answer deadline back
};

}  // namespace kalvoro
