#pragma once

// The link engine TKRTComms: one device, or as a hub the devices of its client engines, over one
// serial line, TCP connection or dialled-in device connection.
// What each event means for the transaction in progress is decided by the transaction core
// (Transaction.h); this class owns the port, the timers, the log outlets and the clients, feeds
// the core its events and carries out the actions it returns.
//
// Glossary of the published properties and events
//   Host, Port, Baud        where the link goes: a TCP host and port, or (empty Host) COM Port
//   KRTAddress              the device this engine talks to; 0 makes it a hub for client engines
//   KRTMode                 frame variant spoken and understood (KRT, KRTW or both)
//   WsServerMode            the link is a device connection that TKRTTCPServer binds
//   KRTTCPServer            that server
//   PufferSize              most commands the queue holds
//   ApdOutSize              the port's output buffer size
//   Timeout_1/_2/_3         answer waits of the first, second and later transmissions (ms)
//   Timeout_Poll            answer wait of a poll (ms)
//   Max_tries_cmd/_poll     transmissions of a command / of a poll
//   Max_tries_send          extra write attempts of one packet
//   Send_tries_timeout      longest wait for a full port to drain (Safe_send, ms)
//   Safe_send               a failed write waits for the port to drain before the next attempt
//   IDOfRepeatedPackets     whether a repeat gets a new packet ID
//   Pollingolo              the hub polls its clients every PollTimerInterval ms
//   PollCmd, PollAns        a client's poll text and its answer
//   AutoAnswer, AutoAnswerCmd, AutoAnswerAns   answer a device's message without the host
//   TryToConnectInterval    reconnect tick (ms); 20 idle ticks send a TCP keep-alive
//   VDN_to_KRT              the line carries VDN text lines, not frames
//   Nyugtat_is_jelezze      a bare acknowledgement is reported as "CSYAC"
//   Can_address_everyone    messages from any device reach this engine
//   Nyugtazas               acknowledge device packets that ask for it
//   Enable_ASYER            set the ASYER bit of KRTW frames
//   BroadcastVetele         take packets sent to 255 or 0
//   MindenVetele            take packets sent to anyone
//   DontLogPcksFromPc       leave packets from the computer's own address out of the log
//   FindClientsByKRTWAddr   a hub finds clients by the full KRTW address
//   NotifyClientsOnConnect  a hub passes link up and down to its clients
//   NotifyClientsOnLog      a hub copies packet lines to the clients they concern
//   LastPckTime             when this engine's device last sent a packet
//   NaploKomponens          the logging component (log file and records)
//   Description             its first three bytes prefix every packet line
//   OnReadEx, OnRead        a message nobody asked for; OnRead also gets successes of commands
//                           queued with neither OnAnswer nor OnResult
//   OnConnect, OnDisConnect the link came up / went down
//   OnPollError             a polled client did not answer
//
// Timing: nothing ticks without work. A command queued on a connected idle link leaves on the
// next event-loop pass, a received chunk is handled on the next pass after it arrives, and the
// waits the engine is given (answers, repeats, no connection, polls, reconnect) are deadlines of
// those lengths. The transaction's deadlines are the core's; this class runs one timer for the
// next of them. Each timer is taken from the platform only when first switched on (LazyTimer).
// An idle serial or dial-in link fires nothing; a TCP link keeps its reconnect
// tick, which counts the idle ticks of the keep-alive.
//
// Re-entry: the engine never runs a nested event loop. A write that waits for a full port to
// drain (Safe_send) and a serial port settling after a switch-off are states ended by a deadline;
// meanwhile commands wait in the queue and received bytes wait in the buffer. Every callback and
// event (a command's callbacks, OnRead, OnReadEx, OnConnect, OnDisConnect, OnPollError) may queue
// commands, switch this or any engine off and on, change settings, or destroy this engine or its
// hub: the engine calls out only when its state is consistent, holds no reference into its queue
// or client list across a call-out, and touches nothing of itself after a call-out destroyed it.
// A destroyed hub is dropped by every engine naming it as parent. Log outlets (the memo, the
// logging component) only record: they must not switch off or destroy the engine.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/Kuldendo.h"
#include "link/LazyTimer.h"
#include "link/LinkErrors.h"
#include "link/SharedSettings.h"
#include "link/Transaction.h"
#include "log/NaploRef.h"
#include "log/ReleaseListeners.h"
#include "platform/Platform.h"
#include "protocol/KRTProtocol.h"

