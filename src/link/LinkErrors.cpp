#include "link/LinkErrors.h"

#include <iterator>

namespace kalvoro {

std::string LinkErrorText(int16_t code) {
  switch (code) {
    case leOK:
      return "OK";
    case leBadAddress:
      return "Érvénytelen készülékcím.";
    case leNotActive:
      return "A kapcsolat nem aktív.";
    case leNoConnection:
      return "A kapcsolat nem elérhető - ellenőrizze a soros port / IP-cím beállításait.";
    case leWriteFailed:
      return "Túl gyors adatküldés.";
    case leNoAnswer:
      return "A készülék nem válaszol.";
    case lePortInUse:
      return "A kapcsolat nem elérhető - a megnyitni kívánt soros portot már megnyitották.";
    case lePortNotFound:
      return "A kapcsolat nem elérhető - a megnyitni kívánt soros port nem létezik.";
    case leInternal:
      return "Belső hiba.";
    default:
      return "Ismeretlen hiba.";
  }
}

std::string DecodeErrorName(uint8_t value) {
  static const char* const kNames[] = {"OK",        "ROSSZ CHSUM", "TUL NAGY", "NINCS KERET",
                                       "ROSSZ CIM", "ROSSZ MERET", "TUL ROVID"};
  return value < std::size(kNames) ? kNames[value] : "ISMRTLN HIB";
}

}  // namespace kalvoro
