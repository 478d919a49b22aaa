#pragma once

// A small ini file reader and writer: named sections of key=value lines, section and key names
// compared without regard to letter case (ASCII). What the program does not own survives a
// save untouched: other sections, other keys, comments, blank lines and the spelling of names.
// Section names are taken as they stand, so a name such as fMainForm\List is one section.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvoro {

class IniDocument {
 public:
  IniDocument() = default;
  // Lines may end in LF or CR LF (every CR before the LF is line end). A key=value line before
  // any section header belongs to the nameless section "". A line that is neither header nor
  // key=value is kept as it is.
  static IniDocument Parse(std::string_view text);
  // The document as text, LF line ends; an unchanged document gives back its lines.
  std::string Text() const;

  bool HasSection(std::string_view section) const;
  // The value of the first key of that name, blanks around it trimmed and one pair of
  // enclosing double quotes removed; nullopt when the section or the key is missing.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         const std::string& defaultValue) const;
  // Key names of a section, in file order.
  std::vector<std::string> Keys(std::string_view section) const;

  // Changes the key's value where it stands, or adds the key at the end of its section (the
  // section at the end of the document). A value with blanks at either end, or enclosed in
  // double quotes, is written in double quotes so that it reads back unchanged. Each CR and LF
  // of the value becomes a blank, so the value stays one line; a section or key name with a
  // line break is refused with std::invalid_argument.
  void WriteString(std::string_view section, std::string_view key, const std::string& value);
  void DeleteKey(std::string_view section, std::string_view key);

 private:
  struct Line {
    std::string raw;  // the line as read, or as last written
    std::string key;  // empty: not a key line
    std::string value;
  };
  struct Section {
    std::string name;
    std::string header;  // "[name]" as read; empty for the nameless section
    std::vector<Line> lines;
  };

  const Section* Find(std::string_view section) const;
  Section* Find(std::string_view section);
  static Line* FindKey(Section& section, std::string_view key);

  std::vector<Section> FSections{Section{}};  // the nameless section first
};

// Reads the file; a missing file gives an empty document. Another failure (the path names a
// folder, or cannot be read) also gives an empty document and a reason in error.
IniDocument LoadIniFile(const std::string& path, std::string* error = nullptr);

// Writes the document to a temporary file in the same folder and renames it over path, so the
// file is either the old one or the new one, never half of either. Temporary files that earlier
// saves of path left behind when they were killed are removed first. Returns false with a
// reason in error when the folder cannot be written.
bool SaveIniFile(const std::string& path, const IniDocument& document, std::string& error);

}  // namespace kalvoro
