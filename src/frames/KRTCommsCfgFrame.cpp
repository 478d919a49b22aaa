/*
 * Ties the settings frame to one link engine. Binding reads the engine's settings into the frame,
 * then registers a listener that clears the pointer when called; CopyToEngine carries the settings
 * back and refuses an engine that is missing or active.
 */
#include "frames/KRTCommsCfgFrame.h"

#include "link/KRTComms.h"

namespace kalvoro {

TKRTCommsCfgFrame::TKRTCommsCfgFrame(std::string name) : TCfgFrame(std::move(name)) {}

TKRTCommsCfgFrame::~TKRTCommsCfgFrame() {
  // The listener captures this, so it has to come off the engine before the frame is gone.
  Unbind();
}

void TKRTCommsCfgFrame::Unbind() {
  if (FKRTComms != nullptr) FKRTComms->RemoveReleaseListener(FReleaseListener);
  FKRTComms = nullptr;
  FReleaseListener = -1;
}

void TKRTCommsCfgFrame::SetKRTComms(TKRTComms* value) {
  if (value == FKRTComms) return;
  Unbind();
  FKRTComms = value;
  if (value == nullptr) return;
  CopyFromEngine();
  FReleaseListener = value->AddReleaseListener([this] {
    FKRTComms = nullptr;
    FReleaseListener = -1;
  });
}

void TKRTCommsCfgFrame::CopyToEngine() {
  if (FKRTComms == nullptr) throw std::runtime_error(kNoEngine);
  if (FKRTComms->Active()) throw std::runtime_error(kEngineActive);
  const bool serial = ConnType() == ConnTypeSerial;
  FKRTComms->SetPort(serial ? ComPort() : TCPPort());
  FKRTComms->SetBaud(Baudrate());
  FKRTComms->SetHost(serial ? std::string() : IP());
  FKRTComms->SetKRTAddress(KRTAddress());
}

void TKRTCommsCfgFrame::CopyFromEngine() {
  if (FKRTComms == nullptr) throw std::runtime_error(kNoEngine);
  // CopyToEngine sends an empty host for serial, so an empty host selects serial here.
  SetConnType(FKRTComms->Host().empty() ? ConnTypeSerial : ConnTypeTCPIP);
  SetComPort(FKRTComms->Port());
  SetBaudrate(FKRTComms->Baud());
  SetIP(FKRTComms->Host());
  SetTCPPort(FKRTComms->Port());
  SetKRTAddress(FKRTComms->KRTAddress());
}

}  // namespace kalvoro
