#pragma once
// Sets the engine's test seams for one test and restores them: time scale and captured retry lines.

#include <string>
#include <vector>

#include "mf/engine/costuras.hpp"

namespace mf::prueba {

class CosturasDePrueba {
 public:
  // Retry waits scaled by `esperas`; request limits and stall bounds by `plazos`.
  explicit CosturasDePrueba(double esperas = 0.001, double plazos = 1.0) : antes_(costuras()) {
    costuras().escala_esperas = esperas;
    costuras().escala_plazos = plazos;
    costuras().sumidero_stderr = [this](std::string_view l) { lineas.emplace_back(l); };
  }
  ~CosturasDePrueba() { costuras() = antes_; }
  CosturasDePrueba(const CosturasDePrueba&) = delete;
  CosturasDePrueba& operator=(const CosturasDePrueba&) = delete;

  std::vector<std::string> lineas;  // each retry line, with its "\n"

 private:
  Costuras antes_;
};

}  // namespace mf::prueba
