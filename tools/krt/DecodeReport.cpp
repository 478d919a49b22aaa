/*
 * Cuts a receive buffer into pieces and writes each as a line of JSON. DecodeReport moves one
 * cursor through the buffer, and PieceJson decodes what was cut. The same codec does both, so one
 * mode rules the whole buffer.
 */
#include "DecodeReport.h"

#include <iterator>

#include "Json.h"
#include "protocol/Hex.h"

namespace kalvoro::krt {

namespace {

// What a decode error code means, as krt decode --help lists them.
std::string DecodeErrorText(uint16_t error) {
  static const char* const kTexts[] = {
      "",
      "bad checksum",
      "frame longer than 1024 bytes",
      "missing start or end marker",
      "address out of range",
      "length fields disagree",
      "frame too short",
  };
  // The error number is the index, so the order of the texts must follow the codes; 7 and above
  // give "unknown error".
  return error < std::size(kTexts) ? kTexts[error] : "unknown error";
}

std::string PieceJson(const TKRTProtocol& codec, const std::string& piece) {
  const DecodedFrame decoded = codec.Decode(piece);
  JsonObject json;
  json.Add("frame", ToHex(piece)).Add("error", decoded.error);
  // Header and data are read only after a good decode.
  if (decoded.error != kFrameOk)
    return json.Add("error_text", DecodeErrorText(decoded.error)).Text();
  const FrameHeader& h = decoded.header;
  return json.Add("to", h.to)
      .Add("from", h.from)
      .Add("short_from", h.shortFrom)
      .Add("seq", h.seq)
      .Add("info", h.info)
      .AddBool("asyer", h.asyer)
      .Add("ext", ToHex(h.extension))
      .Add("data", ToHex(decoded.data))
      .Text();
}

}  // namespace

std::string DecodeReport(TKRTMode mode, std::string_view buffer) {
  TKRTProtocol codec(1);
  codec.SetKRTMode(mode);
  std::string report;
  CutCursor at;
  for (std::string piece = codec.ExtractFrame(buffer, at); !piece.empty();
       piece = codec.ExtractFrame(buffer, at)) {
    report += PieceJson(codec, piece) + "\n";
  }
  // ExtractFrame found nothing more, so the bytes from at.offset on belong to no piece.
  if (at.offset < buffer.size()) {
    report += JsonObject().Add("rest", ToHex(buffer.substr(at.offset))).Text() + "\n";
  }
  return report;
}

}  // namespace kalvoro::krt
