// The strict JSON reader of mf/core/json.hpp: the grammar, numbers, strings and the error texts
// with their line and column.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mf/core/formato.hpp"
#include "mf/core/json.hpp"
#include "mf/core/texto.hpp"
#include "mf/core/unicode.hpp"

namespace mf::json {

namespace {

constexpr std::string_view kControl = "control character (\\u0000-\\u001F) found while parsing a string";

// Takes an int so that the -1 which mirar_byte gives at the end of the input simply counts as no
// digit.
bool digito(int c) { return c >= '0' && c <= '9'; }

// Length of the run of bytes from `p` that need no attention inside a string: up to the first
// double quote, backslash or control character (or `n`). Sixteen bytes at a time where SSE2 is there.
std::size_t tramo_simple(const char* p, std::size_t n) {
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i comilla = _mm_set1_epi8('"');
  const __m128i barra = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  // Blocks are loaded only when they fit whole inside n, so nothing past the end is read. The
  // loads need no alignment.
  for (; k + 16 <= n; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    // v <= 0x1F unsigned: the larger of v and 0x1F is 0x1F.
    const __m128i bajo = _mm_cmpeq_epi8(_mm_max_epu8(v, control), control);
    const __m128i alto = _mm_or_si128(_mm_cmpeq_epi8(v, comilla), _mm_cmpeq_epi8(v, barra));
    const int m = _mm_movemask_epi8(_mm_or_si128(bajo, alto));
    // The mask has one bit per byte, the lowest for the first, so counting trailing zeros finds
    // the first special byte: a quote at offset 5 sets bit 5 and gives k + 5.
    if (m != 0) return k + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
  }
#endif
  // Takes the last bytes that do not fill a block, or the whole run where SSE2 is missing.
  for (; k < n; ++k) {
    const auto c = static_cast<unsigned char>(p[k]);
    if (c == '"' || c == '\\' || c < 0x20) break;
  }
  return k;
}

// Line feeds in [p, p + n). Sixteen bytes at a time where SSE2 is there, counted per byte lane
// for up to 255 rounds before the lanes are summed.
std::size_t contar_saltos(const char* p, std::size_t n) {
  std::size_t total = 0;
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i salto = _mm_set1_epi8('\n');
  while (k + 16 <= n) {
    __m128i cuenta = _mm_setzero_si128();
    // A match compares as 0xFF, which is -1, so subtracting it adds one to its lane. A lane holds
    // at most 255, and one more round could wrap it to 0.
    for (int r = 0; r < 255 && k + 16 <= n; ++r, k += 16)
      cuenta = _mm_sub_epi8(cuenta, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), salto));
    // The sum of differences against zero adds the lanes in two groups of eight. Each group
    // reaches at most 8 * 255 = 2040, so the low 16 bits of its half hold it whole.
    const __m128i suma = _mm_sad_epu8(cuenta, _mm_setzero_si128());
    total += static_cast<std::size_t>(_mm_cvtsi128_si32(suma)) + static_cast<std::size_t>(_mm_extract_epi16(suma, 4));
  }
#endif
  for (; k < n; ++k) total += p[k] == '\n' ? 1 : 0;
  return total;
}

// UTF-8 check with a quick pass for plain ASCII, which is what manifests are made of.
bool utf8_valido_rapido(std::string_view s) {
  std::size_t k = 0;
  for (; k + 8 <= s.size(); k += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + k, 8);
    // A set high bit in one of the eight bytes means non-ASCII text. The bytes before k are ASCII,
    // so k is a character boundary and the full check can start there.
    if (w & 0x8080808080808080ULL) return utf8_valido(s.substr(k));
  }
  for (; k < s.size(); ++k)
    if (static_cast<unsigned char>(s[k]) >= 0x80) return utf8_valido(s.substr(k));
  return true;
}

int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal power of the first significant digit of a number written in JSON form, to tell an
// overflow from an underflow when the conversion reports a value out of range.
long long potencia_decimal(std::string_view t) {
  std::size_t i = t.starts_with('-') ? 1 : 0;
  long long pos = 0;  // power of the digit at i
  std::size_t enteros = 0;
  while (i + enteros < t.size() && digito(t[i + enteros])) ++enteros;
  // The minimum value stands for "no nonzero digit found yet", since 0 and negative powers are
  // real results.
  long long primera = std::numeric_limits<long long>::min();
  for (std::size_t k = 0; k < enteros; ++k)
    if (t[i + k] != '0') {
      // In "1200" the first digit has three more after it, so the power is 3.
      primera = static_cast<long long>(enteros - k) - 1;
      break;
    }
  std::size_t j = i + enteros;
  if (j < t.size() && t[j] == '.') {
    ++j;
    // Digits after the point count down from -1, so "0.005" gives -3.
    for (pos = -1; j < t.size() && digito(t[j]); ++j, --pos)
      if (primera == std::numeric_limits<long long>::min() && t[j] != '0') primera = pos;
  }
  // A significand of zeros has no leading power, whatever its exponent.
  if (primera == std::numeric_limits<long long>::min()) return 0;
  long long exp = 0;
  if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
    ++j;
    bool neg = j < t.size() && t[j] == '-';
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    // The exponent is capped so that a very long one cannot overflow the arithmetic. The cap is
    // far beyond the range of a double, so for texts of ordinary length the sign of the result
    // still holds.
    for (; j < t.size() && digito(t[j]); ++j) exp = std::min(exp * 10 + (t[j] - '0'), 1'000'000'000'000LL);
    if (neg) exp = -exp;
  }
  // For "0.05e400" this is -2 + 400 = 398, an overflow; for "1e-400" it is -400, an underflow.
  return primera + exp;
}

}  // namespace

