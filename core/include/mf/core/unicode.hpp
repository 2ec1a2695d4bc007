#pragma once
// UTF-8 decoding and repair, and the character classes that the quoted form of a text needs.
// The classes come from tables generated at build time from the Unicode Character Database.

#include <cstddef>
#include <string>
#include <string_view>

namespace mf::unicode {

// Decodes the code point at texto[i]; returns its length in bytes, or 0 when the bytes there are
// not well-formed UTF-8.
std::size_t decodificar(std::string_view texto, std::size_t i, char32_t& cp);

// The text with each ill-formed sequence (its maximal subpart: a cut-short character counts once, a
// stray byte once) replaced by U+FFFD; well-formed text comes back unchanged.
std::string con_reemplazo(std::string_view texto);

// Appends the UTF-8 form of a code point (which must be a scalar value).
void codificar(char32_t cp, std::string& destino);

// Printable: assigned and not of category Cc, Cf, Cs, Co, Zl, Zp or Zs (U+0020 is printable).
bool imprimible(char32_t cp);

// The Grapheme_Extend property (combining marks and the like).
bool extension_grafema(char32_t cp);

}  // namespace mf::unicode
