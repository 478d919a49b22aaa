#pragma once

// What a received, well-formed frame means for the transaction in progress: a pure function from
// the facts about the frame to a named verdict, and the rule each verdict follows. No I/O; the
// transaction core carries the rule out, as the Frame column of its transition table.
//
// Verdicts, checked top to bottom; the first that matches holds. "Waiting" means an answer timer
// runs for the head command (tsAwaitAnswer) or for a poll (tsAwaitPoll).
//
// clang-format off
//   verdict                    when                                 log word             then
//   Foreign                    not for this computer                NEM PCNEK,VARUNK *   -
//   WhileWaitingOut            not waiting, tsWaitOut, a message    CS VAR. KOZBEN       deliver
//   AckWhileWaitingOut         not waiting, tsWaitOut, an ack/nack  CS VAR. KOZBEN       -
//   Unexpected                 not waiting, a message               NEM VART CS          deliver
//   UnexpectedAck              not waiting, an ack/nack             NEM VART CS          -
//   NotAddressee               waiting, other sender, a message     NEM CIMZETT,VARUNK   deliver
//   NotAddresseeAck            waiting, other sender, an ack/nack   NEM CIMZETT,VARUNK   -
//   StrayNegative              other packet ID, nack                KOSZA NACK,VARUNK    restart
//   StrayAcknowledgement       other packet ID, ack                 KOSZA ACK,VARUNK     restart
//   StrayEvent                 other packet ID, an event ("E...")   ESEMENY,VARUNK       restart, deliver
//   StrayPacket                other packet ID, anything else       KOSZA CS,VARUNK      restart
//   NegativeDuringPoll         same ID as the poll, nack            KOSZA NACK,VARUNK    -
//   AcknowledgementDuringPoll  same ID as the poll, ack             KOSZA ACK,VARUNK     -
//   RepeatOnNegative           nack, a head command                 NACK - UJRAKULD      resend
//   NegativeForDropped         nack, no head command                NACK - TOROLT CS     -
//   AckStartsWait              ack, more to come, waiting after ack PNY - VAR INDUL      wait anew
//   AckContinuesWait           ack, an answer or the wait to come   PNY - VAR FOLYT      wait on
//   AcknowledgementCompletes   ack, nothing more to come            NYUGTA - OK          complete
//   AnswerHeld                 answer matches, the wait goes on     VALASZ,MEG VARUNK    hold
//   EventWhileHolding          event while the wait goes on         ESEMENY,VARUNK       deliver
//   WrongAnswerWhileHolding    other answer while the wait goes on  NEM JO VALASZ,VARUNK deliver
//   AnswerCompletes            answer matches                       VALASZ - OK          complete
//   EventDuringAnswer          event instead of the answer          ESEMENY,VARUNK       restart, deliver
//   WrongAnswer                answer does not match                NEM JO VALASZ        complete
//   EventDuringPoll            event instead of the poll answer     ESEMENY,VARUNK       restart, deliver
//   PollAnswer                 the poll's answer                    POLLVAL - CS OK *    end, deliver
// clang-format on
// * only while the engine logs foreign packets / poll traffic. The lines of Foreign, the four
// not-waiting verdicts and the two not-addressee verdicts are left out for packets from the
// computer's own address under DontLogPcksFromPc; the lines of RepeatOnNegative, AckStartsWait,
// AcknowledgementCompletes, AnswerHeld, AnswerCompletes and WrongAnswer follow the head
// command's psoDontLog.

#include <cstdint>

namespace kalvoro {

enum class Verdict : uint8_t {
  Foreign,
  WhileWaitingOut,
  AckWhileWaitingOut,
  Unexpected,
  UnexpectedAck,
  NotAddressee,
  NotAddresseeAck,
  StrayNegative,
  StrayAcknowledgement,
  StrayEvent,
  StrayPacket,
  NegativeDuringPoll,
  AcknowledgementDuringPoll,
  RepeatOnNegative,
  NegativeForDropped,
  AckStartsWait,
  AckContinuesWait,
  AcknowledgementCompletes,
  AnswerHeld,
  EventWhileHolding,
  WrongAnswerWhileHolding,
  AnswerCompletes,
  EventDuringAnswer,
  WrongAnswer,
  EventDuringPoll,
  PollAnswer,
};

// The facts about one decoded frame that decide its verdict.
struct FrameFacts {
  bool forUs = false;            // addressed to the computer, or a broadcast it takes
  bool waiting = false;          // an answer timer runs for the head command or a poll
  bool waitingOut = false;       // tsWaitOut: the head's wait is waited out
  bool polling = false;          // tsAwaitPoll
  bool fromExpected = false;     // from the device the transaction waits for
  bool sameID = false;           // carries the packet ID last sent
  bool negative = false;         // a negative acknowledgement
  bool acknowledgement = false;  // a positive acknowledgement or a repeated-packet notice
  bool event = false;            // a message beginning with "E"
  bool head = false;             // a command heads the queue
  bool expectsAnswer = false;    // the head expects an answer
  bool answerMatches = false;    // the message begins with the head's answer prefix
  bool forceWait = false;        // the head waits its whole wait out
  bool waitAfterAck = false;     // the head's wait starts at the acknowledgement
};

Verdict Classify(const FrameFacts& f);

// What the receive path does for a verdict.
enum class ReceiveAction : uint8_t {
  None,
  Deliver,      // hand the message to the engine or client it is for
  RestartWait,  // the answer timer starts again
  RestartAndDeliver,
  Resend,        // send the head again, asking for an acknowledgement
  StartWait,     // the acknowledgement starts the head's own wait
  ContinueWait,  // the acknowledgement stops repeats; the wait goes on
  HoldAnswer,    // keep the answer until the wait is out
  Complete,      // stop the wait, go idle, complete the head with `code`
  EndPoll,       // stop the wait, go idle, deliver the poll's answer
};

// Whose switch lets the line be written.
enum class LogGate : uint8_t {
  Always,
  UnlessFromComputer,  // DontLogPcksFromPc keeps packets from the computer out
  ForeignPackets,      // LogForeignPackets, and not from the computer under the switch
  UnlessHeadQuiet,     // the head command's psoDontLog
  PollTraffic,         // LogPollTraffic
};

struct ReceiveRule {
  const char* word;
  LogGate gate;
  bool withText;   // the line shows the message
  bool sinceSend;  // the line's time column counts from the last send
  ReceiveAction action;
  uint16_t code;  // for Complete
};

const ReceiveRule& RuleOf(Verdict v);

}  // namespace kalvoro
