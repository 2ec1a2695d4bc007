#pragma once
// Small text helpers shared by the components.

#include <optional>
#include <string>
#include <string_view>

namespace mf {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool utf8_valido(std::string_view s);

// True when the text is empty or holds only characters of the Unicode White_Space set.
bool solo_blancos(std::string_view utf8);

// The text with the ASCII letters A-Z in lower case; every other byte as it is.
std::string minusculas_ascii(std::string_view s);

// Equal once the ASCII letters of both are in lower case (header names, file extensions).
bool igual_sin_mayusculas(std::string_view a, std::string_view b);

// "%XX" (either case of hex digits) turned into its byte; a "%" without two hex digits after it stays.
std::string decodificar_porcentajes(std::string_view s);

// The value of an environment variable when it is present and valid UTF-8 ("valid Unicode").
std::optional<std::string> variable_unicode(const char* nombre);

// The value of an environment variable when it is present, valid UTF-8 and not only white space.
std::optional<std::string> variable_con_texto(const char* nombre);

}  // namespace mf