std::string Error::texto() const {
  if (linea == 0) return mensaje;
  return fmt::format("{} at line {} column {}", mensaje, linea, columna);
}

// Counts line feeds from base_ on, starting from the line number and line start saved there,
// because the bytes before base_ may have been released. An index just past a byte gives that
// byte's column counted from 1.
Error Lector::error_en(std::size_t indice, std::string mensaje) const {
  std::size_t inicio_linea = inicio_linea_base_;
  std::size_t linea = linea_base_;
  for (std::size_t k = base_; k < indice; ++k)
    if (d_[k] == '\n') {
      ++linea;
      inicio_linea = k + 1;
    }
  return Error{std::move(mensaje), linea, indice - inicio_linea};
}

// Points at the last byte read, so callers first advance past the byte they complain about.
Error Lector::error_aqui(std::string mensaje) const { return error_en(i_, std::move(mensaje)); }

// Points at the next byte, still unread, and stops at the end of the available text. In `{"a" 1}`
// the missing colon is noticed at index 5, so the error says column 6, where the 1 stands.
Error Lector::error_delante(std::string mensaje) const {
  return error_en(std::min(d_.size(), i_ + 1), std::move(mensaje));
}

// Asks the source for more until index k exists or the source has no more to give. d_ is fetched
// again after each step, so code that may come through here keeps indexes into the text and not
// pointers. Without a source the text in d_ is all there is.
bool Lector::ampliar_hasta(std::size_t k) {
  if (fuente_ == nullptr) return false;
  while (k >= d_.size()) {
    const bool mas = fuente_->ampliar();
    d_ = fuente_->disponibles();
    if (!mas) return k < d_.size();
  }
  return true;
}

// Needs a source. The line count and the start of the current line are brought up to i_ before the
// bytes are given up, because error_en can no longer scan them afterwards. Indexes stay relative
// to the whole document, so i_ does not change.
void Lector::soltar_hasta_aqui() {
  const std::string_view atras = d_.substr(base_, i_ - base_);
  linea_base_ += contar_saltos(atras.data(), atras.size());
  if (const auto u = atras.rfind('\n'); u != std::string_view::npos) inicio_linea_base_ = base_ + u + 1;
  base_ = i_;
  fuente_->soltar(base_);
}

void Lector::blancos() {
  // Most values follow no blank or a single one; the indentation of a pretty document is a run.
  if (i_ < d_.size() && static_cast<unsigned char>(d_[i_]) > ' ') return;
  if (i_ + 1 < d_.size() && d_[i_] == ' ' && static_cast<unsigned char>(d_[i_ + 1]) > ' ') {
    ++i_;
    return;
  }
  // Each round uses up the available text, and the closing condition asks for more, so a run of
  // blanks may cross from one window to the next.
  do {
#if defined(__SSE2__)
    while (i_ + 16 <= d_.size()) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d_.data() + i_));
      const __m128i blanco =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
      // The inverted mask has a bit for each byte that is not a blank. The upper bits, which the
      // inversion also sets, must be cut off, or a block of blanks would seem to hold something
      // else.
      const auto otros = static_cast<unsigned>(~_mm_movemask_epi8(blanco)) & 0xFFFFu;
      if (otros != 0) {
        i_ += static_cast<std::size_t>(__builtin_ctz(otros));
        return;
      }
      i_ += 16;
    }
#endif
    while (i_ < d_.size()) {
      char c = d_[i_];
      // Other control bytes are not blanks in JSON, so they stop here and the caller reports them.
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++i_;
    }
  } while (hay(i_));
}

// Past the run of plain string bytes from i_, across windows.
inline void Lector::tramo() {
  i_ += tramo_simple(d_.data() + i_, d_.size() - i_);
  // The run is complete if it stopped before the end of the window. Otherwise more string text may
  // follow, and the slower loop is kept out of this inline path.
  if (i_ == d_.size() && fuente_ != nullptr) tramo_en_ventanas();
}

