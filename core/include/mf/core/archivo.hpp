#pragma once
// Whole-file reading.

#include <filesystem>
#include <string>

#include "mf/core/fallo.hpp"

namespace mf {

// Reads a whole file into memory. A failure carries the operating system's text for the open or
// the read (a missing file, a folder of that name, denied access).
Resultado<std::string> leer_archivo(const std::filesystem::path& ruta);

}  // namespace mf
