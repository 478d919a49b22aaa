#pragma once

// Marks a text the user reads as translatable without translating it: the text stays what it
// is (Hungarian, the program's own language), and lupdate, told that this is QT_TRANSLATE_NOOP,
// collects it under context into translations/kalvoro_en.ts. Free of Qt, so the engine and the
// plain models can mark their texts; the layers that show them translate them (TrClock and
// TrLinkErrorText in Language.h, Caption in the widgets' WidgetKit.h).
#define KALVORO_TR_NOOP(context, text) text
