#pragma once

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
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

// The KRT packet codec: turns data plus header fields into one KRT or KRTW frame and back, and
// cuts complete frames out of a receive buffer. Pure transformation, no I/O.
//
// The header fields are state: a successful DecodeFrame overwrites them, and EncodeFrame sends
// whatever they hold, so a caller sets every field it cares about before encoding.
//
// KRT:  FD to from info seq lenHi lenLo 01 01 <7-bit groups> checksum FE; no byte inside is 00.
// KRTW: FB <stuffed: to(4) from(4) short_from info seq extLen dataLen(2) ext data> checksum FC;
//       every byte inside lies in 20..9F, except the checksum (20..FA).
class TKRTProtocol {
 public:
  TKRTProtocol();  // seeds the sequence-number generator from the clock
  explicit TKRTProtocol(uint32_t seed);

  uint32_t Cimzett() const { return FCimzett; }
  void SetCimzett(uint32_t value) { FCimzett = value; }
  uint32_t Felado() const { return FFelado; }
  void SetFelado(uint32_t value) { FFelado = value; }
  uint8_t Felado_rovid_cim() const { return FFelado_rovid_cim; }
  void SetFelado_rovid_cim(uint8_t value) { FFelado_rovid_cim = value; }
  uint8_t CsomagSorszam() const { return FCsomagSorszam; }
  void SetCsomagSorszam(uint8_t value) { FCsomagSorszam = value; }
  TInfo Info() const { return FInfo; }
  void SetInfo(TInfo value) { FInfo = value; }
  bool Enable_ASYER() const { return FEnable_ASYER; }
  void SetEnable_ASYER(bool value) { FEnable_ASYER = value; }
  const std::string& Header_extension() const { return FHeader_extension; }
  void SetHeader_extension(std::string value) { FHeader_extension = std::move(value); }
  TKRTMode KRTMode() const { return FKRTMode; }
  void SetKRTMode(TKRTMode value) { FKRTMode = value; }

  // Result of the last DecodeFrame: a FrameErrorCode, 0 when the frame was accepted.
  uint16_t FrameError() const { return FFrameError; }

  // One frame of the variant KRTMode encodes. Sequence numbers above 250 become 1; in KRT a 0
  // becomes a random 1..250 and Felado_rovid_cim becomes the low byte of Felado (both stay in
  // the properties). Throws DataDoNotFit, possibly after adjusting the sequence number.
  std::string EncodeFrame(const std::string& data);

  // Checks one frame and sets FrameError. When it is 0, the header fields hold the frame's and
  // the data is returned; otherwise neither the result nor the fields are to be used. Never
  // throws.
  std::string DecodeFrame(const std::string& frame);

  // Removes the next frame candidate (up to and including the first end marker) from the front
  // of buffer and returns it from its last start marker on. Returns "" and leaves buffer alone
  // when it holds no end marker.
  std::string ExtractFrame(std::string& buffer);

 private:
  std::string EncodeKRT(const std::string& data);
  std::string EncodeKRTW(const std::string& data);
  std::string DecodeKRT(const std::string& frame);
  std::string DecodeKRTW(const std::string& frame);
  std::string Reject(uint16_t code);

  uint32_t FCimzett = 1;
  uint32_t FFelado = 250;
  uint8_t FFelado_rovid_cim = 250;
  uint8_t FCsomagSorszam = 0;
  TInfo FInfo = nem_kerek_nyugtat;
  bool FEnable_ASYER = false;
  std::string FHeader_extension;
  TKRTMode FKRTMode = PMKRTOnly;
  uint16_t FFrameError = kFrameOk;
  std::minstd_rand FRandom;
};

}  // namespace kalvoro
