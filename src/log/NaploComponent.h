#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "log/DBNaplo.h"
#include "log/LogMemo.h"
#include "log/Naplo.h"
#include "log/ReleaseListeners.h"

namespace kalvoro {

enum TLogLevel { LogErrorsOnly, LogFromWarningsUp, LogFromNotesUp, LogEverything };

// The writer keeps the level as a numeric threshold: each level writes its
// own, and any threshold reads back as the level whose range holds it.
int32_t LogLevelThreshold(TLogLevel level);
TLogLevel LogLevelOfThreshold(int32_t threshold);

inline constexpr char kDefaultLogFile[] = "./Vintu.log";

// Configures and shares one log writer: link engines and servers take its
// Naplo() and write into it. Logging is off until an owner switches it on.
class TNaploComponent {
 public:
  TNaploComponent();
  TNaploComponent(const TNaploComponent&) = delete;
  TNaploComponent& operator=(const TNaploComponent&) = delete;
  // Tells every release listener first, so that holders of the writer drop it
  // while it still exists.
  ~TNaploComponent();

  bool ConvertToPrintable() const { return FNaplo.ConvertToPrintable(); }
  void SetConvertToPrintable(bool on) { FNaplo.SetConvertToPrintable(on); }
  bool Logging() const { return FNaplo.Logging(); }
  void SetLogging(bool on) { FNaplo.SetLogging(on); }
  bool LogTime() const { return FNaplo.LogTime(); }
  void SetLogTime(bool on) { FNaplo.SetLogTime(on); }
  bool LogEvertythingToDB() const { return FNaplo.LogEvertythingToDB(); }
  void SetLogEvertythingToDB(bool on) { FNaplo.SetLogEvertythingToDB(on); }
  const std::string& LogFile() const { return FNaplo.LogFile(); }
  void SetLogFile(const std::string& path) { FNaplo.SetLogFile(path); }
  int32_t LogLimit() const { return FNaplo.LogLimit(); }
  void SetLogLimit(int32_t bytes) { FNaplo.SetLogLimit(bytes); }
  TLogLevel LogLevel() const { return LogLevelOfThreshold(FNaplo.LogLevel()); }
  void SetLogLevel(TLogLevel level) { FNaplo.SetLogLevel(LogLevelThreshold(level)); }
  kalvoro::LogMemo* LogMemo() const { return FNaplo.LogMemo(); }
  void SetLogMemo(kalvoro::LogMemo* memo) { FNaplo.SetLogMemo(memo); }
  const std::optional<TLogDataSet>& DataSet() const { return FNaplo.DBNaplo().DataSet(); }
  void SetDataSet(const std::optional<TLogDataSet>& dataSet) {
    FNaplo.DBNaplo().SetDataSet(dataSet);
  }

  TNaplo& Naplo() { return FNaplo; }

  // fn is called once when the component goes away; the id removes it earlier.
  int AddReleaseListener(std::function<void()> fn);
  void RemoveReleaseListener(int id);

 private:
  TNaplo FNaplo;
  ReleaseListeners FReleaseListeners;
};

}  // namespace kalvoro
