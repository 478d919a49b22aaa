#include "DecodeReport.h"

#include "protocol/Hex.h"

namespace kalvoro::krt {

namespace {

std::string PieceJson(const TKRTProtocol& codec, const std::string& piece) {
  const DecodedFrame decoded = codec.Decode(piece);
  std::string json =
      "{\"frame\":\"" + ToHex(piece) + "\",\"error\":" + std::to_string(decoded.error);
  if (decoded.error == kFrameOk) {
    const FrameHeader& h = decoded.header;
    json += ",\"to\":" + std::to_string(h.to) + ",\"from\":" + std::to_string(h.from) +
            ",\"short_from\":" + std::to_string(h.shortFrom) + ",\"seq\":" + std::to_string(h.seq) +
            ",\"info\":" + std::to_string(h.info) + ",\"asyer\":" + (h.asyer ? "true" : "false") +
            ",\"ext\":\"" + ToHex(h.extension) + "\",\"data\":\"" + ToHex(decoded.data) + "\"";
  }
  return json + "}\n";
}

}  // namespace

std::string DecodeReport(TKRTMode mode, std::string_view buffer) {
  TKRTProtocol codec(1);
  codec.SetKRTMode(mode);
  std::string report;
  CutCursor at;
  for (std::string piece = codec.ExtractFrame(buffer, at); !piece.empty();
       piece = codec.ExtractFrame(buffer, at)) {
    report += PieceJson(codec, piece);
  }
  if (at.offset < buffer.size()) {
    report += "{\"rest\":\"" + ToHex(buffer.substr(at.offset)) + "\"}\n";
  }
  return report;
}

}  // namespace kalvoro::krt
