#pragma once
// The last check before a depot name becomes a file of the install folder.

#include <filesystem>
#include <string_view>

namespace mf {

// Whether a name stands for itself wherever it is joined: it begins with "/" or "\" (rooted, or a
// network share) or its second byte is ":" (a drive on Windows). Depot keys and names below the
// install folder are both refused such a start.
bool con_raiz(std::string_view nombre);

// Whether `destino`, after lexical normalisation, lies strictly inside `carpeta`.
bool dentro_de(const std::filesystem::path& carpeta, const std::filesystem::path& destino);

// Whether `nombre`, joined to the install folder, names something strictly inside it: no NUL byte
// (the system would cut the path there), and after the join, with "." and ".." resolved and "\"
// read as a separator too, the path still lies below the folder.
bool ruta_dentro(const std::filesystem::path& carpeta, std::string_view nombre);

}  // namespace mf
