#pragma once
// Compact JSON writing of the program's replies and events.

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mf::app::json {

inline std::string cadena(std::string_view t) {
  std::string s = "\"";
  for (char c : t) {
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      case '\b':
        s += "\\b";
        break;
      case '\f':
        s += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          s += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else
          s += c;
    }
  }
  return s + '"';
}

inline std::string cadena_o_null(const std::optional<std::string>& t) { return t ? cadena(*t) : "null"; }

inline std::string booleano(bool b) { return b ? "true" : "false"; }

// Shortest form that reads back as the same double, always with a fraction or an exponent
// (1.0, 0.0, 12.5, 1e+16); null when not finite.
inline std::string real(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, fin);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace mf::app::json
