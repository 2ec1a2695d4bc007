/*
 * Turns reals, strings and durations into text for JSON output and for messages. Reals keep the
 * shortest digits that read back to the same value and show a fraction or an exponent. JSON
 * strings copy plain stretches whole and escape the bytes between them, while quoted text for
 * messages works by code point and is cut at a maximum length.
 */
#include "mf/core/formato.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "mf/core/unicode.hpp"

namespace mf {

std::string formatear_real(double valor) {
  if (std::isnan(valor)) return "NaN";
  if (std::isinf(valor)) return valor < 0 ? "-inf" : "inf";
  std::string s = std::signbit(valor) ? "-" : "";
  // Covers -0.0 as well, whose sign is already in s and gives "-0.0".
  if (valor == 0) return s + "0.0";
  // Shortest round-trip digits, taken from the scientific form "d.ddde±xx".
  char buf[64];
  auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(valor), std::chars_format::scientific);
  std::string_view t(buf, static_cast<std::size_t>(fin - buf));
  const auto e = t.find('e');
  std::string digitos;
  for (char c : t.substr(0, e))
    if (c != '.') digitos += c;
  // The exponent text carries its sign, as in "+03", which atoi accepts.
  const int exponente = std::atoi(std::string(t.substr(e + 1)).c_str());
  const int largo = static_cast<int>(digitos.size());
  const int kk = exponente + 1;  // 10^(kk-1) <= valor < 10^kk
  // The digits end at or before the decimal point, so zeros fill the gap: 1200 has digits "12" and
  // kk 4, giving "1200.0". From 1e16 on, kk is 17 and the exponent form takes over.
  if (largo <= kk && kk <= 16) {
    s += digitos;
    s.append(static_cast<std::size_t>(kk - largo), '0');
    s += ".0";
  } else if (0 < kk && kk <= 16) {
    s += digitos.substr(0, static_cast<std::size_t>(kk));
    s += '.';
    s += digitos.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    s += "0.";
    s.append(static_cast<std::size_t>(-kk), '0');
    s += digitos;
  } else {
    s += digitos[0];
    if (largo > 1) {
      s += '.';
      s += digitos.substr(1);
    }
    s += fmt::format("e{}", kk - 1);
  }
  return s;
}

std::string cadena_json(std::string_view texto) {
  std::string s;
  escribir_cadena_json(s, texto);
  return s;
}

void escribir_cadena_json(std::string& destino, std::string_view texto) {
  static constexpr char kHex[] = "0123456789abcdef";
  destino += '"';
  std::size_t inicio = 0;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const auto c = static_cast<unsigned char>(texto[i]);
    // Bytes from 0x80 up pass unchanged, so UTF-8 text is copied as it is and not checked here.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    destino.append(texto.data() + inicio, i - inicio);
    inicio = i + 1;
    switch (c) {
      case '"':
        destino += "\\\"";
        break;
      case '\\':
        destino += "\\\\";
        break;
      case '\b':
        destino += "\\b";
        break;
      case '\t':
        destino += "\\t";
        break;
      case '\n':
        destino += "\\n";
        break;
      case '\f':
        destino += "\\f";
        break;
      case '\r':
        destino += "\\r";
        break;
      default:
        destino += "\\u00";
        destino += kHex[c >> 4];
        destino += kHex[c & 0xF];
    }
  }
  destino.append(texto.data() + inicio, texto.size() - inicio);
  destino += '"';
}

std::string duracion_corta(std::chrono::nanoseconds d) {
  // Integer part in the largest unit that fits, then the fraction without trailing zeros.
  auto n = static_cast<unsigned long long>(std::max<long long>(d.count(), 0));
  unsigned long long unidad = 1;
  const char* sufijo = "ns";
  if (n >= 1'000'000'000ULL) {
    unidad = 1'000'000'000ULL;
    sufijo = "s";
  } else if (n >= 1'000'000ULL) {
    unidad = 1'000'000ULL;
    sufijo = "ms";
  } else if (n >= 1'000ULL) {
    unidad = 1'000ULL;
    sufijo = "µs";
  }
  std::string s = fmt::format("{}", n / unidad);
  if (unsigned long long resto = n % unidad; resto != 0) {
    // The remainder is padded to the width of its unit, or its leading zeros would be lost:
    // 1050000 ns leaves 50000, padded to "050000" and trimmed to "05", giving "1.05ms".
    std::string frac = fmt::format("{:0{}}", resto, unidad == 1'000'000'000ULL ? 9 : unidad == 1'000'000ULL ? 6 : 3);
    while (frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  return s + sufijo;
}

std::string citar(std::string_view texto) {
  std::string s = "\"";
  std::size_t caracteres = 0;
  for (std::size_t i = 0; i < texto.size(); ++caracteres) {
    // The test runs with text still left, so a text of exactly kCitaMaxima characters closes
    // without the ellipsis. An undecodable byte counts as one character.
    if (caracteres == kCitaMaxima) return s + "\"\u2026";
    char32_t cp = 0;
    const std::size_t largo = unicode::decodificar(texto, i, cp);
    if (largo == 0) {
      s += fmt::format("\\x{:02x}", static_cast<unsigned char>(texto[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case U'\0':
        s += "\\0";
        break;
      case U'\t':
        s += "\\t";
        break;
      case U'\r':
        s += "\\r";
        break;
      case U'\n':
        s += "\\n";
        break;
      case U'\\':
        s += "\\\\";
        break;
      case U'"':
        s += "\\\"";
        break;
      default:
        if (unicode::extension_grafema(cp) || !unicode::imprimible(cp))
          s += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else
          s.append(texto.substr(i, largo));
    }
    i += largo;
  }
  s += '"';
  return s;
}

}  // namespace mf
