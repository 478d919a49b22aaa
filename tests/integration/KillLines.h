#pragma once

// The lines that a log writer under kill tests writes, and the check that a log file holds
// whole lines only, in the order they were written.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kalvoro::KillLines {

// Line seq of run: "run=0003 seq=00000042 " + filler + " end=00000042". The filler's letter and
// length follow from seq, so a torn line never passes for a whole one.
inline std::string Line(int run, long long seq) {
  char head[48];
  std::snprintf(head, sizeof head, "run=%04d seq=%08lld ", run, seq);
  char tail[32];
  std::snprintf(tail, sizeof tail, " end=%08lld", seq);
  return head + std::string(static_cast<size_t>(40 + seq % 37), static_cast<char>('a' + seq % 26)) +
         tail;
}

struct Written {
  int run;
  long long seq;
};

inline std::optional<Written> Parse(const std::string& line) {
  Written w{};
  if (std::sscanf(line.c_str(), "run=%4d seq=%8lld ", &w.run, &w.seq) != 2 || w.seq < 0 ||
      Line(w.run, w.seq) != line) {
    return std::nullopt;
  }
  return w;
}

// Whether piece can be the end of a written line: shrinking keeps the file's last bytes, so the
// first line it keeps may have lost its beginning.
inline bool IsTailOfALine(const std::string& piece, int lastRun) {
  const size_t at = piece.rfind(" end=");
  long long seq = 0;
  if (at == std::string::npos) {
    return piece.find_first_not_of(" end=0123456789") == std::string::npos;
  }
  if (std::sscanf(piece.c_str() + at, " end=%8lld", &seq) != 1) return false;
  for (int run = 0; run <= lastRun; ++run) {
    const std::string whole = Line(run, seq);
    if (whole.size() >= piece.size() &&
        whole.compare(whole.size() - piece.size(), piece.size(), piece) == 0) {
      return true;
    }
  }
  return false;
}

// Whether piece is the beginning of a line some run wrote.
inline bool IsHeadOfALine(const std::string& piece, int lastRun) {
  const std::string shape = "run=0000 seq=00000000 ";  // '0' stands for any digit
  for (size_t i = 0; i < piece.size() && i < shape.size(); ++i) {
    const bool digit = piece[i] >= '0' && piece[i] <= '9';
    if (shape[i] == '0' ? !digit : piece[i] != shape[i]) return false;
  }
  if (piece.size() <= shape.size()) return true;
  Written w{};
  if (std::sscanf(piece.c_str(), "run=%4d seq=%8lld ", &w.run, &w.seq) != 2) return false;
  return w.run <= lastRun && Line(w.run, w.seq).compare(0, piece.size(), piece) == 0;
}

// A SIGKILL that lands inside the write() of one line can cut it where the kernel splits the
// copy (a page boundary of the file): that line loses its end, and the next writer's first line
// follows it on the same line. Whole line w when line is such a cut line and the next run's
// first line, else none.
inline std::optional<Written> AfterACutLine(const std::string& line, int lastRun) {
  const size_t at = line.rfind("run=");
  if (at == 0 || at == std::string::npos || !IsHeadOfALine(line.substr(0, at), lastRun)) {
    return std::nullopt;
  }
  const std::optional<Written> w = Parse(line.substr(at));
  return w && w->seq == 0 ? w : std::nullopt;
}

// Empty when log holds whole lines (CR LF after each), each run's lines one after another from
// its first; otherwise what is wrong. Only the first line may be the tail of a line, and only a
// line the kill cut inside its write may lack its end.
inline std::string Check(const std::string& log, int lastRun) {
  if (log.empty()) return "";
  std::vector<std::string> lines;
  // Shrinking may cut between a line's CR and LF: the kept LF ends a line that is gone.
  for (size_t from = log[0] == '\n' ? 1 : 0; from < log.size();) {
    const size_t end = log.find("\r\n", from);
    if (end == std::string::npos) {
      const std::string rest = log.substr(from);
      if (IsHeadOfALine(rest, lastRun)) break;
      return "the file ends inside something that is no line: ..." +
             log.substr(log.size() < 80 ? 0 : log.size() - 80);
    }
    lines.push_back(log.substr(from, end - from));
    from = end + 2;
  }
  std::optional<Written> previous;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::optional<Written> w = Parse(lines[i]);
    if (!w) {
      if (i == 0 && IsTailOfALine(lines[i], lastRun)) continue;
      w = AfterACutLine(lines[i], lastRun);
    }
    if (!w) {
      return "line " + std::to_string(i + 1) + " is not a whole line: " + lines[i];
    }
    if (previous) {
      const bool next = w->run == previous->run && w->seq == previous->seq + 1;
      const bool newRun = w->run > previous->run && w->seq == 0;
      if (!next && !newRun) {
        return "line " + std::to_string(i + 1) +
               " does not follow the line before it: " + lines[i - 1] + " / " + lines[i];
      }
    }
    previous = w;
  }
  return "";
}

}  // namespace kalvoro::KillLines