// Goes on while the run touches the end of the available text and more can be had. It stops on a
// byte that needs attention or at the end of the document, and the caller must tell these apart.
void Lector::tramo_en_ventanas() {
  while (i_ == d_.size() && hay(i_)) i_ += tramo_simple(d_.data() + i_, d_.size() - i_);
}

// Judges by the first byte after the blanks and reads nothing but those blanks. A misspelt "tru"
// is therefore still booleano, and the error appears when the value is read.
Tipo Lector::mirar() {
  blancos();
  switch (mirar_byte()) {
    case -1:
      return Tipo::fin;
    case '{':
      return Tipo::objeto;
    case '[':
      return Tipo::arreglo;
    case '"':
      return Tipo::cadena;
    case 't':
    case 'f':
      return Tipo::booleano;
    case 'n':
      return Tipo::nulo;
    case '-':
      return Tipo::numero;
    default:
      return digito(mirar_byte()) ? Tipo::numero : Tipo::otro;
  }
}

// Takes the letters left after the first one, which the caller has already read. What follows the
// word is not looked at: in "nullx" the x is left for the next call to reject.
Res<void> Lector::ident(std::string_view resto) {
  for (char esperado : resto) {
    if (!hay(i_)) return std::unexpected(error_aqui("EOF while parsing a value"));
    // The index moves before the comparison so that the error column falls on the wrong letter.
    if (d_[i_++] != esperado) return std::unexpected(error_aqui("expected ident"));
  }
  return {};
}

// A number after its optional minus sign (already read when !positivo). With `solo_forma` only
// the grammar is checked: no conversion, so no range failure.
Res<Lector::Numero> Lector::numero(bool positivo, bool solo_forma) {
  // The text to convert includes the minus sign, which sits one byte back.
  const std::size_t inicio = positivo ? i_ : i_ - 1;
  if (!hay(i_)) return std::unexpected(error_aqui("EOF while parsing a value"));
  const char c = d_[i_++];
  std::uint64_t significando = 0;
  bool desborde = false;
  if (c == '0') {
    // A leading zero must stand alone before the fraction or exponent, so "01" is refused.
    if (digito(mirar_byte())) return std::unexpected(error_delante("invalid number"));
  } else if (c >= '1' && c <= '9') {
    significando = static_cast<std::uint64_t>(c - '0');
    while (digito(mirar_byte())) {
      auto d = static_cast<std::uint64_t>(d_[i_] - '0');
      // This is significando * 10 + d > max, rearranged so that it cannot overflow itself. With
      // 1844674407370955161 a next digit 5 still fits, and 6 sets desborde. From then on the value
      // stays frozen, since a later 0 would pass this test again.
      if (significando > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
        desborde = true;
      else if (!desborde)
        significando = significando * 10 + d;
      ++i_;
    }
  } else {
    return std::unexpected(error_aqui("invalid number"));
  }
  // An integer too large for 64 bits is read as a floating point number, with its digits taken
  // from the text again.
  bool real = desborde;
  if (mirar_byte() == '.') {
    ++i_;
    if (!hay(i_)) return std::unexpected(error_delante("EOF while parsing a value"));
    if (!digito(mirar_byte())) return std::unexpected(error_delante("invalid number"));
    while (digito(mirar_byte())) ++i_;
    real = true;
  }
  if (mirar_byte() == 'e' || mirar_byte() == 'E') {
    ++i_;
    if (mirar_byte() == '+' || mirar_byte() == '-') ++i_;
    if (!hay(i_)) return std::unexpected(error_aqui("EOF while parsing a value"));
    if (!digito(d_[i_++])) return std::unexpected(error_aqui("invalid number"));
    while (digito(mirar_byte())) ++i_;
    real = true;
  }
  Numero n{};
  // The result is an empty placeholder here, so a caller that asks for the form alone must not use
  // its value.
  if (solo_forma) return n;
  if (!real) {
    if (positivo) {
      n.clase = Numero::Clase::sin_signo;
      n.u = significando;
      return n;
    }
    // The magnitude 2^63 has no positive counterpart in int64_t, so it maps straight to the
    // minimum instead of being negated.
    constexpr std::uint64_t kMinimo = std::uint64_t{1} << 63;
    if (significando != 0 && significando <= kMinimo) {
      n.clase = Numero::Clase::con_signo;
      n.i =
          significando == kMinimo ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(significando);
      return n;
    }
    // "-0" and integers below -2^63 read as floating point.
  }
  // Taken from d_ at the end, because reading the digits may have replaced the view.
  const std::string_view texto = d_.substr(inicio, i_ - inicio);
  n.clase = Numero::Clase::real;
  auto [fin, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), n.f);
  // from_chars reports too large and too small alike. 1e400 is refused, while 1e-400 becomes zero
  // and keeps its sign.
  if (ec == std::errc::result_out_of_range) {
    if (potencia_decimal(texto) >= 0) return std::unexpected(error_aqui("number out of range"));
    n.f = positivo ? 0.0 : -0.0;
  } else if (ec != std::errc() || fin != texto.data() + texto.size() || !std::isfinite(n.f)) {
    return std::unexpected(error_aqui("number out of range"));
  }
  return n;
}

