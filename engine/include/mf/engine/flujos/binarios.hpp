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

namespace mf {

// The game's launcher (the shortcut's target) and its session program: looked for in every listing,
// though the fallback list below does not name them.
inline constexpr std::string_view LANZADOR = "hub.exe";
inline constexpr std::string_view PROGRAMA_SESION = "mf-session.exe";

// Checked when the depot cannot be listed, in this order.
const std::array<std::string_view, 11>& binarios_conocidos();

bool es_imprescindible(std::string_view nombre);
std::vector<std::string> imprescindibles(const std::vector<std::string>& nombres);

// The pinned BLAKE3 digest (64 lower-case hex characters) of the five pinned names; none otherwise.
std::optional<std::string> hash_esperado(std::string_view nombre);

// Whether the file `nombre` of the install folder must be downloaded.
bool hay_que_bajar(const std::filesystem::path& carpeta, std::string_view nombre, const Huella& remota,
                   const std::optional<Huella>& registrada);

}  // namespace mf
