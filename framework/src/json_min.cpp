/*
 * Reads one string argument out of a JSON object and writes text as a JSON string, without
 * building a tree. The reader moves a single cursor over the text as its methods accept input, and
 * an empty optional from them means malformed input. leer_argumento first runs it over the whole
 * text as a check, then walks the top-level members with a second reader. That walk steps over
 * colons and commas without testing for errors, so it depends on the check having succeeded.
 */
#include "json_min.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

namespace mf::framework::json_min {

namespace {

// Recursive-descent reader over one JSON text; only what argument reading needs is kept.
class Lector {
 public:
  explicit Lector(std::string_view t) : t_(t) {}

  void blancos() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  bool fin() {
    blancos();
    return i_ == t_.size();
  }
  // Gives a null byte at the end of the text, which equals no character of the grammar, so callers
  // can compare without a bounds check.
  char mira() { return i_ < t_.size() ? t_[i_] : '\0'; }

  // Expects the cursor on the opening quotation mark and returns the decoded contents, with the
  // cursor left after the closing mark. On failure the cursor stays wherever reading stopped.
  std::optional<std::string> cadena() {
    if (mira() != '"') return std::nullopt;
    ++i_;
    std::string s;
    while (i_ < t_.size()) {
      char c = t_[i_++];
      if (c == '"') return s;
      // JSON wants control characters escaped. Where char is signed, a UTF-8 byte would be
      // negative and be refused here without the cast.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        s += c;
        continue;
      }
      if (i_ >= t_.size()) return std::nullopt;
      char e = t_[i_++];
      switch (e) {
        case '"':
          s += '"';
          break;
        case '\\':
          s += '\\';
          break;
        case '/':
          s += '/';
          break;
        case 'b':
          s += '\b';
          break;
        case 'f':
          s += '\f';
          break;
        case 'n':
          s += '\n';
          break;
        case 'r':
          s += '\r';
          break;
        case 't':
          s += '\t';
          break;
        case 'u': {
          auto u = hex4();
          if (!u) return std::nullopt;
          std::uint32_t cp = *u;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (t_.substr(i_, 2) != "\\u") return std::nullopt;
            i_ += 2;
            auto baja = hex4();
            if (!baja || *baja < 0xDC00 || *baja > 0xDFFF) return std::nullopt;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*baja - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::nullopt;
          }
          utf8(s, cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Skips one value and tells what it was, in the words of the argument error.
  std::optional<std::string> valor(int profundidad = 0) {
    // The outermost value has depth 0. The limit bounds the recursion, so deeply nested text is
    // refused instead of exhausting the stack.
    if (profundidad > 128) return std::nullopt;
    blancos();
    char c = mira();
    if (c == '"') {
      if (!cadena()) return std::nullopt;
      return std::string("string");
    }
    if (c == '{' || c == '[') {
      char cierre = c == '{' ? '}' : ']';
      ++i_;
      blancos();
      if (mira() == cierre) {
        ++i_;
        return std::string(c == '{' ? "map" : "sequence");
      }
      for (;;) {
        if (c == '{') {
          blancos();
          if (!cadena()) return std::nullopt;
          blancos();
          if (mira() != ':') return std::nullopt;
          ++i_;
        }
        // A comma must be followed by another member: in [1,] the closing bracket reaches valor,
        // matches nothing and fails.
        if (!valor(profundidad + 1)) return std::nullopt;
        blancos();
        if (mira() == ',') {
          ++i_;
          continue;
        }
        if (mira() != cierre) return std::nullopt;
        ++i_;
        return std::string(c == '{' ? "map" : "sequence");
      }
    }
    // Only the prefix is compared: truex is read as true, and the leftover x is refused by the
    // caller, which expects a comma, a closing bracket or the end.
    for (std::string_view palabra : {"true", "false", "null"}) {
      if (t_.substr(i_, palabra.size()) == palabra) {
        i_ += palabra.size();
        return palabra == "null" ? std::string("null") : fmt::format("boolean `{}`", palabra);
      }
    }
    return numero();
  }

  size_t pos() const { return i_; }
  void ir(size_t p) { i_ = p; }

 private:
  std::optional<std::uint32_t> hex4() {
    if (i_ + 4 > t_.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char h = t_[i_++];
      v <<= 4;
      if (h >= '0' && h <= '9')
        v |= static_cast<std::uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f')
        v |= static_cast<std::uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        v |= static_cast<std::uint32_t>(h - 'A' + 10);
      else
        return std::nullopt;
    }
    return v;
  }
  // The range of the code point picks one to four bytes; U+00E9 takes the second branch and gives
  // 0xC3 0xA9.
  static void utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  std::optional<std::string> numero() {
    size_t inicio = i_;
    bool entero = true;
    if (mira() == '-') ++i_;
    // A leading zero stands alone: for 01 the cursor stops after the 0, and the caller then
    // refuses the 1.
    if (mira() == '0') {
      ++i_;
    } else if (mira() >= '1' && mira() <= '9') {
      while (mira() >= '0' && mira() <= '9') ++i_;
    } else {
      return std::nullopt;
    }
    if (mira() == '.') {
      entero = false;
      ++i_;
      if (!(mira() >= '0' && mira() <= '9')) return std::nullopt;
      while (mira() >= '0' && mira() <= '9') ++i_;
    }
    if (mira() == 'e' || mira() == 'E') {
      entero = false;
      ++i_;
      if (mira() == '+' || mira() == '-') ++i_;
      if (!(mira() >= '0' && mira() <= '9')) return std::nullopt;
      while (mira() >= '0' && mira() <= '9') ++i_;
    }
    std::string_view texto = t_.substr(inicio, i_ - inicio);
    if (entero) return fmt::format("integer `{}`", texto);
    return fmt::format("floating point `{}`", std::stod(std::string(texto)));
  }

  std::string_view t_;
  size_t i_ = 0;
};

}  // namespace

Argumento leer_argumento(std::string_view texto, std::string_view clave) {
  Lector l(texto);
  l.blancos();
  if (l.mira() != '{') return Falta{};
  // Validate the whole text first: a damaged text is no object.
  {
    Lector v(texto);
    if (!v.valor() || !v.fin()) return Falta{};
  }
  std::optional<Argumento> hallado;
  l.ir(l.pos() + 1);
  l.blancos();
  // An empty object has to leave here, because the loop below takes for granted that a key
  // follows.
  if (l.mira() == '}') return Falta{};
  for (;;) {
    l.blancos();
    auto k = l.cadena();
    l.blancos();
    l.ir(l.pos() + 1);  // ':'
    l.blancos();
    size_t inicio = l.pos();
    auto tipo = l.valor();
    if (k && *k == clave) {  // the last occurrence of a repeated key wins, as in JSON.parse
      if (tipo && *tipo == "string") {
        // valor only names the type, so a separate reader goes back to the start of the value to
        // decode it, while l stays past the value.
        Lector s(texto);
        s.ir(inicio);
        hallado = Argumento(*s.cadena());
      } else {
        hallado = Argumento(TipoInvalido{tipo.value_or("")});
      }
    }
    l.blancos();
    if (l.mira() != ',') break;
    l.ir(l.pos() + 1);
  }
  if (hallado) return *hallado;
  return Falta{};
}

std::string cadena(std::string_view texto) {
  std::string s = "\"";
  for (char c : texto) {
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
  s += '"';
  return s;
}

}  // namespace mf::framework::json_min
