// Properties of the Unicode Character Database that the C library does not
// answer, generated at build time from the database itself.
#pragma once

namespace tallix {

// Default_Ignorable_Code_Point: characters a renderer shows as nothing (a
// filler, a soft hyphen, joiners, variation selectors, tags).
bool defaultIgnorable(char32_t c);
// Regional_Indicator: the letters that a terminal pairs into a flag.
bool regionalIndicator(char32_t c);
// Bidi_Control: the marks, embeddings, overrides and isolates that reorder text.
bool bidiControl(char32_t c);
// Join_Control: the zero-width joiner and non-joiner.
bool joinControl(char32_t c);
// The Tags block, whose characters spell hidden text.
bool tagCharacter(char32_t c);

}  // namespace tallix