namespace kalvoro {

class DeviceConnection;
class EngineServer;
class LogMemo;
class TNaplo;
class TNaploComponent;

using TOnIncomingEx =
    std::function<void(TKRTComms* sender, const std::string& s, uint16_t errorCode)>;
// Link-up, link-down and poll-error notices. The sender is the port's owner engine, a client
// engine, the server that bound the link, or none.
using TNotifyEvent = std::function<void(const void* sender)>;

// Single-threaded and driven by the timers and port events of the platform it is handed.
class TKRTComms {
 public:
  static constexpr int kPcAddress = kComputerAddress;
  static constexpr size_t kRxBufferCap = 4096;
  static constexpr size_t kRecentLogLines = 100;

  explicit TKRTComms(Platform& platform);
  ~TKRTComms();
  TKRTComms(const TKRTComms&) = delete;
  TKRTComms& operator=(const TKRTComms&) = delete;

  // ---- events
  TOnIncomingEx OnReadEx;
  TOnIncoming_tagged OnRead;
  TNotifyEvent OnPollError;
  TNotifyEvent OnConnect;
  TNotifyEvent OnDisConnect;

  // ---- published properties
  const std::string& Host() const { return FHost; }
  void SetHost(std::string v) { FHost = std::move(v); }
  int Port() const { return FPort; }
  void SetPort(int v) { FPort = v; }
  int Baud() const { return FSettings->baud; }
  void SetBaud(int v) { FSettings.Set(&EngineSettings::baud, v); }
  int KRTAddress() const { return FKRTAddress; }
  void SetKRTAddress(int v) { FKRTAddress = v; }
  bool WsServerMode() const { return FWsServerMode; }
  void SetWsServerMode(bool v) { FWsServerMode = v; }
  int PufferSize() const { return FSettings->pufferSize; }
  void SetPufferSize(int v) { FSettings.Set(&EngineSettings::pufferSize, v); }
  int ApdOutSize() const;
  void SetApdOutSize(int v);
  EngineServer* KRTTCPServer() const { return FKRTTCPServer; }
  void SetKRTTCPServer(EngineServer* server);
  const std::string& PollCmd() const { return FSettings->pollCmd; }
  void SetPollCmd(std::string v) { FSettings.Set(&EngineSettings::pollCmd, std::move(v)); }
  const std::string& PollAns() const { return FSettings->pollAns; }
  void SetPollAns(std::string v) { FSettings.Set(&EngineSettings::pollAns, std::move(v)); }
  const std::string& AutoAnswerCmd() const { return FSettings->autoAnswerCmd; }
  void SetAutoAnswerCmd(std::string v) { FSettings.Set(&EngineSettings::autoAnswerCmd, std::move(v)); }
  const std::string& AutoAnswerAns() const { return FSettings->autoAnswerAns; }
  void SetAutoAnswerAns(std::string v) { FSettings.Set(&EngineSettings::autoAnswerAns, std::move(v)); }
  int Timeout_1() const { return FTxs.timeout1; }
  void SetTimeout_1(int v) { FTxs.timeout1 = v; }
  int Timeout_2() const { return FTxs.timeout2; }
  void SetTimeout_2(int v) { FTxs.timeout2 = v; }
  int Timeout_3() const { return FTxs.timeout3; }
  void SetTimeout_3(int v) { FTxs.timeout3 = v; }
  int Timeout_Poll() const { return FTxs.timeoutPoll; }
  void SetTimeout_Poll(int v) { FTxs.timeoutPoll = v; }
  int Max_tries_cmd() const { return FTxs.maxTriesCmd; }
  void SetMax_tries_cmd(int v) { FTxs.maxTriesCmd = v; }
  int Max_tries_poll() const { return FTxs.maxTriesPoll; }
  void SetMax_tries_poll(int v) { FTxs.maxTriesPoll = v; }
  int Max_tries_send() const { return FSettings->maxTriesSend; }
  void SetMax_tries_send(int v) { FSettings.Set(&EngineSettings::maxTriesSend, v); }
  int Send_tries_timeout() const { return FTxs.sendTriesTimeout; }
  void SetSend_tries_timeout(int v) { FTxs.sendTriesTimeout = v; }
  TIDOfRepeatedPackets IDOfRepeatedPackets() const { return FTxs.idOfRepeats; }
  void SetIDOfRepeatedPackets(TIDOfRepeatedPackets v) { FTxs.idOfRepeats = v; }
  // Answer waits that follow the link (krt); none: the settings' waits. Not owned.
  void SetAnswerPacer(AnswerPacer* pacer) { FTxs.pacer = pacer; }
  int PollTimerInterval() const { return FSettings->pollTimerInterval; }
  void SetPollTimerInterval(int v);
  int TryToConnectInterval() const;
  void SetTryToConnectInterval(int v);
  bool Pollingolo() const { return FSettings->pollingolo; }
  void SetPollingolo(bool v) { FSettings.Set(&EngineSettings::pollingolo, v); }
  bool AutoAnswer() const { return FSettings->autoAnswer; }
  void SetAutoAnswer(bool v) { FSettings.Set(&EngineSettings::autoAnswer, v); }
  bool VDN_to_KRT() const { return FSettings->vdnToKrt; }
  void SetVDN_to_KRT(bool v) { FSettings.Set(&EngineSettings::vdnToKrt, v); }
  bool Nyugtat_is_jelezze() const { return FSettings->nyugtatIsJelezze; }
  void SetNyugtat_is_jelezze(bool v) { FSettings.Set(&EngineSettings::nyugtatIsJelezze, v); }
  bool Can_address_everyone() const { return FSettings->canAddressEveryone; }
  void SetCan_address_everyone(bool v) { FSettings.Set(&EngineSettings::canAddressEveryone, v); }
  bool Nyugtazas() const { return FTxs.nyugtazas; }
  void SetNyugtazas(bool v) { FTxs.nyugtazas = v; }
  bool Enable_ASYER() const { return FSettings->enableAsyer; }
  void SetEnable_ASYER(bool v) { FSettings.Set(&EngineSettings::enableAsyer, v); }
  bool BroadcastVetele() const { return FTxs.broadcastVetele; }
  void SetBroadcastVetele(bool v) { FTxs.broadcastVetele = v; }
  bool MindenVetele() const { return FTxs.mindenVetele; }
  void SetMindenVetele(bool v) { FTxs.mindenVetele = v; }
  bool DontLogPcksFromPc() const { return FTxs.dontLogPcksFromPc; }
  void SetDontLogPcksFromPc(bool v) { FTxs.dontLogPcksFromPc = v; }
  bool Safe_send() const { return FSettings->safeSend; }
  void SetSafe_send(bool v) { FSettings.Set(&EngineSettings::safeSend, v); }
  bool FindClientsByKRTWAddr() const { return FSettings->findClientsByKRTWAddr; }
  void SetFindClientsByKRTWAddr(bool v) { FSettings.Set(&EngineSettings::findClientsByKRTWAddr, v); }
  bool NotifyClientsOnConnect() const { return FSettings->notifyClientsOnConnect; }
  void SetNotifyClientsOnConnect(bool v) { FSettings.Set(&EngineSettings::notifyClientsOnConnect, v); }
  bool NotifyClientsOnLog() const { return FSettings->notifyClientsOnLog; }
  void SetNotifyClientsOnLog(bool v) { FSettings.Set(&EngineSettings::notifyClientsOnLog, v); }
  double LastPckTime() const { return FLastPckTime; }
  void SetLastPckTime(double v) { FLastPckTime = v; }
  TNaploComponent* NaploKomponens() const { return FNaplo.Component(); }
  void SetNaploKomponens(TNaploComponent* component);
  TKRTMode KRTMode() const { return FProtocol.KRTMode(); }
  void SetKRTMode(TKRTMode v) { FProtocol.SetKRTMode(v); }
  const std::string& Description() const { return FSettings->description; }
  void SetDescription(std::string v) { FSettings.Set(&EngineSettings::description, std::move(v)); }

