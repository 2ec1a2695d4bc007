// "instala": the plan, the launcher warning, the install flow when anything is to be fetched, then the
// application's tail: the language file, the launcher check and the desktop shortcut.
#include <fmt/format.h>
#include <sys/stat.h>

#include "mf/app/comandos.hpp"
#include "mf/app/notificador.hpp"
#include "mf/engine/acceso.hpp"
#include "mf/engine/carpeta.hpp"

namespace mf::app::comandos {

std::expected<bool, std::string> instala(std::shared_ptr<Notificador> notificador, const std::string& dir,
                                         const std::string& idioma) {
  auto instalador = instalador_para(dir);
  if (!instalador) return std::unexpected(std::move(instalador.error()));
  auto plan = instalador->consultar(false);
  if (!plan) return std::unexpected(plan.error().completo());
  if (plan->falta_hub()) notificador->aviso(fmt::format("el repo no publica «{}»", "hub.exe"));
  if (!plan->binarios.empty() || !plan->bloques.empty()) {
    if (auto r = instalador->instalar(*plan, notificador); !r) return std::unexpected(r.error().completo());
  }

  write_idioma_json(instalador->carpeta(), idioma);
  struct stat st {};
  if (::stat(ruta_hub(instalador->carpeta()).c_str(), &st) != 0) {
    notificador->aviso("sin el hub no se crea el acceso directo");
    return false;
  }
  if (auto r = crear_acceso_hub(instalador->carpeta()); !r) {
    notificador->aviso(fmt::format("no se pudo crear el acceso directo ({})", r.error().plano()));
    return false;
  }
  return true;
}

std::expected<bool, std::string> instala(const framework::Aplicacion& app, const std::string& dir,
                                         const std::string& idioma) {
  return instala(notificador_de(app), dir, idioma);
}

}  // namespace mf::app::comandos
