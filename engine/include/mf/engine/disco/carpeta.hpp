#pragma once
// The install folder and the paths derived from it.

#include <filesystem>

namespace mf {

// The proposed install folder: MF_INSTALL_DIR when it holds text, else the platform's default.
std::filesystem::path carpeta_instalacion();

// The game's launcher in an install folder.
std::filesystem::path ruta_hub(const std::filesystem::path& carpeta);

}  // namespace mf
