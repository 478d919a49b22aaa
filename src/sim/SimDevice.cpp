/*
 * Turns the raw bytes of a line into a field device's replies. Feed gathers bytes and cuts out
 * frames, Handle decodes and filters each one, Act carries out the command and gives the answer
 * text, Frame encodes it and Deliver sends it now or later. The same FProtocol decodes requests
 * and encodes replies, so a request's fields must be read out before the first Frame call
 * overwrites them. Switched-on faults end a request early in Handle, spoil bytes in Frame or
 * change the timing in Deliver.
 */
#include "sim/SimDevice.h"

#include <utility>
#include <vector>

#include "protocol/DeviceTime.h"

namespace kalvoro {

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr size_t kBufferCap = 4096;
constexpr int kSplitGapMs = 1;

constexpr char kReadClock[] = "CRTGC";
constexpr char kClockAnswer[] = "ARTGC";
constexpr char kSetClock[] = "CRTSC";
constexpr char kIdentify[] = "CSYSI";
constexpr char kIdentityAnswer[] = "ASYSI";

// Any value other than the right one, clear of markers and of 00.
char DamagedChecksum(char checksum) {
  return checksum == '0' ? '1' : '0';
}

}  // namespace

// The clock is kept in days: an offset of 43200 seconds becomes 0.5. FDriftFrom calls the clock
// function out of FContext, so FContext has to stay declared ahead of it in the class.
SimDevice::SimDevice(const SimDeviceConfig& config, SimDeviceContext context)
    : FAddress(config.address),
      FPollCommand(config.pollCommand),
      FPollAnswer(config.pollAnswer),
      FReplies(config.replies),
      FMisbehaviour(config.misbehaviour),
      FContext(std::move(context)),
      FClockOffset(config.clockOffsetSeconds / kSecondsPerDay),
      FDrift(config.driftPpm * 1e-6),
      FDriftFrom(FContext.now()),
      FOnSet(config.onSet),
      FProtocol(config.address) {
  FProtocol.SetKRTMode(config.mode);
}

// Adds the fixed offset and the drift gathered since FDriftFrom. At 100 ppm, one day after the
// last set, the drift part is 1 * 0.0001 day, or 8.64 seconds ahead.
TDateTime SimDevice::Clock() const {
  const TDateTime now = FContext.now();
  return now + FClockOffset + (now - FDriftFrom) * FDrift;
}

// Restarts the drift from this moment, so earlier drift is not counted again. FDriftFrom is
// assigned first because the new offset is measured from it.
void SimDevice::SetClock(TDateTime time) {
  FDriftFrom = FContext.now();
  FClockOffset = time - FDriftFrom;
}

void SimDevice::Feed(const std::string& bytes, const SimReplyPath& path) {
  FBuffer += bytes;
  if (FBuffer.size() > kBufferCap) FBuffer.erase(0, FBuffer.size() - kBufferCap);
  for (std::string frame = FProtocol.ExtractFrame(FBuffer); !frame.empty();
       frame = FProtocol.ExtractFrame(FBuffer)) {
    Handle(frame, path);
  }
}

void SimDevice::Handle(const std::string& frame, const SimReplyPath& path) {
  const std::string command = FProtocol.DecodeFrame(frame);
  if (FProtocol.FrameError() != kFrameOk) return;  // the computer repeats what it gets no reply to
  const uint32_t to = FProtocol.Cimzett();
  const TInfo info = FProtocol.Info();
  if (to != FAddress && to != kBroadcastAddress) return;
  if (info != nem_kerek_nyugtat && info != kerek_nyugtat) return;  // acknowledgements
  ++FRequests;
  if (FMisbehaviour.silent) return;
  if (FMisbehaviour.identifyOnly && command != kIdentify) return;

  const uint8_t packetID = FProtocol.CsomagSorszam();
  // Takes the place of both acknowledgement and answer, even for a request that asked for neither.
  // Act is not reached, so a set-clock command refused here leaves the clock as it was.
  if (FMisbehaviour.negativeAcks > 0) {
    --FMisbehaviour.negativeAcks;
    Deliver(Frame("", negativ_nyugta, packetID), path);
    return;
  }
  if (FMisbehaviour.drop) {
    if (path.drop) FContext.schedule(path.drop, FMisbehaviour.lateMs);
    return;
  }
  // The answer is fixed now, before any delay: with lateMs set, a clock reply carries the time of
  // the request and not that of its sending.
  const std::string answer = Act(command);
  std::string replies;
  if (info == kerek_nyugtat) replies += Frame("", pozitiv_nyugta, packetID);
  if (!answer.empty()) replies += Frame(answer, nem_kerek_nyugtat, packetID);
  if (!replies.empty()) Deliver(replies, path);
}

