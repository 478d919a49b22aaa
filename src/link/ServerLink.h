#pragma once

#include <string>

#include "link/SharedSettings.h"

namespace kalvoro {

class TKRTComms;

// A device connection that a server accepted and bound to a server-mode engine.
class DeviceConnection {
 public:
  virtual ~DeviceConnection() = default;
  virtual bool Write(const std::string& bytes, std::string& error) = 0;
  virtual bool IsConnected() const = 0;
  virtual void Close() = 0;
  virtual std::string RemoteAddress() const = 0;  // dotted IPv4
  virtual int RemotePort() const = 0;
};

// The server a server-mode engine registers with when it is switched on.
class EngineServer {
 public:
  virtual ~EngineServer() = default;
  virtual void AddEngine(TKRTComms* engine) = 0;
  virtual void RemoveEngine(TKRTComms* engine) = 0;
  // Every engine that names the server, switched on or not, so that the server can clear
  // those references when it goes away first.
  virtual void AddReferrer(TKRTComms* engine) = 0;
  virtual void RemoveReferrer(TKRTComms* engine) = 0;
  // Where the engines registering with the server share settings that are alike.
  virtual EngineSettingsPool& SettingsPool() = 0;
};

}  // namespace kalvoro
