#pragma once

// The connection settings frame as plain state and rules: how a device is reached (a serial
// port with its baud rate, or a host:port text with a remembered list of such texts) and the
// device's KRT address. The state is that of the frame's controls; a view shows it and passes
// the operator's changes back through the control setters below.

#include <functional>
#include <string>
#include <vector>

#include "i18n/Translatable.h"

namespace kalvoro {

enum TConnType { ConnTypeSerial = 0, ConnTypeTCPIP = 1 };

class TCfgFrame {
 public:
  static constexpr char kDefaultIPText[] = "localhost:1001";
  // Captions and items of the controls; the view translates the marked ones (context "CfgFrame").
  static constexpr char kConnTypeCaption[] = KALVORO_TR_NOOP("CfgFrame", "A kapcsolat típusa");
  static constexpr char kSerialItem[] = KALVORO_TR_NOOP("CfgFrame", "soros porti kapcsolat");
  static constexpr char kTCPIPItem[] =
      KALVORO_TR_NOOP("CfgFrame", "TCP/IP (internet vagy ethernet hálózat)");
  static constexpr char kSorosPortLabel[] = KALVORO_TR_NOOP("CfgFrame", "A használt soros port:");
  static constexpr char kBaudrateLabel[] = KALVORO_TR_NOOP("CfgFrame", "A soros porti baudrate:");
  static constexpr char kIPAddressLabel[] =
      KALVORO_TR_NOOP("CfgFrame", "Az IP-cím és a TCP-port (kettősponttal elválasztva):");
  static constexpr char kAddIPCaption[] = "+";
  static constexpr char kRemoveIPCaption[] = "–";
  static constexpr char kKRTAddressLabel[] = KALVORO_TR_NOOP("CfgFrame", "A készülék KRT-címe:");
  // "COM  1" to "COM 50".
  static const std::vector<std::string>& SorosPortItems();
  static const std::vector<std::string>& BaudrateItems();

  // name: the component name, which also names the frame's own ini section (name + "_IPLIST").
  explicit TCfgFrame(std::string name = "CfgFrame");
  virtual ~TCfgFrame() = default;
  TCfgFrame(const TCfgFrame&) = delete;
  TCfgFrame& operator=(const TCfgFrame&) = delete;

  const std::string& Name() const { return FName; }

  // ---- published properties
  // Selected COM item + 1, 0 when none; writing 1..50 selects it, anything else selects none.
  int ComPort() const { return FSorosPortIndex + 1; }
  void SetComPort(int value);
  // The selected rate, 115200 when none; writing a rate not in the list selects "150".
  int Baudrate() const;
  void SetBaudrate(int value);
  // The host:port text before its first colon; empty without a colon.
  std::string IP() const;
  void SetIP(const std::string& value);
  // The text after the first colon (the whole text without one) as a number, else 1001.
  int TCPPort() const;
  void SetTCPPort(int value);
  // The address field as a number, 0 when it holds none.
  int KRTAddress() const;
  void SetKRTAddress(int value);
  // The host:port list, kept sorted without regard to letter case; writing it leaves the text.
  const std::vector<std::string>& IPList() const { return FIPItems; }
  void SetIPList(const std::vector<std::string>& value);
  // Path of the frame's own ini file for the list; empty: the frame keeps no file.
  const std::string& IniFile() const { return FIniFile; }
  void SetIniFile(std::string value) { FIniFile = std::move(value); }
  TConnType ConnType() const { return FConnTypeIndex == 1 ? ConnTypeTCPIP : ConnTypeSerial; }
  // A change of selection acts as a click on the connection type.
  void SetConnType(TConnType value);
  bool KRTAddrVisible() const { return FKRTAddrVisible; }
  // Shows or hides the address panel, then sets KRTAddress to 0 (shown) or 1 (hidden).
  void SetKRTAddrVisible(bool value);
  // Every input control of the frame follows; labels keep their look.
  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool value);

  // The list in comma text, sorted, without entries that repeat one another regardless of
  // case (the first stays), trimmed, without empty entries; "localhost:1001" when none is left.
  static std::string ValidateIPList(const std::string& s);

  // ---- handlers
  void rgConnTypeClick();
  void buttAddIPClick();
  void buttRemoveIPClick();

  // ---- the controls, as the operator changes them and a view shows them
  int ConnTypeIndex() const { return FConnTypeIndex; }
  // The page shown: 0 serial, 1 TCP/IP.
  int PageIndex() const { return FPageIndex; }
  int SorosPortIndex() const { return FSorosPortIndex; }
  void SelectSorosPort(int index);
  int BaudrateIndex() const { return FBaudrateIndex; }
  void SelectBaudrate(int index);
  const std::string& IPText() const { return FIPText; }
  void SetIPText(std::string text);
  // The list entry the field shows, -1 when the text was typed or none is selected.
  int IPItemIndex() const { return FIPItemIndex; }
  // Shows that entry in the field; an index outside the list selects none and empties it.
  void SelectIPItem(int index);
  const std::string& KRTAddressText() const { return FKRTAddressText; }
  void SetKRTAddressText(std::string text);

  // Called after every change of the state above.
  std::function<void()> OnChange;

 protected:
  void Changed();

 private:
  std::string IniSection() const { return FName + "_IPLIST"; }
  void SetItems(std::vector<std::string> items);

  std::string FName;
  std::string FIniFile;
  int FConnTypeIndex = 0;
  int FPageIndex = 0;
  int FSorosPortIndex = -1;
  int FBaudrateIndex = -1;
  std::string FIPText = kDefaultIPText;
  std::vector<std::string> FIPItems;
  int FIPItemIndex = -1;
  std::string FKRTAddressText = "1";
  bool FKRTAddrVisible = true;
  bool FEnabled = true;
};

}  // namespace kalvoro
