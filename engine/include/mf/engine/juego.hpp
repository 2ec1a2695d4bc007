#pragma once
// The game's fixed file names, which every group of the engine may need.

#include <array>
#include <string_view>

namespace mf {

// The game's launcher (the shortcut's target) and its session program: looked for in every listing,
// though the fallback list below does not name them.
inline constexpr std::string_view LANZADOR = "hub.exe";
inline constexpr std::string_view PROGRAMA_SESION = "mf-session.exe";

// Checked when the depot cannot be listed, in this order.
const std::array<std::string_view, 11>& binarios_conocidos();

}  // namespace mf