// The common number, read without the general path: an integer without sign of at most 19 digits
// (so it fits), not followed by a digit, a fraction or an exponent. Anything else is left unread
// for the general path, which reads it and reports what is wrong with it.
std::optional<std::uint64_t> Lector::entero_corto() {
  const char* p = d_.data();
  const std::size_t n = d_.size();
  std::size_t k = i_;
  std::uint64_t v = 0;
  // Nineteen digits reach at most 9999999999999999999, below 2^64, so the sum needs no overflow
  // test.
  for (; k < n && k - i_ < 19; ++k) {
    // Bytes below '0' wrap to large unsigned values, so a single comparison rejects both sides.
    const auto cifra = static_cast<unsigned>(static_cast<unsigned char>(p[k]) - '0');
    if (cifra > 9) break;
    v = v * 10 + cifra;
  }
  // Without digits, or with a leading zero as in "01", the general path must produce the error. A
  // lone "0" is accepted here.
  if (k == i_ || (p[i_] == '0' && k - i_ > 1)) return std::nullopt;
  // Digits up to the end of a window: the general path reads on into the next.
  if (k == n && fuente_ != nullptr) return std::nullopt;
  if (k < n && (digito(p[k]) || p[k] == '.' || p[k] == 'e' || p[k] == 'E')) return std::nullopt;
  // The position moves only once the number is accepted, so after a refusal the general path
  // starts at the same first digit.
  i_ = k;
  return v;
}

// Expects i_ on a minus sign or a digit, with the blanks already read. Other bytes come back as
// "invalid number".
Res<Lector::Numero> Lector::numero_siguiente(bool solo_forma) {
  if (mirar_byte() == '-') {
    ++i_;
    return numero(false, solo_forma);
  }
  return numero(true, solo_forma);
}

Res<std::uint16_t> Lector::hex4() {
  // The four digits are requested together, because they may straddle two windows. If they are not
  // all there, the position moves to the end so that the error points to it.
  if (!hay(i_ + 3)) {
    i_ = d_.size();
    return std::unexpected(error_aqui("EOF while parsing a string"));
  }
  int v = 0;
  bool bien = true;
  for (int k = 0; k < 4; ++k) {
    int h = valor_hex(d_[i_ + k]);
    // A bad digit does not stop the loop. The error is raised after the four bytes, so its column
    // is the last of them.
    bien = bien && h >= 0;
    v = v * 16 + (h < 0 ? 0 : h);
  }
  i_ += 4;
  if (!bien) return std::unexpected(error_aqui("invalid escape"));
  return static_cast<std::uint16_t>(v);
}

// After the backslash. With `destino` the escape is decoded into it and surrogates must pair;
// without, it is only checked for form.
Res<void> Lector::escape(std::string* destino) {
  if (!hay(i_)) return std::unexpected(error_aqui("EOF while parsing a string"));
  const char c = d_[i_++];
  char simple = 0;
  switch (c) {
    case '"':
      simple = '"';
      break;
    case '\\':
      simple = '\\';
      break;
    case '/':
      simple = '/';
      break;
    case 'b':
      simple = '\b';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'r':
      simple = '\r';
      break;
    case 't':
      simple = '\t';
      break;
    case 'u':
      break;
    default:
      return std::unexpected(error_aqui("invalid escape"));
  }
  if (simple) {
    if (destino) destino->push_back(simple);
    return {};
  }
  auto n1 = hex4();
  if (!n1) return std::unexpected(std::move(n1.error()));
  if (!destino) return {};
  if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) return std::unexpected(error_aqui("lone leading surrogate in hex escape"));
  if (*n1 < 0xD800 || *n1 > 0xDBFF) {
    unicode::codificar(*n1, *destino);
    return {};
  }
  for (char esperado : {'\\', 'u'}) {
    if (!hay(i_)) return std::unexpected(error_aqui("EOF while parsing a string"));
    if (d_[i_++] != esperado) return std::unexpected(error_aqui("unexpected end of hex escape"));
  }
  auto n2 = hex4();
  if (!n2) return std::unexpected(std::move(n2.error()));
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(error_aqui("lone leading surrogate in hex escape"));
  unicode::codificar(0x10000 + ((static_cast<char32_t>(*n1) - 0xD800) << 10 | (static_cast<char32_t>(*n2) - 0xDC00)),
                     *destino);
  return {};
}

