// mf-empaqueta CARPETA SALIDA.cpp FUNCION: packs the page folder into a generated source file.
#include <fmt/format.h>

#include <cstdio>
#include <fstream>

#include "mf/tools/empaquetado.hpp"

// Exits with 2 for wrong usage and 1 when reading or writing fails.
int main(int argc, char** argv) {
  if (argc != 4) {
    fmt::print(stderr, "uso: mf-empaqueta CARPETA SALIDA.cpp FUNCION\n");
    return 2;
  }
  auto archivos = mf::tools::leer_carpeta(argv[1]);
  if (!archivos) {
    fmt::print(stderr, "mf-empaqueta: {}\n", archivos.error().completo());
    return 1;
  }
  std::string fuente = mf::tools::generar_fuente(*archivos, argv[3]);
  // Written beside the target and renamed over it, so a failed write leaves the earlier output as
  // it was.
  std::string temporal = std::string(argv[2]) + ".tmp";
  {
    std::ofstream f(temporal, std::ios::binary | std::ios::trunc);
    f << fuente;
    // Flushing brings out errors still hidden in the buffer, such as a full disk, before the
    // rename.
    if (!f.flush()) {
      fmt::print(stderr, "mf-empaqueta: no se pudo escribir «{}»\n", temporal);
      return 1;
    }
  }
  if (std::rename(temporal.c_str(), argv[2]) != 0) {
    fmt::print(stderr, "mf-empaqueta: no se pudo escribir «{}»\n", argv[2]);
    return 1;
  }
  return 0;
}
