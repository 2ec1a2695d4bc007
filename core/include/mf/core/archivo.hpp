#pragma once
// Whole-file reading.

#include <filesystem>
#include <string>

#include "mf/core/fallo.hpp"

namespace mf {

// Reads a whole file into memory. The open never waits (on a pipe without a writer, a device): a
// pipe, socket or device in the file's place fails with `no_es_archivo`, since reading one could
// wait or run forever. Any other failure carries the operating system's text for the open or the
// read (a missing file, a folder of that name, denied access).
Resultado<std::string> leer_archivo(const std::filesystem::path& ruta);

// Fails with `no_es_archivo` when the path holds a pipe, a socket or a device (looked at through a
// non-blocking open, so that looking never waits); anything else passes, a missing or unreadable
// path included: its reader tells what that means.
Resultado<void> revisar_archivo(const std::filesystem::path& ruta);

// "leer {ruta}: no es un archivo normal".
Fallo no_es_archivo(const std::filesystem::path& ruta);

}  // namespace mf