  // Diagnostic switches, off by default: raw bytes of every chunk and packet, poll traffic,
  // and packets meant for other addresses.
  bool LogRawBytes() const { return FSettings->logRawBytes; }
  void SetLogRawBytes(bool v) { FSettings.Set(&EngineSettings::logRawBytes, v); }
  bool LogPollTraffic() const { return FTxs.logPollTraffic; }
  void SetLogPollTraffic(bool v) { FTxs.logPollTraffic = v; }
  bool LogForeignPackets() const { return FTxs.logForeignPackets; }
  void SetLogForeignPackets(bool v) { FTxs.logForeignPackets = v; }

  // Serial ports: COM n opens SerialPorts()[n] when mapped, else /dev/ttyS<n-1>.
  // A non-empty SerialDevice is opened instead, whatever Port says.
  const std::map<int, std::string>& SerialPorts() const { return FSettings->serialPorts; }
  void SetSerialPorts(std::map<int, std::string> v) {
    FSettings.Set(&EngineSettings::serialPorts, std::move(v));
  }
  const std::string& SerialDevice() const { return FSettings->serialDevice; }
  void SetSerialDevice(std::string v) { FSettings.Set(&EngineSettings::serialDevice, std::move(v)); }

  // ---- public, not published
  bool Active() const { return FActive; }
  void SetActive(bool value);
  TKRTComms* ParentComms() const { return FParent; }
  void SetParentComms(TKRTComms* parent);
  LogMemo* TrafficMemo() const { return FTrafficMemo; }
  void SetTrafficMemo(LogMemo* memo) { FTrafficMemo = memo; }
  const std::vector<std::string>& RecentLog() const { return FRecentLog; }

