/*
 * Keeps the field texts and selected indexes as the stored state and works out the port, baud
 * rate, host and address from them on each read, so unusable text yields a fallback value instead
 * of an error. Setters end in Changed, which notifies the view. Switching to TCP/IP reloads the
 * remembered host:port list when an ini file is named, and adding an entry writes it back; both
 * pass the list through ValidateIPList. Replacing the list drops the selected index, so an item
 * has to be selected afterwards.
 */
#include "frames/CfgFrame.h"

#include <algorithm>
#include <cstdio>

#include "frames/IniFile.h"
#include "frames/Strings.h"

namespace kalvoro {

namespace {

constexpr int kComPorts = 50;
constexpr int kBaudrateWhenNone = 115200;
constexpr int kTCPPortWhenNone = 1001;
constexpr size_t kMaxPortText = 999;
constexpr char kIniIPs[] = "IPS";
constexpr char kIniSelected[] = "SELECTED";

int IndexOf(const std::vector<std::string>& items, const std::string& text) {
  const auto it = std::find_if(items.begin(), items.end(),
                               [&](const std::string& item) { return SameText(item, text); });
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

// Where a new entry goes in a list sorted without regard to case: after its equals.
void InsertSorted(std::vector<std::string>& items, std::string entry) {
  const auto at =
      std::upper_bound(items.begin(), items.end(), entry,
                       [](const std::string& a, const std::string& b) { return LessText(a, b); });
  items.insert(at, std::move(entry));
}

}  // namespace

const std::vector<std::string>& TCfgFrame::SorosPortItems() {
  static const std::vector<std::string> items = [] {
    std::vector<std::string> v;
    for (int i = 1; i <= kComPorts; ++i) {
      char text[8];
      std::snprintf(text, sizeof text, "COM %2d", i);
      v.emplace_back(text);
    }
    return v;
  }();
  return items;
}

const std::vector<std::string>& TCfgFrame::BaudrateItems() {
  static const std::vector<std::string> items = {"150",  "300",   "600",   "1200",  "2400",  "4800",
                                                 "9600", "19200", "38400", "57600", "115200"};
  return items;
}

TCfgFrame::TCfgFrame(std::string name) : FName(std::move(name)) {}

void TCfgFrame::Changed() {
  // Runs the handler inside the setter that made the change. Most setters notify even when the
  // value stays the same, so a handler that calls them back would recurse.
  if (OnChange) OnChange();
}

void TCfgFrame::SetComPort(int value) {
  SelectSorosPort(value >= 1 && value <= kComPorts ? value - 1 : -1);
}

int TCfgFrame::Baudrate() const {
  if (FBaudrateIndex < 0) return kBaudrateWhenNone;
  return ParseInteger(BaudrateItems()[static_cast<size_t>(FBaudrateIndex)])
      .value_or(kBaudrateWhenNone);
}

void TCfgFrame::SetBaudrate(int value) {
  // A rate such as 14400 is not found, and the -1 is raised to index 0. Baudrate then reads 150,
  // not the 115200 given for no selection.
  SelectBaudrate(std::max(IndexOf(BaudrateItems(), std::to_string(value)), 0));
}

std::string TCfgFrame::IP() const {
  const size_t colon = FIPText.find(':');
  return colon == std::string::npos ? std::string() : FIPText.substr(0, colon);
}

void TCfgFrame::SetIP(const std::string& value) {
  // The port is taken from the old text before it is replaced, so changing the host keeps it;
  // where none could be read, 1001 is written out.
  SetIPText(value + ":" + std::to_string(TCPPort()));
}

int TCfgFrame::TCPPort() const {
  const size_t colon = FIPText.find(':');
  const std::string port =
      colon == std::string::npos ? FIPText : FIPText.substr(colon + 1, kMaxPortText);
  return ParseInteger(port).value_or(kTCPPortWhenNone);
}

void TCfgFrame::SetTCPPort(int value) {
  SetIPText(IP() + ":" + std::to_string(value));
}

int TCfgFrame::KRTAddress() const {
  return ParseInteger(FKRTAddressText).value_or(0);
}

void TCfgFrame::SetKRTAddress(int value) {
  SetKRTAddressText(std::to_string(value));
}

void TCfgFrame::SetItems(std::vector<std::string> items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const std::string& a, const std::string& b) { return LessText(a, b); });
  FIPItems = std::move(items);
  // Positions may have shifted, so the old index no longer names the same entry. The text stays,
  // and notifying is left to the callers.
  FIPItemIndex = -1;
}

