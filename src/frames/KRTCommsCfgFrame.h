#pragma once

#include <stdexcept>
#include <string>

#include "frames/CfgFrame.h"

namespace kalvoro {

class TKRTComms;

// The connection settings frame bound to one link engine: it shows the engine's settings when
// bound and writes its own into the engine before every action. The engine is not owned; when
// it is destroyed first, the frame drops it.
class TKRTCommsCfgFrame : public TCfgFrame {
 public:
  static constexpr char kNoEngine[] = "Nincs beállítva TKRTComms komponens";
  static constexpr char kEngineActive[] = "Nyitott TKRTComms paraméterei nem változtathatók";

  explicit TKRTCommsCfgFrame(std::string name = "KRTCommsCfgFrame");
  ~TKRTCommsCfgFrame() override;

  TKRTComms* KRTComms() const { return FKRTComms; }
  // Binding an engine copies its settings into the frame; binding the same one again does not.
  void SetKRTComms(TKRTComms* value);

  // Frame to engine: port (COM number or TCP port), baud rate, host (empty for serial) and
  // address. Throws std::runtime_error when no engine is bound or the engine is on.
  void CopyToEngine();
  // Engine to frame. Throws std::runtime_error when no engine is bound.
  void CopyFromEngine();

 private:
  void Unbind();

  TKRTComms* FKRTComms = nullptr;
  int FReleaseListener = -1;
};

}  // namespace kalvoro