  // Holders of a plain reference (a settings frame) are told first thing in the destructor, so
  // they drop the reference before the engine is gone. Returns an id for removing the listener.
  int AddReleaseListener(std::function<void()> fn);
  void RemoveReleaseListener(int id);

  // ---- hub and clients
  bool AddClient(TKRTComms* client);
  bool RemoveClient(TKRTComms* client);
  TKRTComms* FindClient(int address) const;

  // ---- commands
  void SendCommand(const std::string& cmd, int32_t address, const std::string& answerPrefix,
                   TOnIncoming_tagged onAnswer, TOnIncoming_tagged onError, int32_t tag,
                   int32_t timeout, bool newIDOnRepeat);
  void SendAndForget(const std::string& cmd, int32_t address, TOnIncoming_tagged onDone,
                     int32_t tag);
  // Accepts, refuses, sends at once or queues; throws std::invalid_argument for options that
  // contradict each other.
  void DispatchCommand(std::unique_ptr<TKuldendo> cmd, TKRTComms* client);

  // ---- transport
  void TryToConnect();
  void HandleConnect(const void* sender);
  void HandleDisconnect(const void* sender);
  void HandleWsError(const void* sender, int errorCode);
  void HandleTriggerAvail();
  void HandleServerData(const void* server, const std::string& data);
  void BindSocket(const void* server, DeviceConnection* socket);
  void UnbindSocket(const void* server);

  // ---- log
  void LogLine(const std::string& text, int kind);
  // startTime is a monotonic tick (ms) or -1; from, to and seq are -1 for none.
  void LogPacketEvent(int kind, const std::string& eventWord, const std::string& data,
                      int64_t startTime, int64_t fromAddress, int64_t toAddress, int seq);

  // ---- sending, for the receive path and tests. Returns a link error code, or -1 while a
  // Safe_send write waits for the port to drain (it goes on by itself).
  int SendPacket(const std::string& data, TInfo info, int32_t address, int32_t packetID);

  // ---- read-only state for tests and hosts
  bool Connected() const { return FConnected; }
  bool Connecting() const { return FConnecting; }
  int ConnFailReason() const { return FConnFailReason; }
  TTransState TransState() const { return FCore.State(); }
  const Transaction& Core() const { return FCore; }
  size_t QueueLength() const { return FQueue.size(); }
  const TKuldendo* QueueAt(size_t i) const { return i < FQueue.size() ? FQueue[i].get() : nullptr; }
  uint8_t PacketID() const { return FCore.PacketID(); }
  const std::string& RxBuffer() const { return FRxBuffer; }
  const std::string& LastSent() const { return FLastSent; }
  // The two hold one copy of the settings that engines share (SharedSettings.h).
  bool SharesSettingsWith(const TKRTComms& other) const {
    return FSettings.SharedWith(other.FSettings);
  }
  int64_t ExpectedFrom() const { return FCore.ExpectedFrom(); }
  int Tries() const { return FCore.Tries(); }
  bool Attached() const { return FAttached; }
  const std::vector<TKRTComms*>& Clients() const { return FClients; }
  // The client engine of the poll in progress, or of the last poll (also while OnPollError runs).
  TKRTComms* PolledClient() const { return FCore.PolledClient(); }
  DeviceConnection* ClientSocket() const { return FClientSocket; }
  // The engine's own port, taken from the platform on first need (a server-mode engine has none).
  kalvoro::Port& PortObject();
  // The one timer of the transaction's deadlines (sends, answers, the no-connection wait, the
  // port's drain and settle), armed for the core's next deadline.
  const Timer& DeadlineTimer() const { return FDeadlineTimer; }
  const Timer& PollTimer() const { return FPollTimer; }
  const Timer& TryToConnectTimer() const { return FTryToConnectTimer; }
  const Timer& ReceiveTimer() const { return FReceiveTimer; }