// After the opening quote: the decoded text, a view of the document itself when the string holds
// no escape (the common case: nothing is copied), else of `aux`.
Res<std::string_view> Lector::cadena(std::string& aux) {
  const std::size_t inicio = i_;
  tramo();
  if (i_ < d_.size() && d_[i_] == '"') {
    const std::string_view texto = d_.substr(inicio, i_ - inicio);
    ++i_;
    // The view covers the bytes between the quotes, and the closing quote has been read by now, so
    // the error column is that of the quote.
    if (!utf8_valido_rapido(texto)) return std::unexpected(error_aqui("invalid unicode code point"));
    return texto;
  }
  // Reached on an escape, a control character or the end of the input. The plain text so far is
  // copied once, and the loop then adds decoded escapes and plain runs in turn.
  aux.assign(d_.data() + inicio, i_ - inicio);
  for (;;) {
    if (!hay(i_)) return std::unexpected(error_aqui("EOF while parsing a string"));
    const char c = d_[i_++];
    if (c == '"') {
      // The check runs over the finished text, with decoded escapes and copied bytes together.
      if (!utf8_valido_rapido(aux)) return std::unexpected(error_aqui("invalid unicode code point"));
      return std::string_view(aux);
    }
    // The plain run stops at a quote, a backslash or a control character, so what remains here is
    // a control character.
    if (c != '\\') return std::unexpected(error_aqui(std::string(kControl)));
    if (auto r = escape(&aux); !r) return std::unexpected(std::move(r.error()));
    // Kept as an index because tramo may bring in a new window.
    const std::size_t desde = i_;
    tramo();
    aux.append(d_.data() + desde, i_ - desde);
  }
}

// The destination doubles as the buffer for escapes. If the result already lies in it, copying is
// skipped; otherwise the view points into the document and is copied over.
Res<void> Lector::cadena_en(std::string& destino) {
  auto t = cadena(destino);
  if (!t) return std::unexpected(std::move(t.error()));
  if (t->data() != destino.data()) destino.assign(*t);
  return {};
}

// Steps over the text after an opening quote with the same end and control character rules as
// cadena, but without the UTF-8 check. Bad UTF-8 in a skipped value or key is therefore not
// reported.
Res<void> Lector::saltar_cadena() {
  for (;;) {
    tramo();
    if (!hay(i_)) return std::unexpected(error_aqui("EOF while parsing a string"));
    const char c = d_[i_++];
    if (c == '"') return {};
    if (c != '\\') return std::unexpected(error_aqui(std::string(kControl)));
    if (auto r = escape(nullptr); !r) return r;
  }
}

// Scalars are read to their end, but a container is only named and i_ stays on its bracket. A
// caller that wants to go on must skip the container itself. Malformed scalars return their own
// syntax error.
Res<std::string> Lector::describir() {
  blancos();
  const int c = mirar_byte();
  switch (c) {
    case 'n':
      ++i_;
      if (auto r = ident("ull"); !r) return std::unexpected(std::move(r.error()));
      return "null";
    case 't':
    case 'f': {
      ++i_;
      if (auto r = ident(c == 't' ? "rue" : "alse"); !r) return std::unexpected(std::move(r.error()));
      return c == 't' ? "boolean `true`" : "boolean `false`";
    }
    case '"': {
      ++i_;
      std::string s;
      if (auto r = cadena_en(s); !r) return std::unexpected(std::move(r.error()));
      return "string " + citar(s);
    }
    case '[':
      return "sequence";
    case '{':
      return "map";
    default:
      break;
  }
  if (c == '-' || digito(c)) {
    auto n = numero_siguiente(false);
    if (!n) return std::unexpected(std::move(n.error()));
    switch (n->clase) {
      case Numero::Clase::sin_signo:
        return fmt::format("integer `{}`", n->u);
      case Numero::Clase::con_signo:
        return fmt::format("integer `{}`", n->i);
      case Numero::Clase::real:
        return fmt::format("floating point `{}`", formatear_real(n->f));
    }
  }
  return std::unexpected(error_delante("expected value"));
}

// Reads the offending value first, so a broken value gives its syntax error and not a type error.
// A sound scalar gives, for instance, "invalid type: integer `5`, expected a string", with the
// column at its last byte.
Error Lector::error_tipo(std::string_view esperado) {
  blancos();
  if (!hay(i_)) return error_delante("EOF while parsing a value");
  auto d = describir();
  if (!d) return std::move(d.error());
  return error_aqui(fmt::format("invalid type: {}, expected {}", *d, esperado));
}

