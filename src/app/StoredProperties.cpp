/*
 * Moves the window's settings between the form and an IniDocument. One table, kStoredProperties,
 * pairs a restore with a save function for each property, and both directions walk it from top to
 * bottom. Restoring converts the text and calls the form's or frame's setter, which applies its
 * own limits and side effects, so the table's order is part of the behaviour. The host:port list
 * has its own section and its own pair of functions, and the serial port map is read apart from
 * the form.
 */
#include "app/StoredProperties.h"

#include <algorithm>
#include <vector>

#include "app/MainForm.h"
#include "frames/IniFile.h"
#include "frames/Strings.h"

namespace kalvoro {

namespace {

constexpr char kFormVersion[] = "FormVersion";
constexpr char kCount[] = "Count";
constexpr char kItem[] = "Item";
// A name's position is used as the TConnType value, both in parsing and in saving, so the order
// must follow the enum.
constexpr const char* kConnTypeNames[] = {"ConnTypeSerial", "ConnTypeTCPIP"};

std::optional<int> ParseInt(std::string_view text) {
  return ParseInteger(text);
}

// n of a key named prefix + n (decimal digits only), such as Item3 or COM12.
std::optional<int> NumberAfter(std::string_view key, std::string_view prefix) {
  // The key must be longer than the prefix: a plain "Item" has no number.
  if (key.size() <= prefix.size() || !SameText(key.substr(0, prefix.size()), prefix)) return {};
  const std::string_view digits = key.substr(prefix.size());
  // Signs and spaces are turned away before the conversion, so Item-1 never becomes an index.
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return {};
  return ParseInteger(digits);
}

std::optional<std::string> ParseText(std::string_view text) {
  return std::string(text);
}

std::optional<TConnType> ParseConnType(std::string_view text) {
  for (int i = 0; i < 2; ++i) {
    if (SameText(text, kConnTypeNames[i])) return static_cast<TConnType>(i);
  }
  // The value may also be stored as a number; one that is neither connection type gives nothing,
  // and the property keeps its value.
  const std::optional<int> ordinal = ParseInteger(text);
  if (ordinal && (*ordinal == ConnTypeSerial || *ordinal == ConnTypeTCPIP)) {
    return static_cast<TConnType>(*ordinal);
  }
  return std::nullopt;
}

// Applies the key's value when it is present and converts.
template <typename Parse, typename Apply>
void Restore(const IniDocument& ini, const char* key, Parse parse, Apply apply) {
  if (const std::optional<std::string> text = ini.Value(kFormSection, key)) {
    if (const auto value = parse(*text)) apply(*value);
  }
}

void Write(IniDocument& ini, const char* key, const std::string& value) {
  ini.WriteString(kFormSection, key, value);
}

void RestoreIPList(const IniDocument& ini, TfMainForm& form) {
  // Without the section the form's list stays as it is. A section with no Count reads as 0 and
  // empties the list, while a Count that is not a number changes nothing.
  if (!ini.HasSection(kIPListSection)) return;
  const std::optional<int> count = ParseInteger(ini.ReadString(kIPListSection, kCount, "0"));
  if (!count) return;
  // Count entries from Item0 on; a missing one reads empty, and an empty entry is no host:port.
  // Only the keys present are looked at, so a damaged count costs nothing.
  std::map<int, std::string> byIndex;
  for (const std::string& key : ini.Keys(kIPListSection)) {
    const std::optional<int> index = NumberAfter(key, kItem);
    // Item07 is not Item7.
    if (index && *index < *count && SameText(key, kItem + std::to_string(*index))) {
      // The map orders by number, so Item10 comes after Item2 wherever the keys stand in the file.
      byIndex.emplace(*index, ini.ReadString(kIPListSection, key, ""));
    }
  }
  std::vector<std::string> entries;
  for (auto& [index, entry] : byIndex) {
    // Gaps close up: with Count=3 and only Item0 and Item2 present, the list has two entries, and
    // the next save writes them as Item0 and Item1 with Count=2.
    if (!entry.empty()) entries.push_back(std::move(entry));
  }
  form.KRTCommsCfgFrame().SetIPList(entries);
}

void SaveIPList(TfMainForm& form, IniDocument& ini) {
  const std::vector<std::string>& entries = form.KRTCommsCfgFrame().IPList();
  const int count = static_cast<int>(entries.size());
  ini.WriteString(kIPListSection, kCount, std::to_string(count));
  for (int i = 0; i < count; ++i) {
    ini.WriteString(kIPListSection, kItem + std::to_string(i), entries[static_cast<size_t>(i)]);
  }
  // After a list of five shrinks to three, Item3 and Item4 are removed here. The spelling is not
  // compared as it is in restoring, so a key such as Item07 goes too.
  for (const std::string& key : ini.Keys(kIPListSection)) {
    const std::optional<int> index = NumberAfter(key, kItem);
    if (index && *index >= count) ini.DeleteKey(kIPListSection, key);
  }
}

// One stored property: how it is restored and how it is saved, in the order of both.
struct StoredProperty {
  void (*restore)(const IniDocument&, TfMainForm&);
  void (*save)(TfMainForm&, IniDocument&);
};

// The address has to stay below the broadcast box. With the box stored as TRUE and the address as
// 7, ticking the box sets 255 and the later entry then sets 7; in the reverse order the 7 would be
// lost.
const StoredProperty kStoredProperties[] = {
    {[](const IniDocument& ini, TfMainForm& f) {
       // The range is left to the setter: a stored 5 selects index 1, and -9 selects none.
       Restore(ini, "rgKRTMode_ItemIndex", ParseInt, [&](int v) { f.SetKRTModeItemIndex(v); });
     },
     [](TfMainForm& f, IniDocument& ini) {
       Write(ini, "rgKRTMode_ItemIndex", std::to_string(f.KRTModeItemIndex()));
     }},
    {[](const IniDocument& ini, TfMainForm& f) {
       Restore(ini, "chbBroadcast_Checked", ParseBoolean,
               [&](bool v) { f.SetBroadcastChecked(v); });
     },
     [](TfMainForm& f, IniDocument& ini) {
       Write(ini, "chbBroadcast_Checked", f.BroadcastChecked() ? "TRUE" : "FALSE");
     }},
    {[](const IniDocument& ini, TfMainForm& f) {
       Restore(ini, "KRTCommsCfgFrame_ComPort", ParseInt,
               [&](int v) { f.KRTCommsCfgFrame().SetComPort(v); });
     },
     [](TfMainForm& f, IniDocument& ini) {
       Write(ini, "KRTCommsCfgFrame_ComPort", std::to_string(f.KRTCommsCfgFrame().ComPort()));
     }},
    {[](const IniDocument& ini, TfMainForm& f) {
       Restore(ini, "KRTCommsCfgFrame_ConnType", ParseConnType,
               [&](TConnType v) { f.KRTCommsCfgFrame().SetConnType(v); });
     },
     [](TfMainForm& f, IniDocument& ini) {
       Write(ini, "KRTCommsCfgFrame_ConnType", kConnTypeNames[f.KRTCommsCfgFrame().ConnType()]);
     }},
    {[](const IniDocument& ini, TfMainForm& f) {
       Restore(ini, "KRTCommsCfgFrame_Baudrate", ParseInt,
               [&](int v) { f.KRTCommsCfgFrame().SetBaudrate(v); });
     },
     [](TfMainForm& f, IniDocument& ini) {
       Write(ini, "KRTCommsCfgFrame_Baudrate", std::to_string(f.KRTCommsCfgFrame().Baudrate()));
     }},
    {[](const IniDocument& ini, TfMainForm& f) {
       Restore(ini, "KRTCommsCfgFrame_IP", ParseText,
               [&](const std::string& v) { f.KRTCommsCfgFrame().SetIP(v); });
     },
     [](TfMainForm& f, IniDocument& ini) {
       Write(ini, "KRTCommsCfgFrame_IP", f.KRTCommsCfgFrame().IP());
     }},
    {RestoreIPList, SaveIPList},
    {[](const IniDocument& ini, TfMainForm& f) {
       Restore(ini, "KRTCommsCfgFrame_KRTAddress", ParseInt,
               [&](int v) { f.KRTCommsCfgFrame().SetKRTAddress(v); });
     },
     [](TfMainForm& f, IniDocument& ini) {
       Write(ini, "KRTCommsCfgFrame_KRTAddress", std::to_string(f.KRTCommsCfgFrame().KRTAddress()));
     }},
    {[](const IniDocument& ini, TfMainForm& f) {
       Restore(ini, "KRTCommsCfgFrame_TCPPort", ParseInt,
               [&](int v) { f.KRTCommsCfgFrame().SetTCPPort(v); });
     },
     [](TfMainForm& f, IniDocument& ini) {
       Write(ini, "KRTCommsCfgFrame_TCPPort", std::to_string(f.KRTCommsCfgFrame().TCPPort()));
     }},
};

}  // namespace

std::optional<bool> ParseBoolean(std::string_view text) {
  // The whole text must match a word, so "T" is no value. Any number other than 0 counts as true,
  // -1 included.
  for (const char* yes : {"TRUE", "YES", "Y"}) {
    if (SameText(text, yes)) return true;
  }
  for (const char* no : {"FALSE", "NO", "N"}) {
    if (SameText(text, no)) return false;
  }
  if (const std::optional<int> number = ParseInteger(text)) return *number != 0;
  return std::nullopt;
}

void RestoreStoredProperties(const IniDocument& ini, TfMainForm& form) {
  const std::optional<int> version = ParseInteger(ini.ReadString(kFormSection, kFormVersion, ""));
  // This also keeps the host:port list from being restored; SerialPortsOf does not look at the
  // version.
  if (version && *version < 0) return;
  for (const StoredProperty& p : kStoredProperties) p.restore(ini, form);
}

void SaveStoredProperties(TfMainForm& form, IniDocument& ini) {
  // Written whatever the file held before, so a file whose negative version blocked the restore is
  // read again after a save.
  Write(ini, kFormVersion, "0");
  for (const StoredProperty& p : kStoredProperties) p.save(form, ini);
}

std::map<int, std::string> SerialPortsOf(const IniDocument& ini) {
  std::map<int, std::string> ports;
  for (const std::string& key : ini.Keys(kSerialPortsSection)) {
    const std::optional<int> number = NumberAfter(key, "COM");
    const std::string path = ini.ReadString(kSerialPortsSection, key, "");
    // COM0 and keys without a path are skipped. COM3 and COM03 are both number 3, and emplace
    // keeps the one that comes first.
    if (number && *number >= 1 && !path.empty()) ports.emplace(*number, path);
  }
  return ports;
}

}  // namespace kalvoro
