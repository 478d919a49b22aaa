#pragma once

// A simulated KRT field device, for tests, benchmarks and `krt devsim`.
//
// The device knows nothing of transports: it is fed the bytes that arrive on its line and hands
// its replies to the link the request came over (SimReplyPath). It keeps its own clock as an
// offset from the computer's clock, so it runs in virtual time under SimPlatform and in real
// time under Qt. Later replies go through the scheduling function it is given; it never sleeps.
//
// What it understands (a packet for its address or for 255, asking for an acknowledgement or
// not):
//   a command in replies  answered with its answer there, before anything below;
//   "CRTGC"               answered with "ARTGC" + its clock (six bytes);
//   "CRTSC" + six bytes   sets its clock, no answer;
//   "CSYSI"               answered with "ASYSI" (identifies it by its sender address);
//   its poll command      answered with its poll answer.
// A packet that asks for an acknowledgement gets a positive one, before the answer if there is
// one; any other command is acknowledged that way and otherwise ignored. Replies go from the
// device's address to the computer (250) with the request's packet ID. Acknowledgements,
// damaged frames and packets for other addresses get nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "protocol/DateTime.h"
#include "protocol/KRTProtocol.h"

namespace kalvoro {

// What a device needs from its surroundings: the computer's clock, which its own clock is an
// offset from, and a way to act later.
struct SimDeviceContext {
  std::function<TDateTime()> now;
  std::function<void(std::function<void()> task, int delayMs)> schedule;
};

// The link one request came over; its replies go back the same way, also when they are late.
struct SimReplyPath {
  std::function<void(const std::string& bytes)> send;
  // Closes the link. Unset where a link cannot be dropped; such a request goes unanswered.
  std::function<void()> drop;
};

// Ways a device fails the computer, switched on one by one for tests and demonstrations.
struct SimMisbehaviour {
  bool silent = false;         // hears requests but never reacts
  bool identifyOnly = false;   // answers the identification request, then nothing else
  int lateMs = 0;              // every reply this much later
  int negativeAcks = 0;        // the next n requests get a negative acknowledgement instead
  bool wrongPacketID = false;  // replies carry another packet ID than the request
  bool wrongPrefix = false;    // answers begin with 'X' instead of their own first letter
  bool garbage = false;        // junk that ends in an end marker goes before every reply
  bool damaged = false;        // replies carry a wrong checksum
  bool split = false;          // replies go out one byte at a time, 1 ms apart
  bool drop = false;           // a request drops the link instead of being answered
};

// A set-clock command as it arrived: how far the device's clock was from the computer's before
// and after it took the new time (seconds, positive: the device ahead).
struct SimClockSet {
  uint32_t address = 0;
  TDateTime arrivedAt = 0;  // the computer's clock when the command arrived
  TDateTime setTo = 0;
  double offsetBefore = 0;
  double offsetAfter = 0;
};

struct SimDeviceConfig {
  uint32_t address = 2;
  TKRTMode mode = PMKRTOnly;      // PMKRTOnly speaks KRT, PMKRTWOnly KRTW
  double clockOffsetSeconds = 0;  // how far the device's clock is ahead of the computer's
  double driftPpm = 0;            // how fast it runs ahead (negative: behind), from every set on
  std::function<void(const SimClockSet&)> onSet;  // told of every set-clock command acted on
  std::string pollCommand = "c";
  std::string pollAnswer = "a";
  // Whole commands and their answers, looked up before the built-in commands; an empty answer
  // makes the command one that is only acknowledged.
  std::map<std::string, std::string> replies;
  SimMisbehaviour misbehaviour;
};

class SimDevice {
 public:
  static constexpr uint32_t kComputerAddress = 250;
  static constexpr uint32_t kBroadcastAddress = 255;

  SimDevice(const SimDeviceConfig& config, SimDeviceContext context);

  // Bytes that arrived on the device's line. Every complete frame is acted on at once; an
  // incomplete one waits for the rest (at most the last 4096 bytes are kept).
  void Feed(const std::string& bytes, const SimReplyPath& path);

  uint32_t Address() const { return FAddress; }
  TDateTime Clock() const;
  void SetClock(TDateTime time);
  SimMisbehaviour& Misbehaviour() { return FMisbehaviour; }

  // Requests for this device (or for everyone) heard so far, whatever came of them.
  int Requests() const { return FRequests; }

 private:
  void Handle(const std::string& frame, const SimReplyPath& path);
  // The answer a command asks for, or "" when it asks for none; acts on the command.
  std::string Act(const std::string& command);
  // One reply frame, spoilt as the misbehaviours say.
  std::string Frame(const std::string& data, TInfo info, uint8_t packetID);
  // Puts the replies to one request on the link, late or split as the misbehaviours say.
  void Deliver(const std::string& bytes, const SimReplyPath& path);
  std::string Junk() const;

  const uint32_t FAddress;
  const std::string FPollCommand;
  const std::string FPollAnswer;
  const std::map<std::string, std::string> FReplies;
  SimMisbehaviour FMisbehaviour;
  SimDeviceContext FContext;
  double FClockOffset;  // days, at FDriftFrom
  const double FDrift;  // days gained per day
  TDateTime FDriftFrom;
  std::function<void(const SimClockSet&)> FOnSet;
  TKRTProtocol FProtocol;
  std::string FBuffer;
  int FRequests = 0;
};

}  // namespace kalvoro
