#pragma once
// The install folder and the paths derived from it.

#include <filesystem>

#include "mf/core/fallo.hpp"

namespace mf {

// The proposed install folder: MF_INSTALL_DIR when it holds text, else the platform's default.
std::filesystem::path carpeta_instalacion();

// Whether an install could begin in a folder, asked without changing anything: the path is absolute
// (a relative one would land in the program's working folder), holds no NUL and no other control
// character (C0, DEL, C1: a text field drops or hides them), and either is a folder
// this user may write into or can be created under one, each missing name short enough for its file
// system. Permission is the system's own answer (access(2) with the effective ids), so root passes a
// read-only folder, which it can write, and fails an immutable one. A relative path and one with a
// control character fail with a text of their own, every other case with the system's error under
// "crear la carpeta de instalación", the context of the install's own first step. Without
// `escritura` the permission is not asked: a folder an install may need nothing written into can be
// read-only.
Resultado<void> revisar_carpeta(const std::filesystem::path& carpeta, bool escritura = true);

// The game's launcher in an install folder.
std::filesystem::path ruta_hub(const std::filesystem::path& carpeta);

// The part file of a download: the target with its file name's extension replaced by "part"
// ("hub.exe" -> "hub.part", "LICENSE" -> "LICENSE.part", ".profile" -> ".profile.part").
std::filesystem::path ruta_part(const std::filesystem::path& destino);

}  // namespace mf
