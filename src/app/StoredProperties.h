#pragma once

// The window's settings in Kalvoro.ini: the section fMainForm with one key per stored property
// (component, underscore, property) and FormVersion, and the host:port list in a section of its
// own. Properties are restored in the order of saving, each through its normal setter, so the
// side effects of one (the broadcast box setting the address) are overridden by later ones.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kalvoro {

class IniDocument;
class TfMainForm;

inline constexpr char kFormSection[] = "fMainForm";
inline constexpr char kIPListSection[] = "fMainForm\\KRTCommsCfgFrame_IPList";
inline constexpr char kSerialPortsSection[] = "SerialPorts";

// A key that is missing, or whose value cannot be converted, leaves its property as it is; the
// other keys are still read. A FormVersion below 0 restores nothing.
void RestoreStoredProperties(const IniDocument& ini, TfMainForm& form);
// FormVersion 0 and every stored property, whatever its value; list entries left over from a
// longer list are deleted. Other keys and sections stay.
void SaveStoredProperties(TfMainForm& form, IniDocument& ini);

// "TRUE", "YES", "Y" or "FALSE", "NO", "N" in any letter case, or a number (0 false).
std::optional<bool> ParseBoolean(std::string_view text);

// The [SerialPorts] section: COM<n>=<device path>, n from 1 up.
std::map<int, std::string> SerialPortsOf(const IniDocument& ini);

}  // namespace kalvoro
