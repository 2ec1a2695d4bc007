/*
 * Reads what a response's headers announce about its body: a size limit check and a
 * length-plus-etag fingerprint, both resting on one strict parse of content-length.
 */
#include "mf/engine/deposito/respuesta.hpp"

#include <cstdint>

#include "mf/core/texto.hpp"

namespace mf {

namespace {

bool imprimible(std::string_view s) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 32 && b <= 126))) return false;
  }
  return true;
}

}  // namespace

const std::string* Respuesta::cabecera(std::string_view nombre) const {
  for (const auto& [n, v] : cabeceras)
    if (igual_sin_mayusculas(n, nombre)) return &v;
  return nullptr;
}

std::optional<Largo> largo_anunciado(const Respuesta& r) {
  const std::string* largo = r.cabecera("content-length");
  if (!largo) return std::nullopt;
  std::string_view s = *largo;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  Largo l;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Overflow only sets the flag and the scan goes on, so a later non-digit still voids the
    // value. For 18446744073709551616 it is set at the last digit: 1844674407370955161 >
    // (UINT64_MAX - 6) / 10.
    if (l.valor > (UINT64_MAX - d) / 10) l.desborda = true;
    l.valor = l.valor * 10 + d;
  }
  return l;
}

bool anunciado_mayor(const Respuesta& r, std::size_t limite) {
  const auto l = largo_anunciado(r);
  // False also covers a missing or malformed length, so it does not prove that the body fits.
  return l && (l->desborda || l->valor > limite);
}

std::optional<Huella> huella_de_cabeceras(const Respuesta& r) {
  const auto largo = largo_anunciado(r);
  if (!largo || largo->desborda) return std::nullopt;
  Huella h{largo->valor, {}};
  // An etag with other bytes is left out and the length stands alone.
  if (const std::string* etag = r.cabecera("etag"); etag && imprimible(*etag)) {
    std::string_view e = *etag;
    while (!e.empty() && e.front() == '"') e.remove_prefix(1);
    while (!e.empty() && e.back() == '"') e.remove_suffix(1);
    h.etag = std::string(e);
  }
  return h;
}

}  // namespace mf
