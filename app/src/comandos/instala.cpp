// "instala": the plan, the launcher warning, the install flow when anything is to be fetched or recorded, then the
// application's tail: the language file, the launcher check and the desktop shortcut.
#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>

#include "mf/app/avance.hpp"
#include "mf/app/comandos.hpp"
#include "mf/app/idioma.hpp"
#include "mf/engine/disco/carpeta.hpp"
#include "mf/engine/disco/cerrojo.hpp"
#include "mf/engine/flujos/acceso_directo.hpp"

namespace mf::app::comandos {

namespace {

// One install at a time in the whole program: a second one (a reloaded page, a second window) would
// fight the first over the same part files and mix both progresses.
std::atomic<bool> hay_instalacion{false};

class Turno {
 public:
  Turno() : mio_(!hay_instalacion.exchange(true)) {}
  ~Turno() {
    if (mio_) hay_instalacion.store(false);
  }
  Turno(const Turno&) = delete;
  Turno& operator=(const Turno&) = delete;
  explicit operator bool() const { return mio_; }

 private:
  bool mio_;
};

}  // namespace

Resultado<bool> instala(std::shared_ptr<Notificador> notificador, const std::string& dir, const std::string& idioma) {
  const Turno turno;
  if (!turno) return fallo(std::string(INSTALACION_EN_CURSO));
  auto instalador = instalador_para(dir);
  // The origin's plain message alone, without its causes.
  if (!instalador) return fallo(instalador.error().plano());
  auto plan = plan_en_fila(*instalador, false);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (plan->falta_hub()) notificador->aviso(fmt::format("el repo no publica «{}»", "hub.exe"));
  // Also with nothing to fetch when the record of an earlier run was left unfinished.
  if (plan->hay_que_instalar()) {
    if (auto r = instalador->instalar(*plan, notificador); !r) return std::unexpected(std::move(r.error()));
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

Resultado<bool> instala(const framework::Aplicacion& app, const std::string& dir, const std::string& idioma) {
  return instala(notificador_de(app), dir, idioma);
}

}  // namespace mf::app::comandos
