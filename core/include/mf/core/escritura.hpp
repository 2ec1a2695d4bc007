#pragma once
// Whole-file writing.

#include <filesystem>
#include <functional>
#include <string_view>

#include "mf/core/fallo.hpp"

namespace mf {

// Writes all bytes to an open file. The failure is the operating system's text.
Resultado<void> escribir_todo(int fd, std::string_view bytes);

// Creates or truncates the file and writes all bytes. The failure is the operating system's text.
Resultado<void> escribir_archivo(const std::filesystem::path& ruta, std::string_view bytes);

// Writes the bytes so that the file holds either its old content or the whole new one, even after
// a crash or a full disk: a temporary file beside it, flushed to disk, renamed over it. The
// temporary file keeps a fixed name (`temporal`), so an interrupted write leaves no litter behind
// the next one. Neither name is ever followed as a link: the temporary file is created afresh and
// the rename puts a regular file in place of whatever `ruta` was.
Resultado<void> reemplazar_archivo(const std::filesystem::path& ruta, const std::filesystem::path& temporal,
                                   std::string_view bytes);
// The same with the content written by `escribir` into the open temporary file.
Resultado<void> reemplazar_archivo(const std::filesystem::path& ruta, const std::filesystem::path& temporal,
                                   const std::function<Resultado<void>(int fd)>& escribir);

}  // namespace mf
