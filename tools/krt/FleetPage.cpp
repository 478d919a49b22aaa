/*
 * Builds the fleet page as one string: style, summary, a table row per device and the sorting
 * script. FleetPage calls Row for each device, Row fills the cells and calls Plot for the last
 * one, and Plot draws the device's records as inline SVG. The cells carry a raw sort key beside
 * the shown text, and the script sorts by that key. Column order is shared knowledge: the header
 * in FleetPage, the cells in Row and the nth-child rules in kStyle have to match.
 */
#include "FleetPage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Output.h"

namespace kalvoro::krt {

namespace {

// Size of a plot in pixels. The margin keeps curves and dots off the edges, which leaves 214 by 38
// for the data.
constexpr double kPlotWidth = 220;
constexpr double kPlotHeight = 44;
constexpr double kPlotMargin = 3;
// Offsets beyond a day are a lost clock, not drift: they are marked at the edge of the plot
// instead of squashing everything else flat.
constexpr double kPlotOffsetBound = 86400;

// Text from outside (link names) as HTML text and attribute values.
std::string Escaped(const std::string& text) {
  // One pass over the input, so the ampersands of the entities added here are not escaped again.
  // Bytes of multi-byte UTF-8 characters fall to the default and pass unchanged.
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Takes a format with exactly one double conversion, which is why the SVG tags below are joined
// from several calls. A result over 127 characters would be cut, losing the end of a tag.
std::string Number(const char* format, double value) {
  char text[128];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A cell whose sort key is value and whose text is text.
std::string Cell(const std::string& value, const std::string& text) {
  return "<td data-value=\"" + Escaped(value) + "\">" + Escaped(text) + "</td>";
}

// The key has six decimals whatever the shown format, so values that look alike after rounding
// still sort correctly. A missing value shows a dash and has an empty key, which the script
// compares as text.
std::string OptionalCell(const std::optional<double>& value, const char* format) {
  return value ? Cell(Number("%.6f", *value), Number(format, *value)) : Cell("", "\u2014");
}

// The offset over time: a line per stretch between sets, sets as orange bars, failures as grey
// ticks at the bottom, lost clocks as red dots at the edge.
std::string Plot(const std::vector<HistoryRecord>& records) {
  // Needs at least one record, and the records in order of time, since the first and last give the
  // time axis. The span is at least one second, so a single record does not divide by zero.
  const double t0 = records.front().time;
  const double span = std::max(records.back().time - t0, 1.0);
  // Both limits start at 0, so the zero line is inside the plot even when the offsets all lie on
  // one side of it.
  double low = 0;
  double high = 0;
  for (const HistoryRecord& r : records) {
    if (r.offset && std::fabs(*r.offset) < kPlotOffsetBound) {
      low = std::min(low, *r.offset);
      high = std::max(high, *r.offset);
    }
  }
  // Flat or empty data would make the divisor in y zero; a range of at least one millisecond
  // prevents that.
  if (high - low < 1e-3) high = low + 1e-3;
  // Maps the time span onto 3..217: a record halfway through lands at 3 + 0.5 * 214 = 110.
  const auto x = [&](double t) {
    return kPlotMargin + (t - t0) / span * (kPlotWidth - 2 * kPlotMargin);
  };
  // SVG counts y downwards, hence high - v. With limits -0.5 and 0.5 an offset of 0 lands at 3 +
  // 0.5 * 38 = 22. The clamp puts lost clocks, which are left out of the limits, on the top or
  // bottom edge.
  const auto y = [&](double offset) {
    const double v = std::clamp(offset, low, high);
    return kPlotMargin + (high - v) / (high - low) * (kPlotHeight - 2 * kPlotMargin);
  };
  std::string svg = Number("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\"", kPlotWidth) +
                    Number(" height=\"%.0f\" class=\"plot\">", kPlotHeight);
  svg += Number("<line x1=\"0\" x2=\"%.0f\"", kPlotWidth) + Number(" y1=\"%.1f\"", y(0)) +
         Number(" y2=\"%.1f\" class=\"zero\"/>", y(0));
  // The offsets at the top and the bottom edge, in milliseconds.
  svg += Number("<text class=\"scale\" x=\"%.0f\" y=\"9\">", kPlotWidth - 2) +
         Number("%+.0f ms</text>", high * 1000) +
         Number("<text class=\"scale\" x=\"%.0f\"", kPlotWidth - 2) +
         Number(" y=\"%.0f\">", kPlotHeight - 2) + Number("%+.0f ms</text>", low * 1000);
  std::string line;
  // Writes out the points gathered so far and starts afresh; with no points it adds nothing, so it
  // can be called at each break.
  const auto endLine = [&] {
    if (!line.empty()) svg += "<polyline class=\"offset\" points=\"" + line + "\"/>";
    line.clear();
  };
  for (const HistoryRecord& r : records) {
    if (r.Failed()) {
      svg += Number("<line class=\"failure\" x1=\"%.1f\"", x(r.time)) +
             Number(" x2=\"%.1f\"", x(r.time)) + Number(" y1=\"%.1f\"", kPlotHeight - 6) +
             Number(" y2=\"%.1f\"/>", kPlotHeight);
    } else if (r.offset && std::fabs(*r.offset) >= kPlotOffsetBound) {
      // Breaks the curve, so that no line joins the offsets before and after a lost clock.
      endLine();
      svg += Number("<circle class=\"lost\" cx=\"%.1f\"", x(r.time)) +
             Number(" cy=\"%.1f\" r=\"3\"/>", y(*r.offset));
    } else if (r.offset) {
      line += Number("%.1f,", x(r.time)) + Number("%.1f ", y(*r.offset));
    }
    // Tested apart from the chain above, because a record can have an offset and be a set as well.
    // Its point is added first, so the stretch ends at the set and the next one begins with the
    // following record.
    if (r.Set()) {
      endLine();
      svg += Number("<line class=\"set\" x1=\"%.1f\"", x(r.time)) +
             Number(" x2=\"%.1f\" y1=\"0\"", x(r.time)) +
             Number(" y2=\"%.0f\"><title>set</title></line>", kPlotHeight);
    }
  }
  // The last stretch has no set after it to end it, so it is written here.
  endLine();
  return svg + "</svg>";
}

// Adds the cells in the order of the table header. The row also carries address and flags as data
// attributes, and the class "flagged" that kStyle colours.
std::string Row(const DeviceHistory& device) {
  const DeviceHealth& h = device.health;
  std::string flags;
  for (const std::string& flag : h.Flags()) flags += (flags.empty() ? "" : " ") + flag;
  const std::string seen = h.lastSeen ? UtcTimeStamp(*h.lastSeen) : std::string();
  std::string row = "<tr data-address=\"" + std::to_string(h.address) + "\" data-flags=\"" + flags +
                    "\"" + (flags.empty() ? "" : " class=\"flagged\"") + ">";
  row += Cell(std::to_string(h.address), std::to_string(h.address));
  row += Cell(h.link, h.link);
  row += Cell(seen, seen.empty() ? "never" : seen);
  row += OptionalCell(h.lastOffset, "%+.3f");
  row += OptionalCell(h.driftPpm, "%+.1f");
  row += OptionalCell(h.driftUncertaintyPpm, "%.1f");
  row += OptionalCell(h.SecondsPerDay(), "%+.3f");
  row += Cell(std::to_string(h.sets), std::to_string(h.sets));
  row += Cell(std::to_string(h.failures), std::to_string(h.failures));
  // The key starts with the number of flags, so the script, which reads leading digits, sorts by
  // count: "2drift silent" counts as 2 and an unflagged device as 0.
  row += Cell(std::to_string(h.Flags().size()) + flags, flags);
  // This cell has no data-value, so the script falls back to its text content.
  return row + "<td>" + Plot(device.records) + "</td></tr>\n";
}

// Columns 2 and 10 are Link and Flags, the text columns, aligned left. Moving a column in Row
// means changing these numbers.
constexpr char kStyle[] =
    "body{font-family:sans-serif;font-size:13px;margin:1.5em;color:#222}"
    "table{border-collapse:collapse}th,td{padding:3px 8px;border-bottom:1px solid #ddd;"
    "text-align:right;white-space:nowrap}td:nth-child(2),td:nth-child(10){text-align:left}"
    "th{cursor:pointer;background:#f0f0f0;user-select:none}th.up::after{content:' \\25B2'}"
    "th.down::after{content:' \\25BC'}tr.flagged td:nth-child(10){color:#b00;font-weight:bold}"
    ".plot{background:#fafafa}.zero{stroke:#bbb;stroke-dasharray:2 2}"
    ".offset{fill:none;stroke:#1565c0;stroke-width:1.5}.set{stroke:#ef6c00;stroke-width:1.5}"
    ".failure{stroke:#777}.lost{fill:#c62828}"
    ".scale{font-size:9px;fill:#888;text-anchor:end}";

// Sorts the rows by the clicked column's data-value (as numbers where both are), again the
// other way round on a second click.
constexpr char kScript[] =
    "document.querySelectorAll('#fleet th').forEach(function(th,col){"
    "th.addEventListener('click',function(){"
    "var up=!th.classList.contains('up');"
    "document.querySelectorAll('#fleet th').forEach(function(o){o.classList.remove('up','down')});"
    "th.classList.add(up?'up':'down');"
    "var body=document.querySelector('#fleet tbody');"
    "var rows=Array.prototype.slice.call(body.rows);"
    "function key(r){var c=r.cells[col];return c.hasAttribute('data-value')?"
    "c.getAttribute('data-value'):c.textContent}"
    "rows.sort(function(a,b){var x=key(a),y=key(b),nx=parseFloat(x),ny=parseFloat(y);"
    "var d=(x!==''&&y!==''&&!isNaN(nx)&&!isNaN(ny))?nx-ny:x.localeCompare(y);"
    "return up?d:-d});"
    "rows.forEach(function(r){body.appendChild(r)})})})";

}  // namespace

std::string FleetPage(const std::vector<DeviceHistory>& fleet, double now) {
  size_t flagged = 0;
  // Adds a bool, so a device counts once however many flags it has.
  for (const DeviceHistory& d : fleet) flagged += !d.health.Flags().empty();
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>Kalvoro: clock health of the fleet</title><style>";
  page += kStyle;
  page += "</style></head><body>\n<h1>Clock health of the fleet</h1>\n<p id=\"summary\">" +
          std::to_string(fleet.size()) + " devices, " + std::to_string(flagged) +
          " flagged; made " + UtcTimeStamp(now) +
          ". Click a column's header to sort by it. Plots: offset over time (blue), sets "
          "(orange), failed checks (grey), lost clocks (red).</p>\n"
          "<table id=\"fleet\"><thead><tr><th>Address</th><th>Link</th><th>Last seen</th>"
          "<th>Last offset (s)</th><th>Drift (ppm)</th><th>\u00b1 (ppm)</th><th>s/day</th>"
          "<th>Sets</th><th>Failures</th><th>Flags</th><th>Offset over time</th></tr></thead>"
          "<tbody>\n";
  for (const DeviceHistory& d : fleet) page += Row(d);
  page += "</tbody></table>\n<script>";
  page += kScript;
  return page + "</script>\n</body></html>\n";
}

}  // namespace kalvoro::krt
