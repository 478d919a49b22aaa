// Accepting, refusing, queueing and completing commands.
#include <stdexcept>

#include "link/KRTComms.h"
#include "link/LinkErrors.h"

namespace kalvoro {

namespace {

struct OptionPair {
  TSendOption a, b;
  const char* text;
};

// Checked in this order; the first pair fully present names the fault.
constexpr OptionPair kContradictions[] = {
    {psoForceAck, psoDontAck, "psoForceAck, psoDontAck"},
    {psoDontAck, psoWaitAfterAck, "psoDontAck, psoWaitAfterAck"},
    {psoForceWait, psoDontWait, "psoForceWait, psoDontWait"},
    {psoForceWait, psoDontQueue, "psoForceWait, psoDontQueue"},
    {psoWaitAfterAck, psoDontWait, "psoWaitAfterAck, psoDontWait"},
    {psoWaitAfterAck, psoDontAck, "psoWaitAfterAck, psoDontAck"},
    {psoWaitAfterAck, psoDontQueue, "psoWaitAfterAck, psoDontQueue"},
    {psoDontWait, psoUsePollTimeout, "psoDontWait, psoUsePollTimeout"},
    {psoDontWait, psoWaitAfterAck, "psoDontWait, psoWaitAfterAck"},
    {psoFirstInQueue, psoDontQueue, "psoFirstInQueue, psoDontQueue"},
    {psoDontQueue, psoUsePollTimeout, "psoDontQueue, psoUsePollTimeout"},
    {psoDontLog, psoLogAsPoll, "psoDontLog, psoLogAsPoll"},
};

}  // namespace

void TKuldendo::SendVia(std::unique_ptr<TKuldendo> record, TKRTComms* engine) {
  if (engine != nullptr) engine->DispatchCommand(std::move(record), nullptr);
}

void TKRTComms::SendCommand(const std::string& cmd, int32_t address,
                            const std::string& answerPrefix, TOnIncoming_tagged onAnswer,
                            TOnIncoming_tagged onError, int32_t tag, int32_t timeout,
                            bool newIDOnRepeat) {
  auto rec = std::make_unique<TKuldendo>(cmd, address);
  rec->AnswerPrefix = answerPrefix;
  rec->OnAnswer = std::move(onAnswer);
  rec->OnError = std::move(onError);
  rec->Tag = tag;
  rec->Timeout = timeout < 0 ? -timeout : timeout;
  rec->Options = {psoPlainCallbacks};
  if (newIDOnRepeat) rec->Options.Add(psoNewIDOnRepeat);
  if (rec->AnswerPrefix == "#") {
    rec->AnswerPrefix = "*";  // any answer, but the whole wait is waited out
    rec->Options.Add(psoForceWait);
  }
  if (timeout > 0) {
    rec->Options.Add(psoForceAck);
    rec->Options.Add(psoWaitAfterAck);
    if (rec->AnswerPrefix.empty()) rec->Options.Add(psoForceWait);
  }
  DispatchCommand(std::move(rec), nullptr);
}

void TKRTComms::SendAndForget(const std::string& cmd, int32_t address, TOnIncoming_tagged onDone,
                              int32_t tag) {
  auto rec = std::make_unique<TKuldendo>(cmd, address);
  rec->Tag = tag;
  rec->OnAnswer = onDone;
  rec->OnError = std::move(onDone);
  rec->Options = {psoDontAck, psoDontWait, psoNoRepeat, psoPlainCallbacks};
  DispatchCommand(std::move(rec), nullptr);
}

bool TKRTComms::AddressCarried(int64_t address) const {
  if (address < 0) return false;
  const bool encodesKRT = KRTMode() == PMKRTOnly || KRTMode() == PMDecodeBothEncodeKRT;
  return !encodesKRT || (address >= 1 && address <= 250) || address == 255;
}

void TKRTComms::ValidateOptions(const TKuldendo& cmd) {
  if (cmd.ObjTag != nullptr && !cmd.OnResult) {
    throw std::invalid_argument("Use of ObjTag without specifing OnResult");
  }
  for (const OptionPair& p : kContradictions) {
    if (cmd.Options.Has(p.a) && cmd.Options.Has(p.b)) {
      throw std::invalid_argument(std::string("Invalid options: ") + p.text);
    }
  }
}

void TKRTComms::DispatchCommand(std::unique_ptr<TKuldendo> cmd, TKRTComms* client) {
  if (cmd->Address <= 0) cmd->Address = FKRTAddress != 0 ? FKRTAddress : 1;

  if (FParent != nullptr) {
    if (FAttached && FActive && FParent->FActive) {
      FParent->DispatchCommand(std::move(cmd), this);
    } else {
      Refuse(std::move(cmd), leNotActive, "CSATNEMAKT");
    }
    return;
  }

  const bool dontQueue = cmd->Options.Has(psoDontQueue);
  if (!FActive) return Refuse(std::move(cmd), leNotActive, "NEM AKTIV");
  // An address the frame cannot carry would reach the wrong device, or every device.
  if (!AddressCarried(cmd->Address)) return Refuse(std::move(cmd), leBadAddress, "ROSSZ CIM");
  if (dontQueue && !FConnected) return Refuse(std::move(cmd), leNoConnection, "NINCS KAPCS");
  if (!dontQueue && FQueue.size() >= static_cast<size_t>(std::max(FSettings->pufferSize, 0))) {
    return Refuse(std::move(cmd), leWriteFailed, "PUFFER TELE");
  }
  // The head of a transaction in progress is not displaced, whether or not the link is still up.
  if (cmd->Options.Has(psoFirstInQueue) && FCore.Running() &&
      (FCore.State() == tsWaitOut || FCore.State() == tsAwaitAnswer)) {
    return Refuse(std::move(cmd), leNotPaused, "NEM PAUSED");
  }

  ValidateOptions(*cmd);
  cmd->Client = client;

  if (dontQueue) {
    if (!cmd->Options.Has(psoDontLog)) {
      LogPacketEvent(lkTransmit, "GYORSPARANCS", cmd->Command, -1, -1, cmd->Address,
                     FCore.NextPacketID());
    }
    const int r = SendPacket(cmd->Command, InfoFor(*cmd), cmd->Address, -1);
    if (r == kWritePending) {
      FCore.ParkedFor(std::move(cmd), false, {});  // reported when the write ends
      return;
    }
    Report(*cmd, static_cast<uint16_t>(r), "", false, false);
    return;
  }

  if (cmd->Options.Has(psoFirstInQueue)) {
    // A head whose write waits for the port is on its way already: the new command goes next.
    FQueue.insert(FQueue.begin() + (FCore.HeadWriteInFlight() ? 1 : 0), std::move(cmd));
  } else {
    FQueue.push_back(std::move(cmd));
  }
  AskPass();
}

void TKRTComms::Refuse(std::unique_ptr<TKuldendo> cmd, uint16_t code, const char* logWord) {
  LogPacketEvent(lkSendSide, logWord, cmd->Command, -1, -1, cmd->Address, -1);
  Report(*cmd, code, "", false);
}

// Calls the one callback a finished command is owed. A success with neither OnAnswer nor
// OnResult goes to OnRead, except for the immediate result of an unqueued command.
void TKRTComms::Report(TKuldendo& cmd, uint16_t code, const std::string& data, bool ackOnly,
                       bool readFallback) {
  const bool plain = cmd.Options.Has(psoPlainCallbacks);
  const std::string text = ackOnly && FSettings->nyugtatIsJelezze ? "CSYAC" : data;
  if (FDestroying) return;
  if (ackOnly && !FSettings->nyugtatIsJelezze) return;  // a bare acknowledgement is not reported
  if (!plain && cmd.OnResult) {
    cmd.OnResult(this, text, code, cmd.Tag, cmd.ObjTag, cmd.Note);
  } else if (plain && code != 0) {
    if (cmd.OnError) cmd.OnError(text, code, cmd.Tag);
  } else if (plain && cmd.OnAnswer) {
    cmd.OnAnswer(text, code, cmd.Tag);
  } else if (code == 0 && readFallback && !cmd.OnAnswer && !cmd.OnResult && OnRead) {
    OnRead(text, code, cmd.Tag);
  }
}

void TKRTComms::CompleteHead(uint16_t code, const std::string& data, bool ackOnly) {
  CompleteAt(0, code, data, ackOnly);
}

void TKRTComms::CompleteAt(size_t index, uint16_t code, const std::string& data, bool ackOnly) {
  if (index >= FQueue.size()) return;
  // Out of the queue before any callback runs, so a callback may queue a new command.
  std::unique_ptr<TKuldendo> rec = TakeFromQueue(index);
  Report(*rec, code, data, ackOnly);
}

std::unique_ptr<TKuldendo> TKRTComms::TakeFromQueue(size_t index) {
  std::unique_ptr<TKuldendo> rec = std::move(FQueue[index]);
  FQueue.erase(FQueue.begin() + static_cast<std::ptrdiff_t>(index));
  if (FQueue.empty()) FQueue.shrink_to_fit();  // an idle engine keeps no room for commands
  return rec;
}

void TKRTComms::DropClientCommands(TKRTComms* client) {
  const std::shared_ptr<bool> alive = FAlive;
  // The client's commands leave the queue before any of them is reported.
  std::vector<std::unique_ptr<TKuldendo>> dropped;
  for (size_t i = FQueue.size(); i-- > 0;) {
    if (FQueue[i]->Client != client) continue;
    if (i == 0) {
      FCore.HeadEnded(Now());
      Schedule();
    }
    dropped.push_back(TakeFromQueue(i));
  }
  for (auto it = dropped.rbegin(); it != dropped.rend() && *alive; ++it) {
    Report(**it, leDropped, "", false);
  }
}

}  // namespace kalvoro
