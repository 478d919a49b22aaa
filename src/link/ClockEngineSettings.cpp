/*
 * Loads an engine with fixed link values through its setters, leaving Host, Port and switching on
 * to the caller.
 */
#include "link/ClockEngineSettings.h"

#include "link/KRTComms.h"

namespace kalvoro {

void ApplyClockEngineSettings(TKRTComms& e) {
  e.SetBaud(38400);
  e.SetKRTAddress(2);
  e.SetKRTMode(PMKRTOnly);
  e.SetPufferSize(500);
  // Also creates the engine's port if it has none yet.
  e.SetApdOutSize(4096);
  e.SetPollCmd("c");
  e.SetPollAns("a");
  e.SetAutoAnswerCmd("c");
  e.SetAutoAnswerAns("a");
  // With three transmissions and no pacer, an unanswered command waits 110 + 160 + 230 = 500 ms.
  e.SetTimeout_1(110);
  e.SetTimeout_2(160);
  e.SetTimeout_3(230);
  e.SetTimeout_Poll(100);
  e.SetMax_tries_cmd(3);
  e.SetMax_tries_poll(1);
  e.SetMax_tries_send(2);
  e.SetSend_tries_timeout(2500);
  e.SetIDOfRepeatedPackets(irpUseParameter);
  e.SetPollTimerInterval(2000);
  e.SetTryToConnectInterval(3000);
  e.SetPollingolo(false);
  e.SetAutoAnswer(false);
  e.SetVDN_to_KRT(false);
  e.SetNyugtat_is_jelezze(true);
  e.SetCan_address_everyone(false);
  e.SetNyugtazas(false);
  e.SetEnable_ASYER(false);
  e.SetBroadcastVetele(true);
  e.SetMindenVetele(false);
  e.SetDontLogPcksFromPc(false);
  e.SetSafe_send(false);
  // Off, so switching on a parentless engine starts TryToConnect and its timer.
  e.SetWsServerMode(false);
}

}  // namespace kalvoro
