#pragma once
// The set-up shared by the engine tests that run the status query or the install against the fake
// depot: a fresh folder with the install folder "juego" in it, TMPDIR pointed into it (each test
// stages its manifest in its own folder), no MF_MAX_BLOCKS, and the test seams.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "mf/engine/flujos/instalador.hpp"
#include "temporal.hpp"

namespace mf::prueba {

class InstalacionDePrueba : public ::testing::Test {
 protected:
  // `esperas` and `plazos` scale the retry waits and the request limits (CosturasDePrueba).
  explicit InstalacionDePrueba(double esperas = 0.001, double plazos = 1.0) : costuras_(esperas, plazos) {
    std::filesystem::create_directories(tmp_ / "tmp");
    ::unsetenv("MF_MAX_BLOCKS");
  }

  // The engine for the install folder, over the fake depot.
  Instalador instalador() const { return Instalador(carpeta_, *Origen::con_base(depot_.base())); }

  CarpetaTemporal tmp_;
  VariableTemporal tmpdir_{"TMPDIR", (tmp_ / "tmp").string()};
  CosturasDePrueba costuras_;
  DepotFalso depot_;
  std::filesystem::path carpeta_ = tmp_ / "juego";
};

}  // namespace mf::prueba
