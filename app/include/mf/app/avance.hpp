#pragma once
// Progress reports on their way to the page: the event "avance".

#include <memory>
#include <string>
#include <string_view>

#include "mf/engine/flujos/notificador.hpp"
#include "mf/framework/aplicacion.hpp"

namespace mf::app {

// The payload `Avance` of one report, as compact JSON.
std::string avance_json(const Progreso& p);
std::string aviso_json(std::string_view texto);

// Emits every report to the page as "avance"; an emission that fails is dropped. Holds only the
// application handle, so any thread may call it.
class NotificadorPagina final : public Notificador {
 public:
  explicit NotificadorPagina(framework::Aplicacion app) : app_(std::move(app)) {}
  void avance(const Progreso& p) override;
  void aviso(const std::string& texto) override;

 private:
  framework::Aplicacion app_;
};

inline std::shared_ptr<Notificador> notificador_de(framework::Aplicacion app) {
  return std::make_shared<NotificadorPagina>(std::move(app));
}

}  // namespace mf::app
