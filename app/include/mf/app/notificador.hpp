#pragma once
// Progress reports and their way to the page: the event "avance".

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mf/framework/aplicacion.hpp"

namespace mf::app {

enum class Fase : std::uint8_t { manifest = 0, binaries = 1, blocks = 2, shortcut = 3, done = 4 };

std::string_view nombre_fase(Fase f);

struct Progreso {
  std::string archivo;
  std::uint64_t bajado = 0;
  std::uint64_t total = 0;
  double mbps = 0;
  Fase fase = Fase::manifest;
};

// The progress sink the install engine reports to, from any thread.
class Notificador {
 public:
  virtual ~Notificador() = default;
  virtual void avance(const Progreso& p) = 0;
  virtual void aviso(std::string_view texto) = 0;
};

// The payload `Avance` of one report, as compact JSON.
std::string avance_json(const Progreso& p);
std::string aviso_json(std::string_view texto);

// Emits every report to the page as "avance"; an emission that fails is dropped.
class NotificadorPagina final : public Notificador {
 public:
  explicit NotificadorPagina(framework::Aplicacion app) : app_(std::move(app)) {}
  void avance(const Progreso& p) override;
  void aviso(std::string_view texto) override;

 private:
  framework::Aplicacion app_;
};

inline std::shared_ptr<Notificador> notificador_de(framework::Aplicacion app) {
  return std::make_shared<NotificadorPagina>(std::move(app));
}

}  // namespace mf::app