std::string SimDevice::Act(const std::string& command) {
  if (const auto reply = FReplies.find(command); reply != FReplies.end()) return reply->second;
  if (command == kReadClock) return kClockAnswer + EncodeDeviceTime(Clock());
  if (command == kIdentify) return kIdentityAnswer;
  if (command == FPollCommand) return FPollAnswer;
  // sizeof counts the terminating null, so 6 - 1 letters and the six time bytes make 11; a command
  // of another length is not taken as a clock setting.
  if (command.size() == sizeof kSetClock - 1 + kDeviceTimeLength &&
      command.starts_with(kSetClock)) {
    // A value that is no valid time leaves the clock alone.
    if (const TDateTime time = DecodeDeviceTime(command, sizeof kSetClock); time != 0) {
      SimClockSet report{FAddress, FContext.now(), time, 0, 0};
      // Has to be worked out before SetClock, which overwrites the offset and drift that Clock
      // reads.
      report.offsetBefore = (Clock() - report.arrivedAt) * kSecondsPerDay;
      SetClock(time);
      report.offsetAfter = (time - report.arrivedAt) * kSecondsPerDay;
      if (FOnSet) FOnSet(report);
    }
  }
  return "";
}

std::string SimDevice::Frame(const std::string& data, TInfo info, uint8_t packetID) {
  std::string payload = data;
  if (FMisbehaviour.wrongPrefix && !payload.empty()) payload[0] = payload[0] == 'X' ? 'Y' : 'X';
  FProtocol.SetCimzett(kComputerAddress);
  FProtocol.SetFelado(FAddress);
  FProtocol.SetFelado_rovid_cim(static_cast<uint8_t>(FAddress));
  // Stays within 1 to 250 and always differs from the request's ID: 7 gives 8, 250 gives 1.
  FProtocol.SetCsomagSorszam(FMisbehaviour.wrongPacketID ? packetID % 250 + 1 : packetID);
  FProtocol.SetInfo(info);
  FProtocol.SetEnable_ASYER(false);
  FProtocol.SetHeader_extension({});  // decoding a request may have left one there
  std::string frame = FProtocol.EncodeFrame(payload);
  if (FMisbehaviour.damaged) frame[frame.size() - 2] = DamagedChecksum(frame[frame.size() - 2]);
  return FMisbehaviour.garbage ? Junk() + frame : frame;
}

void SimDevice::Deliver(const std::string& bytes, const SimReplyPath& path) {
  std::vector<std::string> chunks;
  if (FMisbehaviour.split) {
    for (char byte : bytes) chunks.emplace_back(1, byte);
  } else {
    chunks.push_back(bytes);
  }
  // With split on, the whole reply is scheduled in one go: lateMs 20 puts the bytes at 20, 21, 22
  // ms. With lateMs 0 the first byte goes out directly and the rest follow from 1 ms on.
  int delay = FMisbehaviour.lateMs;
  for (std::string& chunk : chunks) {
    if (delay <= 0) {
      path.send(chunk);
    } else {
      // Only the path is captured: a late reply needs nothing of the device.
      FContext.schedule([send = path.send, chunk = std::move(chunk)] { send(chunk); }, delay);
    }
    if (FMisbehaviour.split) delay += kSplitGapMs;
  }
}

// Line noise: bytes that are no frame, cut off by the variant's end marker so that the receiver
// has to deal with them as a piece of their own.
std::string SimDevice::Junk() const {
  const bool krtw =
      FProtocol.KRTMode() == PMKRTWOnly || FProtocol.KRTMode() == PMDecodeBothEncodeKRTW;
  return std::string("\x01\x02noise\x7F") + (krtw ? kKRTWEnd : kKRTEnd);
}

}  // namespace kalvoro
