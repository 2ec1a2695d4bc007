#pragma once
// Text forms shared by the JSON writer, the JSON reader's messages and the program's messages.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace mf {

// Shortest decimal form that reads back as the same double, always with a "." or an exponent so
// it stays a JSON number of floating type: 0.0, -0.0, 1.5, 100.0, 0.0001, 1e-7, 1e16, 1.2345e21.
// Fixed notation for magnitudes in [1e-5, 1e16), exponent notation (no "+", no padding) otherwise.
// Not finite values have no JSON form: the writer turns them into null; here they give "NaN", "inf", "-inf".
std::string formatear_real(double valor);

// Appends `texto` as a JSON string (with its double quotes): \" \\ \b \t \n \f \r, other bytes below
// 0x20 as \u00xx (lower-case hex), everything else (including "/" and non-ASCII UTF-8) as is.
void escribir_cadena_json(std::string& destino, std::string_view texto);
// The same as a text of its own (a reply or a rejection that is one JSON string).
std::string cadena_json(std::string_view texto);

// Quoted form of a text for messages: between double quotes, \\ \" \t \r \n \0 escaped, other
// control characters, characters that are not printable and combining marks (Grapheme_Extend)
// written \u{hex} in lower-case hex; the single quote and every other character as they are.
// Bytes that are not valid UTF-8 are written \x followed by two lower-case hex digits.
// A text longer than kCitaMaxima characters (an invalid byte counts as one) is cut there, and "…"
// follows the closing quote: a message must not grow with a hostile value.
inline constexpr std::size_t kCitaMaxima = 256;
std::string citar(std::string_view texto);

// Short form of a duration for messages: "500ms", "1s", "2s", "1.5s", "250µs"; the integer part in
// the largest unit that fits, then the fraction without trailing zeros.
std::string duracion_corta(std::chrono::nanoseconds d);

}  // namespace mf