// Blanks are read first because the short path looks at i_ directly. A whole value in floating
// form such as 3.0 is refused as a type, while -5 is a proper integer and is refused as a value.
Res<std::uint64_t> Lector::leer_u64() {
  blancos();
  const int c = mirar_byte();
  if (c == -1) return std::unexpected(error_delante("EOF while parsing a value"));
  if (c != '-' && !digito(c)) return std::unexpected(error_tipo("u64"));
  if (auto rapido = entero_corto()) return *rapido;
  auto n = numero_siguiente(false);
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->clase) {
    case Numero::Clase::sin_signo:
      return n->u;
    case Numero::Clase::con_signo:
      return std::unexpected(error_aqui(fmt::format("invalid value: integer `{}`, expected u64", n->i)));
    // Also reached by "-0" and by integers outside the 64-bit ranges, which numero returns as
    // reals.
    case Numero::Clase::real:
      break;
  }
  return std::unexpected(
      error_aqui(fmt::format("invalid type: floating point `{}`, expected u64", formatear_real(n->f))));
}

Res<std::uint32_t> Lector::leer_u32() {
  blancos();
  const int c = mirar_byte();
  if (c == -1) return std::unexpected(error_delante("EOF while parsing a value"));
  if (c != '-' && !digito(c)) return std::unexpected(error_tipo("u32"));
  if (auto rapido = entero_corto()) {
    // The short path guarantees 64 bits, not 32, so 4294967296 arrives here and is refused by its
    // value.
    if (*rapido <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(*rapido);
    return std::unexpected(error_aqui(fmt::format("invalid value: integer `{}`, expected u32", *rapido)));
  }
  auto n = numero_siguiente(false);
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->clase) {
    case Numero::Clase::sin_signo:
      if (n->u <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n->u);
      return std::unexpected(error_aqui(fmt::format("invalid value: integer `{}`, expected u32", n->u)));
    case Numero::Clase::con_signo:
      return std::unexpected(error_aqui(fmt::format("invalid value: integer `{}`, expected u32", n->i)));
    case Numero::Clase::real:
      break;
  }
  return std::unexpected(
      error_aqui(fmt::format("invalid type: floating point `{}`, expected u32", formatear_real(n->f))));
}

Res<std::string> Lector::leer_cadena() {
  blancos();
  const int c = mirar_byte();
  if (c == -1) return std::unexpected(error_delante("EOF while parsing a value"));
  if (c != '"') return std::unexpected(error_tipo("a string"));
  ++i_;
  auto t = cadena(aux_);
  if (!t) return std::unexpected(std::move(t.error()));
  // Copied out, so the result outlives both the document and aux_.
  return std::string(*t);
}

// Saves the copy that leer_cadena makes. The view lies in the document or, if the string had an
// escape, in aux_, where the next such string overwrites it. Use it before reading on.
Res<std::string_view> Lector::leer_cadena_vista() {
  blancos();
  const int c = mirar_byte();
  if (c == -1) return std::unexpected(error_delante("EOF while parsing a value"));
  if (c != '"') return std::unexpected(error_tipo("a string"));
  ++i_;
  return cadena(aux_);
}

// Call it after the outermost value: blanks may follow, and other bytes are an error.
Res<void> Lector::fin() {
  blancos();
  if (hay(i_)) return std::unexpected(error_delante("trailing characters"));
  return {};
}

Res<void> Lector::abrir(char apertura, std::string_view esperado) {
  blancos();
  if (!hay(i_)) return std::unexpected(error_delante("EOF while parsing a value"));
  if (d_[i_] != apertura) return std::unexpected(error_tipo(esperado));
  // restante_ is the nesting budget, taken here and given back by salir_objeto and salir_arreglo.
  // The opening that brings it to 0 fails, so the depth is bounded.
  if (--restante_ == 0) return std::unexpected(error_delante("recursion limit exceeded"));
  ++i_;
  // The level number comes from the remaining budget, and siguiente_clave and hay_elemento compute
  // it the same way. A slot is set again whenever its level is reopened.
  primero_[kPresupuesto - restante_] = true;
  return {};
}

Res<void> Lector::entrar_objeto(std::string_view esperado) { return abrir('{', esperado); }
Res<void> Lector::entrar_arreglo(std::string_view esperado) { return abrir('[', esperado); }

// Call it in a loop: after a key come dos_puntos and the reading or skipping of its value. An
// empty optional means the closing brace is next, still unread, for salir_objeto to take. The key
// may lie in clave_, apart from aux_, so reading a string value does not overwrite it, but the
// next key may.
Res<std::optional<std::string_view>> Lector::siguiente_clave() {
  blancos();
  const int c = mirar_byte();
  if (c == -1) return std::unexpected(error_delante("EOF while parsing an object"));
  if (c == '}') return std::nullopt;
  const std::size_t nivel = kPresupuesto - restante_;
  // The first key comes without a comma, so `{,` fails as a key that is not a string. Later keys
  // need the comma.
  if (primero_[nivel]) {
    primero_.reset(nivel);
    if (c != '"') return std::unexpected(error_delante("key must be a string"));
  } else if (c == ',') {
    ++i_;
    blancos();
    const int s = mirar_byte();
    // A brace right after a comma is refused here, and so it cannot pass as the end of the object.
    if (s == '}') return std::unexpected(error_delante("trailing comma"));
    if (s == -1) return std::unexpected(error_delante("EOF while parsing a value"));
    if (s != '"') return std::unexpected(error_delante("key must be a string"));
  } else {
    return std::unexpected(error_delante("expected `,` or `}`"));
  }
  ++i_;
  return cadena(clave_);
}

