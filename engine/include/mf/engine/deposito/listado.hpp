#pragma once
// The depot's listing as the status query uses it: the values read from a ListObjectsV2 page, the
// filter that keeps the names worth checking, and the names to check. The transport itself is
// `Origen::listar`.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mf/engine/deposito/origen.hpp"

namespace mf {

// The text of every <etiqueta>...</etiqueta> of a page, in order, with XML's five entities decoded.
std::vector<std::string> xml_valores(std::string_view texto, std::string_view etiqueta);

// Whether a listed key names a loose game file to check; `filtrar_listado` keeps only those.
bool incluir_en_listado(std::string_view key);
void filtrar_listado(std::vector<std::string>& keys);

// The names to check: the filtered listing, or the fixed list when it fails or is empty, then the
// launcher and the session program when missing (mf/engine/juego.hpp). Never fails.
std::vector<std::string> nombres_a_revisar(const Origen& origen);
void nombres_a_revisar(const Origen& origen, std::function<void(std::vector<std::string>)> fin);

// The depot's fingerprint of each name (Origen::huella), in the names' order: a few HEADs at a
// time, all within one bound of a few minutes, past which the names not yet answered get none,
// like those the depot gave no usable answer for. Never fails.
std::vector<std::optional<Huella>> huellas_remotas(const Origen& origen, std::vector<std::string> nombres);
void huellas_remotas(const Origen& origen, std::vector<std::string> nombres,
                     std::function<void(std::vector<std::optional<Huella>>)> fin);

}  // namespace mf
