#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "protocol/Hex.h"
#include "protocol/KRTProtocol.h"

namespace kalvoro::test {

// Bytes written as hex in a test; a typo in the hex fails the test loudly.
inline std::string Bytes(std::string_view hex) {
  std::optional<std::string> bytes = FromHex(hex);
  if (!bytes) {
    throw std::invalid_argument("bad hex in test: " + std::string(hex));
  }
  return *bytes;
}

inline std::ostream& operator<<(std::ostream& out, const FrameHeader& h) {
  return out << "{to " << h.to << ", from " << h.from << ", short " << int{h.shortFrom} << ", seq "
             << int{h.seq} << ", info " << int{h.info} << ", asyer " << h.asyer << ", ext "
             << ToHex(h.extension) << "}";
}

// Sets and reads the header through the published properties one by one.
inline void Apply(TKRTProtocol& codec, const FrameHeader& h) {
  codec.SetCimzett(h.to);
  codec.SetFelado(h.from);
  codec.SetFelado_rovid_cim(h.shortFrom);
  codec.SetCsomagSorszam(h.seq);
  codec.SetInfo(h.info);
  codec.SetEnable_ASYER(h.asyer);
  codec.SetHeader_extension(h.extension);
}

inline FrameHeader Read(const TKRTProtocol& codec) {
  return {codec.Cimzett(), codec.Felado(),       codec.Felado_rovid_cim(), codec.CsomagSorszam(),
          codec.Info(),    codec.Enable_ASYER(), codec.Header_extension()};
}

inline bool EncodesKRTW(TKRTMode mode) {
  return mode == PMKRTWOnly || mode == PMDecodeBothEncodeKRTW;
}

inline constexpr TKRTMode kAllModes[] = {PMKRTOnly, PMKRTWOnly, PMDecodeBothEncodeKRT,
                                         PMDecodeBothEncodeKRTW};

}  // namespace kalvoro::test