Res<void> Lector::dos_puntos() {
  blancos();
  const int c = mirar_byte();
  if (c == ':') {
    ++i_;
    return {};
  }
  if (c == -1) return std::unexpected(error_delante("EOF while parsing an object"));
  return std::unexpected(error_delante("expected `:`"));
}

Res<void> Lector::salir_objeto() {
  blancos();
  switch (mirar_byte()) {
    case '}':
      ++i_;
      // Gives back the level taken by abrir, so that siblings do not use up the depth.
      ++restante_;
      return {};
    case ',':
      return std::unexpected(error_delante("trailing comma"));
    case -1:
      return std::unexpected(error_delante("EOF while parsing an object"));
    default:
      return std::unexpected(error_delante("trailing characters"));
  }
}

// Call it before each element; true leaves i_ on the element's first byte, and the caller must
// read the element before asking again. False leaves the bracket unread for salir_arreglo.
Res<bool> Lector::hay_elemento() {
  soltar_atras();
  blancos();
  const int c = mirar_byte();
  if (c == -1) return std::unexpected(error_delante("EOF while parsing a list"));
  if (c == ']') return false;
  const std::size_t nivel = kPresupuesto - restante_;
  // The first element needs no comma. A comma in that place is not caught here but fails when the
  // element is read.
  if (primero_[nivel]) {
    primero_.reset(nivel);
    return true;
  }
  if (c != ',') return std::unexpected(error_delante("expected `,` or `]`"));
  ++i_;
  blancos();
  const int s = mirar_byte();
  if (s == ']') return std::unexpected(error_delante("trailing comma"));
  if (s == -1) return std::unexpected(error_delante("EOF while parsing a value"));
  return true;
}

Res<void> Lector::salir_arreglo() {
  blancos();
  switch (mirar_byte()) {
    case ']':
      ++i_;
      ++restante_;
      return {};
    case ',':
      // A caller may stop before the array ends. The look past the comma tells a stray comma, as
      // in `[1,]`, from elements that were left unread.
      ++i_;
      blancos();
      if (mirar_byte() == ']') return std::unexpected(error_delante("trailing comma"));
      return std::unexpected(error_delante("trailing characters"));
    case -1:
      return std::unexpected(error_delante("EOF while parsing a list"));
    default:
      return std::unexpected(error_delante("trailing characters"));
  }
}

// Takes the closing brace if it is next, so the error column falls on it. Meant for a complaint
// about the object as a whole.
Error Lector::error_al_cerrar_objeto(std::string mensaje) {
  blancos();
  if (mirar_byte() == '}') ++i_;
  return error_aqui(std::move(mensaje));
}

Error Lector::error_al_cerrar_arreglo(std::string mensaje) {
  blancos();
  if (mirar_byte() == ']') {
    // Without a bracket, a comma and the blanks after it are passed instead, which puts the column
    // just before the next element.
    ++i_;
  } else if (mirar_byte() == ',') {
    ++i_;
    blancos();
  }
  return error_aqui(std::move(mensaje));
}

// Reads the key after an opening "{" or a comma inside a skipped object, and its colon.
Res<void> Lector::clave_y_dos_puntos_saltados() {
  blancos();
  if (!hay(i_)) return std::unexpected(error_delante("EOF while parsing an object"));
  if (d_[i_] != '"') return std::unexpected(error_delante("key must be a string"));
  ++i_;
  if (auto r = saltar_cadena(); !r) return r;
  return dos_puntos();
}

