#pragma once

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kalvoro {

// Packet kind (acknowledgement class). KRT carries 0..3, KRTW 0..7; a TInfo holds any byte, so
// the unnamed values 5..7 of a KRTW frame pass through unchanged.
enum TInfo : uint8_t {
  nem_kerek_nyugtat = 0,  // no acknowledgement requested
  kerek_nyugtat,          // acknowledgement requested
  pozitiv_nyugta,         // positive acknowledgement
  negativ_nyugta,         // negative acknowledgement
  ismetelt_csomag,        // repeated packet
};

// Which frame variant is encoded, and which are accepted on decoding.
enum TKRTMode {
  PMKRTOnly,               // encode KRT, accept KRT
  PMKRTWOnly,              // encode KRTW, accept KRTW
  PMDecodeBothEncodeKRT,   // encode KRT, accept KRT then KRTW
  PMDecodeBothEncodeKRTW,  // encode KRTW, accept KRT then KRTW
};

// Results of DecodeFrame (FrameError).
enum FrameErrorCode : uint16_t {
  kFrameOk = 0,
  kFrameBadChecksum = 1,  // "ROSSZ CHSUM"
  kFrameTooLong = 2,      // "TUL NAGY"
  kFrameNoMarkers = 3,    // "NINCS KERET"
  kFrameBadAddress = 4,   // "ROSSZ CIM"
  kFrameBadSize = 5,      // "ROSSZ MERET"
  kFrameTooShort = 6,     // "TUL ROVID"
};

// Frame markers and limits of the two variants.
inline constexpr char kKRTStart = '\xFD';
inline constexpr char kKRTEnd = '\xFE';
inline constexpr char kKRTWStart = '\xFB';
inline constexpr char kKRTWEnd = '\xFC';
inline constexpr size_t kMaxFrameLength = 1024;
inline constexpr size_t kMinKRTFrameLength = 11;
inline constexpr size_t kMinKRTWFrameLength = 15;

// Thrown by EncodeFrame when the frame would exceed kMaxFrameLength bytes (or a KRTW header
// extension exceeds the 255 bytes its length byte can count). Nothing is sent then.
class DataDoNotFit : public std::runtime_error {
 public:
  DataDoNotFit() : std::runtime_error("Data do not fit in KRT packet") {}
};

// What a frame says besides its data. KRT carries the low bytes of the two addresses, the sender
// again as the short address, info 0..3 and neither the ASYER flag nor an extension; KRTW
// carries every field as it stands.
struct FrameHeader {
  uint32_t to = 1;                 // Cimzett: the addressee
  uint32_t from = 250;             // Felado: the sender
  uint8_t shortFrom = 250;         // Felado_rovid_cim: the sender's one-byte address
  uint8_t seq = 0;                 // CsomagSorszam: the packet ID, 1..250 on the wire
  TInfo info = nem_kerek_nyugtat;  // the packet kind
  bool asyer = false;              // Enable_ASYER: the KRTW ASYER flag
  std::string extension{};         // Header_extension: KRTW header extension, 0..255 bytes

  bool operator==(const FrameHeader&) const = default;
};

// Where cutting stands in a receive buffer that grows only at its end. Taking a frame moves
// offset past it instead of erasing the buffer's front, and each marker search remembers how far
// it found nothing, so cutting every frame out of a buffer, in one go or as bytes trickle in,
// reads each byte a bounded number of times. Compact drops the taken bytes once, afterwards.
struct CutCursor {
  size_t offset = 0;        // the bytes before it are taken
  size_t krtEndAfter = 0;   // no KRT end marker lies in [offset, krtEndAfter)
  size_t krtwEndAfter = 0;  // no KRTW end marker lies in [offset, krtwEndAfter)

  // Erases the taken bytes from the front of buffer and moves the cursor with them.
  void Compact(std::string& buffer);
};

// What decoding found in one frame. header and data are the frame's only when error is 0.
struct DecodedFrame {
  uint16_t error = kFrameOk;  // a FrameErrorCode
  bool krtw = false;          // the variant that was accepted
  FrameHeader header;
  std::string data;
};

// The KRT packet codec: turns data plus a header into one KRT or KRTW frame and back, and cuts
// complete frames out of a receive buffer. Pure transformation, no I/O.
//
// Encode and Decode pass the header as a value. The published properties (Cimzett, Felado, ...)
// and EncodeFrame / DecodeFrame work on the header the codec holds: a successful DecodeFrame
// overwrites it (a KRT frame leaves Enable_ASYER and Header_extension as they were), and
// EncodeFrame sends whatever it holds, so a caller sets every field it cares about first.
//
// KRT:  FD to from info seq lenHi lenLo 01 01 <7-bit groups> checksum FE; no byte inside is 00.
// KRTW: FB <stuffed: to(4) from(4) short_from info seq extLen dataLen(2) ext data> checksum FC;
//       every byte inside lies in 20..9F, except the checksum (20..FA).
class TKRTProtocol {
 public:
  TKRTProtocol();  // seeds the sequence-number generator from the clock
  explicit TKRTProtocol(uint32_t seed);

  const FrameHeader& Header() const { return FHeader; }
  void SetHeader(FrameHeader value) { FHeader = std::move(value); }

  uint32_t Cimzett() const { return FHeader.to; }
  void SetCimzett(uint32_t value) { FHeader.to = value; }
  uint32_t Felado() const { return FHeader.from; }
  void SetFelado(uint32_t value) { FHeader.from = value; }
  uint8_t Felado_rovid_cim() const { return FHeader.shortFrom; }
  void SetFelado_rovid_cim(uint8_t value) { FHeader.shortFrom = value; }
  uint8_t CsomagSorszam() const { return FHeader.seq; }
  void SetCsomagSorszam(uint8_t value) { FHeader.seq = value; }
  TInfo Info() const { return FHeader.info; }
  void SetInfo(TInfo value) { FHeader.info = value; }
  bool Enable_ASYER() const { return FHeader.asyer; }
  void SetEnable_ASYER(bool value) { FHeader.asyer = value; }
  const std::string& Header_extension() const { return FHeader.extension; }
  void SetHeader_extension(std::string value) { FHeader.extension = std::move(value); }
  TKRTMode KRTMode() const { return FKRTMode; }
  void SetKRTMode(TKRTMode value) { FKRTMode = value; }

  // Result of the last DecodeFrame: a FrameErrorCode, 0 when the frame was accepted.
  uint16_t FrameError() const { return FFrameError; }

  // One frame of the variant KRTMode encodes. Sequence numbers above 250 become 1; in KRT a 0
  // becomes a random 1..250 and shortFrom becomes the low byte of from: header keeps what the
  // frame carries. Throws DataDoNotFit, possibly after adjusting the sequence number.
  std::string Encode(FrameHeader& header, std::string_view data);

  // Checks one frame against the variants KRTMode accepts. Never throws.
  DecodedFrame Decode(std::string_view frame) const;

  // Encode and Decode over the header the codec holds. DecodeFrame sets FrameError; when it is
  // 0 the header holds the frame's and the data is returned, otherwise the header is unchanged
  // and the result empty.
  std::string EncodeFrame(std::string_view data) { return Encode(FHeader, data); }
  std::string DecodeFrame(std::string_view frame);

  // Removes the next frame candidate (up to and including the first end marker) from the front
  // of buffer and returns it from its last start marker on. Returns "" and leaves buffer alone
  // when it holds no end marker.
  std::string ExtractFrame(std::string& buffer) const;

  // The same cut at the cursor, moving it past the piece; the buffer is left as it is. Returns ""
  // when no end marker follows the cursor.
  std::string ExtractFrame(std::string_view buffer, CutCursor& at) const;

 private:
  FrameHeader FHeader;
  TKRTMode FKRTMode = PMKRTOnly;
  uint16_t FFrameError = kFrameOk;
  std::minstd_rand FRandom;
};

}  // namespace kalvoro
