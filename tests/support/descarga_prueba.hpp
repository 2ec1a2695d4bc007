#pragma once
// The set-up shared by the engine tests that download into a folder over the fake depot: a fresh
// folder with the install folder "juego" in it, an origin on the depot, the test seams (retry waits
// at a thousandth) and the byte counter the downloads add to.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "mf/engine/deposito/origen.hpp"
#include "temporal.hpp"

namespace mf::prueba {

class DescargaDePrueba : public ::testing::Test {
 protected:
  // `contado`: bytes the counter starts with.
  explicit DescargaDePrueba(std::uint64_t contado = 0) : contador(contado) {}

  CarpetaTemporal tmp;
  DepotFalso depot;
  CosturasDePrueba costuras_{0.001};
  Origen origen = *Origen::con_base(depot.base());
  std::filesystem::path carpeta = tmp / "juego";
  std::atomic<std::uint64_t> contador;
};

}  // namespace mf::prueba