// Checks and passes one value of whatever kind, without converting numbers or decoding text. For
// `[1,{"a":2}]` the stack gets false, the 1 and its comma are read, true is pushed with the key
// "a", the 2 is read, and the two closings empty the stack. It does not draw on restante_.
Res<void> Lector::saltar() {
  // Open containers of the skipped value: true for an object. A stack on the heap, not the call
  // stack, so any depth is fine.
  std::vector<bool> pila;
  for (;;) {
    blancos();
    const int c = mirar_byte();
    // Stays true for scalars and empty containers, which are complete at once. An opened container
    // clears it, and the outer loop then reads its first content.
    bool valor_leido = true;
    switch (c) {
      case -1:
        return std::unexpected(error_delante("EOF while parsing a value"));
      case 'n':
      case 't':
      case 'f': {
        ++i_;
        if (auto r = ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !r) return r;
        break;
      }
      case '"': {
        ++i_;
        if (auto r = saltar_cadena(); !r) return r;
        break;
      }
      case '[':
      case '{': {
        ++i_;
        const bool objeto = c == '{';
        blancos();
        if (!hay(i_))
          return std::unexpected(error_delante(objeto ? "EOF while parsing an object" : "EOF while parsing a list"));
        // An empty container counts as a finished value and does not reach the stack.
        if (d_[i_] == (objeto ? '}' : ']')) {
          ++i_;
          break;
        }
        pila.push_back(objeto);
        // In an object the key and colon are read now, so the next round of the outer loop starts
        // at a value in both kinds of container.
        if (objeto)
          if (auto r = clave_y_dos_puntos_saltados(); !r) return r;
        valor_leido = false;
        break;
      }
      default: {
        if (c != '-' && !digito(c)) return std::unexpected(error_delante("expected value"));
        if (auto r = numero_siguiente(true); !r) return std::unexpected(std::move(r.error()));
        break;
      }
    }
    if (!valor_leido) continue;
    soltar_atras();
    // After a value: close what ends here, or find the comma before the next one.
    for (;;) {
      // An empty stack after a value means that the skipped value itself has ended. Whatever
      // follows it is left for the caller.
      if (pila.empty()) return {};
      const bool objeto = pila.back();
      blancos();
      const int s = mirar_byte();
      if (s == -1)
        return std::unexpected(error_delante(objeto ? "EOF while parsing an object" : "EOF while parsing a list"));
      if (s == (objeto ? '}' : ']')) {
        ++i_;
        pila.pop_back();
        // The closed container is itself a value of its parent, so the same questions are asked
        // one level up.
        continue;
      }
      if (s != ',') return std::unexpected(error_delante(objeto ? "expected `,` or `}`" : "expected `,` or `]`"));
      ++i_;
      blancos();
      const int t = mirar_byte();
      // The bracket must match the innermost container. After the comma an object still needs its
      // next key, while an array goes straight on to the next value.
      if (t == (objeto ? '}' : ']')) return std::unexpected(error_delante("trailing comma"));
      if (t == -1) return std::unexpected(error_delante("EOF while parsing a value"));
      if (objeto)
        if (auto r = clave_y_dos_puntos_saltados(); !r) return r;
      break;
    }
  }
}

// Finds a top-level string member of a JSON object. The first field of ErrorArgumento is true when
// the member is absent, and false with a text when the document is malformed or the member is not
// a string. The document is read to its end in either case, so a syntax error after the member
// wins over a result already found.
std::expected<std::string, ErrorArgumento> argumento_cadena(std::string_view documento, std::string_view clave) {
  const auto falta = std::unexpected(ErrorArgumento{true, {}});
  // A malformed document fails with the reader's own text, as any document it reads.
  const auto mal = [](Error e) { return std::unexpected(ErrorArgumento{false, e.texto()}); };
  Lector l(documento);
  // A document that is not an object cannot hold the member, but it must still be well formed to
  // count as a plain absence.
  if (l.mirar() != Tipo::objeto) {
    if (auto r = l.saltar(); !r) return mal(std::move(r.error()));
    if (auto r = l.fin(); !r) return mal(std::move(r.error()));
    return falta;
  }
  // The expected text can stay empty, because mirar has just seen the opening brace.
  if (auto r = l.entrar_objeto({}); !r) return mal(std::move(r.error()));
  std::optional<std::expected<std::string, ErrorArgumento>> hallado;
  for (;;) {
    auto k = l.siguiente_clave();
    if (!k) return mal(std::move(k.error()));
    if (!*k) break;
    const bool es = **k == clave;
    if (auto r = l.dos_puntos(); !r) return mal(std::move(r.error()));
    if (!es) {
      if (auto r = l.saltar(); !r) return mal(std::move(r.error()));
      continue;
    }
    const Tipo tipo = l.mirar();
    // The end of the input goes the same way, so that leer_cadena reports it.
    if (tipo == Tipo::cadena || tipo == Tipo::fin) {
      auto s = l.leer_cadena();
      if (!s) return mal(std::move(s.error()));
      // A repeated member replaces what was found before: in `{"a":1,"a":"x"}` the earlier type
      // error gives way to "x".
      hallado = std::move(*s);
      continue;
    }
    auto d = l.describir();
    if (!d) return mal(std::move(d.error()));
    // A scalar has been read; a container is only named, and still to be read.
    if (tipo == Tipo::objeto || tipo == Tipo::arreglo)
      if (auto r = l.saltar(); !r) return mal(std::move(r.error()));
    // Stored and not returned, so that the rest of the document is still checked and a later
    // member of the same name can replace it.
    hallado = std::unexpected(ErrorArgumento{false, fmt::format("invalid type: {}, expected a string", *d)});
  }
  if (auto r = l.salir_objeto(); !r) return mal(std::move(r.error()));
  if (auto r = l.fin(); !r) return mal(std::move(r.error()));
  if (!hallado) return falta;
  return std::move(*hallado);
}

}  // namespace mf::json
