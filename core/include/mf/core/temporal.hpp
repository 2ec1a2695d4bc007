#pragma once
// What killed programs left in a temporary folder.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace mf {

// Removes what killed programs left in `carpeta`: entries named `prefijo` and six more characters
// (as mkstemp and mkdtemp name them) of type `tipo` (S_IFREG or S_IFDIR), this user's, not links,
// 60 s old or more and locked by no one. A younger one may belong to a program that has not taken
// its lock yet.
void quitar_restos(const std::filesystem::path& carpeta, std::string_view prefijo, mode_t tipo);

}  // namespace mf