void TCfgFrame::SetIPList(const std::vector<std::string>& value) {
  SetItems(value);
  Changed();
}

void TCfgFrame::SetConnType(TConnType value) {
  // Choosing the current type again must not run the click handler, which would reload the list
  // and replace the text in the field.
  if (FConnTypeIndex == value) return;
  FConnTypeIndex = value;
  // The view is notified here while PageIndex still has the old page; the click handler then
  // switches the page and notifies again.
  Changed();
  rgConnTypeClick();
}

void TCfgFrame::SetKRTAddrVisible(bool value) {
  FKRTAddrVisible = value;
  SetKRTAddress(value ? 0 : 1);
}

void TCfgFrame::SetEnabled(bool value) {
  FEnabled = value;
  Changed();
}

std::string TCfgFrame::ValidateIPList(const std::string& s) {
  std::vector<std::string> list;
  for (std::string& entry : ParseCommaText(s)) {
    // The first spelling wins: "b:1,A:1,B:1" becomes "A:1,b:1", because B:1 matches the b:1
    // already held.
    if (IndexOf(list, entry) < 0) InsertSorted(list, std::move(entry));
  }
  std::vector<std::string> trimmed;
  for (const std::string& entry : list) {
    if (std::string t = TrimEntry(entry); !t.empty()) trimmed.push_back(std::move(t));
  }
  if (trimmed.empty()) trimmed.emplace_back(kDefaultIPText);
  return CommaText(trimmed);
}

void TCfgFrame::rgConnTypeClick() {
  FPageIndex = FConnTypeIndex;
  Changed();
  if (FConnTypeIndex != ConnTypeTCPIP || FIniFile.empty()) return;
  const IniDocument ini = LoadIniFile(FIniFile);
  SetItems(ParseCommaText(ValidateIPList(ini.ReadString(IniSection(), kIniIPs, kDefaultIPText))));
  const int selected = ParseInteger(ini.ReadString(IniSection(), kIniSelected, "0")).value_or(0);
  // A negative stored index selects the first entry; one past the end selects none and empties the
  // field.
  SelectIPItem(std::max(selected, 0));
}

void TCfgFrame::buttAddIPClick() {
  if (FIPText.empty()) return;
  // The new text goes after its equals, so validation drops it in favour of the entry already
  // there: adding "host:1" to a list with "Host:1" leaves "Host:1", which the field then shows.
  InsertSorted(FIPItems, FIPText);
  SetItems(ParseCommaText(ValidateIPList(CommaText(FIPItems))));
  SelectIPItem(IndexOf(FIPItems, FIPText));
  if (FIniFile.empty()) return;
  // The frame's own list file is a convenience: a file that cannot be written keeps the list
  // only for this run.
  IniDocument ini = LoadIniFile(FIniFile);
  ini.WriteString(IniSection(), kIniIPs, CommaText(FIPItems));
  ini.WriteString(IniSection(), kIniSelected, std::to_string(FIPItemIndex));
  std::string error;
  SaveIniFile(FIniFile, ini, error);
}

void TCfgFrame::buttRemoveIPClick() {
  // Looks up the text in the field regardless of case, whether it was typed or picked. The field
  // keeps the text after the removal, so the add button can put the entry back.
  const int index = IndexOf(FIPItems, FIPText);
  if (index < 0) return;
  FIPItems.erase(FIPItems.begin() + index);
  FIPItemIndex = -1;
  Changed();
}

void TCfgFrame::SelectSorosPort(int index) {
  FSorosPortIndex = index >= 0 && index < kComPorts ? index : -1;
  Changed();
}

void TCfgFrame::SelectBaudrate(int index) {
  FBaudrateIndex = index >= 0 && index < static_cast<int>(BaudrateItems().size()) ? index : -1;
  Changed();
}

void TCfgFrame::SetIPText(std::string text) {
  FIPText = std::move(text);
  // Typed text counts as unselected even when it equals a list entry.
  FIPItemIndex = -1;
  Changed();
}

void TCfgFrame::SelectIPItem(int index) {
  const bool inList = index >= 0 && index < static_cast<int>(FIPItems.size());
  FIPText = inList ? FIPItems[static_cast<size_t>(index)] : std::string();
  FIPItemIndex = inList ? index : -1;
  Changed();
}

void TCfgFrame::SetKRTAddressText(std::string text) {
  FKRTAddressText = std::move(text);
  Changed();
}

}  // namespace kalvoro
