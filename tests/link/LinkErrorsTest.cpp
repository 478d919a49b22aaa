/*
 * Pins the exact texts that link error codes and frame error codes are turned into, including what
 * codes without a text of their own give.
 */
#include <gtest/gtest.h>

#include "link/LinkErrors.h"

namespace kalvoro {
namespace {

// Codes 6 to 9, 12 and -1 share one fallback text, while 99, far from the others, has its own.
TEST(LinkErrorText, EveryCodeAndTheUnknownOnes) {
  const struct {
    int16_t code;
    const char* text;
  } cases[] = {
      {0, "OK"},
      {1, "Érvénytelen készülékcím."},
      {2, "A kapcsolat nem aktív."},
      {3, "A kapcsolat nem elérhető - ellenőrizze a soros port / IP-cím beállításait."},
      {4, "Túl gyors adatküldés."},
      {5, "A készülék nem válaszol."},
      {6, "Ismeretlen hiba."},
      {7, "Ismeretlen hiba."},
      {8, "Ismeretlen hiba."},
      {9, "Ismeretlen hiba."},
      {10, "A kapcsolat nem elérhető - a megnyitni kívánt soros portot már megnyitották."},
      {11, "A kapcsolat nem elérhető - a megnyitni kívánt soros port nem létezik."},
      {12, "Ismeretlen hiba."},
      {99, "Belső hiba."},
      {-1, "Ismeretlen hiba."},
  };
  for (const auto& c : cases) EXPECT_EQ(LinkErrorText(c.code), c.text) << c.code;
}

TEST(DecodeErrorName, NamesEveryFrameCode) {
  const char* names[] = {"OK",        "ROSSZ CHSUM", "TUL NAGY",  "NINCS KERET",
                         "ROSSZ CIM", "ROSSZ MERET", "TUL ROVID", "ISMRTLN HIB"};
  // The cast prints the code as a number; a uint8_t would be streamed as a character.
  for (uint8_t v = 0; v < 8; ++v) EXPECT_EQ(DecodeErrorName(v), names[v]) << int(v);
  // The largest uint8_t value gets the same name as 7.
  EXPECT_EQ(DecodeErrorName(255), "ISMRTLN HIB");
}

}  // namespace
}  // namespace kalvoro
