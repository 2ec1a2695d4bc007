#pragma once
// Fixed knowledge about the game's loose files: the launcher and the session program, the fallback
// list, the files needed to play, the pinned digests and the change test.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mf/engine/huella.hpp"
#include "mf/engine/juego.hpp"

namespace mf {

bool es_imprescindible(std::string_view nombre);
std::vector<std::string> imprescindibles(const std::vector<std::string>& nombres);

// The pinned BLAKE3 digest (64 lower-case hex characters) of the five pinned names; none otherwise.
std::optional<std::string> hash_esperado(std::string_view nombre);

// Whether the file `nombre` of the install folder must be downloaded.
bool hay_que_bajar(const std::filesystem::path& carpeta, std::string_view nombre, const Huella& remota,
                   const std::optional<Huella>& registrada);

}  // namespace mf
