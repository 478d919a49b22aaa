/*
 * Two stateless lookups turn numeric codes into Hungarian text: a switch gives full sentences for
 * link errors, and a table gives short names for frame decode results. Either one answers an
 * unlisted value with a fixed fallback text.
 */
#include "link/LinkErrors.h"

#include <iterator>

#include "i18n/Translatable.h"

namespace kalvoro {

std::string LinkErrorText(int16_t code) {
  switch (code) {
    case leOK:
      return KALVORO_TR_NOOP("LinkErrors", "OK");
    case leBadAddress:
      return KALVORO_TR_NOOP("LinkErrors", "Érvénytelen készülékcím.");
    case leNotActive:
      return KALVORO_TR_NOOP("LinkErrors", "A kapcsolat nem aktív.");
    case leNoConnection:
      return KALVORO_TR_NOOP(
          "LinkErrors",
          "A kapcsolat nem elérhető - ellenőrizze a soros port / IP-cím beállításait.");
    case leWriteFailed:
      return KALVORO_TR_NOOP("LinkErrors", "Túl gyors adatküldés.");
    case leNoAnswer:
      return KALVORO_TR_NOOP("LinkErrors", "A készülék nem válaszol.");
    case lePortInUse:
      return KALVORO_TR_NOOP(
          "LinkErrors",
          "A kapcsolat nem elérhető - a megnyitni kívánt soros portot már megnyitották.");
    case lePortNotFound:
      return KALVORO_TR_NOOP(
          "LinkErrors", "A kapcsolat nem elérhető - a megnyitni kívánt soros port nem létezik.");
    case leInternal:
      return KALVORO_TR_NOOP("LinkErrors", "Belső hiba.");
    // Codes without a case of their own end here too: leDropped (6) to leDoesNotFit (9) read the
    // same as a number outside the enum.
    default:
      return KALVORO_TR_NOOP("LinkErrors", "Ismeretlen hiba.");
  }
}

std::string DecodeErrorName(uint8_t value) {
  static const char* const kNames[] = {"OK",        "ROSSZ CHSUM", "TUL NAGY", "NINCS KERET",
                                       "ROSSZ CIM", "ROSSZ MERET", "TUL ROVID"};
  // The value is the index, so the names must keep their order: 6 gives "TUL ROVID", 7 and above
  // the fallback.
  return value < std::size(kNames) ? kNames[value] : "ISMRTLN HIB";
}

}  // namespace kalvoro
