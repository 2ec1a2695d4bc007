#pragma once
// Progress reports and warnings from the engine to whoever shows them.

#include <cstdint>
#include <string>
#include <string_view>

namespace mf {

enum class Fase : uint8_t { manifest = 0, binaries = 1, blocks = 2, shortcut = 3, done = 4 };

// "manifest", "binaries", "blocks", "shortcut" or "done".
std::string_view nombre_fase(Fase fase);

struct Progreso {
  std::string archivo;
  uint64_t bajado = 0;
  uint64_t total = 0;
  double mbps = 0;  // MB/s: 10^6 bytes per second (the page event's name)
  Fase fase = Fase::manifest;
  friend bool operator==(const Progreso&, const Progreso&) = default;
};

// The progress sink. Called from worker threads, never from two at the same time.
class Notificador {
 public:
  virtual ~Notificador() = default;
  virtual void avance(const Progreso& progreso) = 0;
  virtual void aviso(const std::string& texto) = 0;
};

}  // namespace mf
