#include "link/LinkErrors.h"

#include <iterator>

namespace kalvoro {

std::string LinkErrorText(int16_t code) {
  switch (code) {
    case 0:
      return "OK";
    case 1:
      return "Érvénytelen készülékcím.";
    case 2:
      return "A kapcsolat nem aktív.";
    case 3:
      return "A kapcsolat nem elérhető - ellenőrizze a soros port / IP-cím beállításait.";
    case 4:
      return "Túl gyors adatküldés.";
    case 5:
      return "A készülék nem válaszol.";
    case 10:
      return "A kapcsolat nem elérhető - a megnyitni kívánt soros portot már megnyitották.";
    case 11:
      return "A kapcsolat nem elérhető - a megnyitni kívánt soros port nem létezik.";
    case 99:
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