 private:
  friend class TKuldendo;

  // transport
  PortSettings CurrentPortSettings() const;
  kalvoro::Port& OwnPort();
  bool PortOpen() const { return FApdPort != nullptr && FApdPort->IsOpen(); }
  void AfterReceive(const std::string& chunk);
  void HandleReceiveTimer();
  void NotifyLink(const void* sender, TNotifyEvent TKRTComms::*event);
  void ClosePortAndSettle();
  bool Settling() const;
  bool LinkWritable() const;
  bool WriteFrame(const std::string& frame, std::string& error);

  // queue
  static void ValidateOptions(const TKuldendo& cmd);
  void Refuse(std::unique_ptr<TKuldendo> cmd, uint16_t code, const char* logWord);
  void Report(TKuldendo& cmd, uint16_t code, const std::string& data, bool ackOnly,
              bool readFallback = true);
  void CompleteHead(uint16_t code, const std::string& data, bool ackOnly);
  void CompleteAt(size_t index, uint16_t code, const std::string& data, bool ackOnly);
  std::unique_ptr<TKuldendo> TakeFromQueue(size_t index);
  void DropClientCommands(TKRTComms* client);
  bool DropQueue(const std::shared_ptr<bool>& alive);
  bool AddressCarried(int64_t address) const;

  // send
  static constexpr int kWritePending = -1;
  int SendReply(const std::string& data, TInfo info, int32_t address, int32_t packetID);
  int SendPacketImpl(const std::string& data, TInfo info, int32_t address, int32_t packetID,
                     bool isReply);
  int WriteAttempts(ParkedWrite& write);
  void OnDrainCheck();
  void AfterHeadSent(int r);

  // receive
  void ReceivePackets(std::string& buffer);
  void ReceiveLines(std::string& buffer);
  void DeliverIncoming(int64_t address, const std::string& text, TInfo info, int64_t shortAddress);

  // the transaction core's events and actions
  int64_t Now() const { return FPlatform.TickMs(); }
  void OnDeadline();
  void OnPollTimer();
  void SendPass();
  void AskPass();
  void Schedule();
  void AnswerDeadline();
  void NoConnDeadline();
  void Carry(Actions actions);

  std::string TimeStamp() const;

  Platform& FPlatform;

  // published
  std::string FHost;
  int FPort = 1;
  int FKRTAddress = 0;
  bool FWsServerMode = false;
  EngineServer* FKRTTCPServer = nullptr;
  double FLastPckTime = 0;
  SharedEngineSettings FSettings;  // alike in most engines of a server: held once
  ReleaseListeners FReleaseListeners;

  // owned
  TKRTProtocol FProtocol;
  // Both hold nothing while unused: an idle engine of a large server carries no block for them.
  std::vector<std::string> FRecentLog;
  std::vector<std::unique_ptr<TKuldendo>> FQueue;
  std::vector<TKRTComms*> FClients;
  std::unique_ptr<kalvoro::Port> FApdPort;
  LazyTimer FPollTimer;
  LazyTimer FDeadlineTimer;
  LazyTimer FTryToConnectTimer;
  LazyTimer FReceiveTimer;
  int64_t FDeadlineAt = Transaction::kNone;  // what FDeadlineTimer is armed for

  // private state
  bool FActive = false;
  bool FConnected = false;
  bool FConnecting = false;
  bool FDirect = false;
  bool FAttached = false;
  TKRTComms* FParent = nullptr;
  std::vector<TKRTComms*> FChildren;  // every engine naming this one as parent, client or not
  // False once the destructor has begun: a call-out that destroyed the engine is seen here.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  int FConnFailReason = cfrNoConnection;
  std::string FRxBuffer;
  int FIdleTicks = 0;
  bool FReceiving = false;
  bool FDestroying = false;
  bool FSwitchingOff = false;  // SetActive(false) is calling out; FActive is cleared last
  NaploRef FNaplo;             // the logging component and the writer taken from it
  LogMemo* FTrafficMemo = nullptr;
  int FLastLogKind = 0;
  DeviceConnection* FClientSocket = nullptr;
  bool FPortIsSerial = false;

  // transactions
  TransactionSettings FTxs;
  Transaction FCore;
  std::string FLastSent;
};

}  // namespace kalvoro
