#pragma once
// The sample release served by a fake depot.

#include <filesystem>
#include <map>
#include <string>

#include "depot_falso.hpp"
#include "muestra.hpp"

namespace mf::prueba {

// Publishes the release into `carpeta` and puts every file of it into the depot under its key.
Resultado<void> publicar_en(DepotFalso& depot, const publicar::Opciones& opciones,
                            const std::filesystem::path& carpeta);

// A file's whole content.
std::string leer(const std::filesystem::path& ruta);

// Every entry of a folder by its relative path, with the content of the files.
std::map<std::string, std::string> foto(const std::filesystem::path& carpeta);

}  // namespace mf::prueba
