#include "frames/IniFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "frames/Strings.h"

namespace kalvoro {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

std::string Unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

constexpr std::string_view kLineBreaks = "\r\n";

// A value is one line: a line break in it would end the line and begin another key.
std::string OneLine(std::string value) {
  std::replace_if(
      value.begin(), value.end(),
      [](char c) { return kLineBreaks.find(c) != std::string_view::npos; }, ' ');
  return value;
}

void RequireOneLine(std::string_view name, const char* what) {
  if (name.find_first_of(kLineBreaks) != std::string_view::npos) {
    throw std::invalid_argument(std::string("an ini ") + what + " name holds a line break");
  }
}

std::string Quote(const std::string& value) {
  const bool needsQuotes =
      !value.empty() && (kBlanks.find(value.front()) != std::string_view::npos ||
                         kBlanks.find(value.back()) != std::string_view::npos ||
                         (value.size() >= 2 && value.front() == '"' && value.back() == '"'));
  return needsQuotes ? '"' + value + '"' : value;
}

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Every CR before the LF belongs to the line end, so the text reads back as it is written.
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    const std::string_view trimmed = Trim(raw);
    const size_t close = trimmed.find(']');
    if (!trimmed.empty() && trimmed.front() == '[' && close != std::string_view::npos) {
      doc.FSections.push_back(
          {std::string(Trim(trimmed.substr(1, close - 1))), std::string(raw), {}});
      continue;
    }
    Line line{std::string(raw), {}, {}};
    const size_t eq = trimmed.find('=');
    const bool comment = !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
    if (!comment && eq != std::string_view::npos && eq > 0) {
      line.key = std::string(Trim(trimmed.substr(0, eq)));
      line.value = Unquote(Trim(trimmed.substr(eq + 1)));
    }
    doc.FSections.back().lines.push_back(std::move(line));
  }
  return doc;
}

std::string IniDocument::Text() const {
  std::string out;
  for (const Section& s : FSections) {
    if (!s.header.empty()) out += s.header + '\n';
    for (const Line& l : s.lines) out += l.raw + '\n';
  }
  return out;
}

const IniDocument::Section* IniDocument::Find(std::string_view section) const {
  for (const Section& s : FSections) {
    if (SameText(s.name, section) && (!s.header.empty() || section.empty())) return &s;
  }
  return nullptr;
}

IniDocument::Section* IniDocument::Find(std::string_view section) {
  return const_cast<Section*>(std::as_const(*this).Find(section));
}

IniDocument::Line* IniDocument::FindKey(Section& section, std::string_view key) {
  for (Line& l : section.lines) {
    if (!l.key.empty() && SameText(l.key, key)) return &l;
  }
  return nullptr;
}

bool IniDocument::HasSection(std::string_view section) const {
  return Find(section) != nullptr;
}

std::optional<std::string> IniDocument::Value(std::string_view section,
                                              std::string_view key) const {
  const Section* s = Find(section);
  if (s == nullptr) return std::nullopt;
  for (const Line& l : s->lines) {
    if (!l.key.empty() && SameText(l.key, key)) return l.value;
  }
  return std::nullopt;
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    const std::string& defaultValue) const {
  return Value(section, key).value_or(defaultValue);
}

std::vector<std::string> IniDocument::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = Find(section)) {
    for (const Line& l : s->lines) {
      if (!l.key.empty()) keys.push_back(l.key);
    }
  }
  return keys;
}

void IniDocument::WriteString(std::string_view section, std::string_view key,
                              const std::string& text) {
  RequireOneLine(section, "section");
  RequireOneLine(key, "key");
  const std::string value = OneLine(text);
  Section* s = Find(section);
  if (s == nullptr) {
    // A blank line parts the new section from the one before.
    std::vector<Line>& last = FSections.back().lines;
    if ((!last.empty() && !Trim(last.back().raw).empty()) ||
        (last.empty() && !FSections.back().header.empty())) {
      last.push_back({});
    }
    FSections.push_back({std::string(section), "[" + std::string(section) + "]", {}});
    s = &FSections.back();
  }
  if (Line* l = FindKey(*s, key)) {
    l->value = value;
    l->raw = l->key + "=" + Quote(value);
    return;
  }
  // New keys go after the section's last key, ahead of the blank lines that part it from the
  // next section.
  auto at = s->lines.end();
  while (at != s->lines.begin() && Trim((at - 1)->raw).empty()) --at;
  s->lines.insert(at, Line{std::string(key) + "=" + Quote(value), std::string(key), value});
}

void IniDocument::DeleteKey(std::string_view section, std::string_view key) {
  if (Section* s = Find(section)) {
    std::erase_if(s->lines, [&](const Line& l) { return !l.key.empty() && SameText(l.key, key); });
  }
}

IniDocument LoadIniFile(const std::string& path, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad() || std::filesystem::is_directory(path, ec)) {
    if (error != nullptr) *error = "cannot read " + path;
    return {};
  }
  return IniDocument::Parse(text.str());
}

namespace {

// A save writes "." + file name + ".save-" + six characters of mkstemp, held under an
// exclusive lock until it has been renamed over the file. One that no save holds locked is left
// over from a save that was killed before its rename.
constexpr char kTempMarker[] = ".save-";
constexpr char kTempPattern[] = "XXXXXX";

std::string TempPrefix(const std::filesystem::path& path) {
  return "." + path.filename().string() + kTempMarker;
}

bool IsTempName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + std::strlen(kTempPattern) || name.rfind(prefix, 0) != 0) {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes the leftovers of earlier saves of this file (only those: no other file, and no
// temporary file of a save still running).
void RemoveLeftovers(const std::filesystem::path& folder, const std::string& prefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    std::error_code statError;
    if (!IsTempName(name, prefix) || !entry.is_regular_file(statError) ||
        entry.is_symlink(statError)) {
      continue;
    }
    const int fd = open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
        lstat(entry.path().c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      unlink(entry.path().c_str());
    }
    close(fd);
  }
}

// A new temporary file, locked. A leftover removal of another save may take the file between
// its creation and the lock: then it is made afresh.
int CreateLockedTemp(std::string& temp, const std::string& pattern) {
  constexpr int kTries = 10;
  for (int i = 0; i < kTries; ++i) {
    temp = pattern;
    const int fd = mkstemp(temp.data());
    if (fd < 0) return fd;
    struct stat st {};
    if (flock(fd, LOCK_EX) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    close(fd);
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool SaveIniFile(const std::string& path, const IniDocument& document, std::string& error) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  const std::string prefix = TempPrefix(path);
  RemoveLeftovers(folder, prefix);
  std::string temp;
  const int fd = CreateLockedTemp(temp, (folder / (prefix + kTempPattern)).string());
  if (fd < 0) {
    error = SystemError("cannot write in", folder.string());
    return false;
  }
  // The new file keeps the permissions of the one it replaces.
  struct stat old {};
  mode_t mode = 0;
  if (stat(path.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  const std::string text = document.Text();
  bool ok = fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  if (!ok) error = SystemError("cannot write", temp);
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = SystemError("cannot replace", path);
  }
  if (!ok) unlink(temp.c_str());
  // Closed last: the lock keeps the file from being taken for a leftover until it is renamed.
  close(fd);
  return ok;
}

}  // namespace kalvoro
