#pragma once
// The bodies of the page's commands. The dispatcher reads the arguments and writes the replies; a body
// only gets its texts and returns its result. Each body lives in src/comandos/<command>.cpp.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mf/core/fallo.hpp"
#include "mf/core/proceso.hpp"
#include "mf/engine/flujos/instalador.hpp"
#include "mf/engine/flujos/notificador.hpp"
#include "mf/framework/aplicacion.hpp"

namespace mf::app {

// Reply of "espacio".
struct Espacio {
  std::uint64_t libre = 0;
  bool hay_dato = false;
};

// Reply of "consulta".
struct Resumen {
  std::string estado;  // "nuevo", "actualizar", "aldia", "error"
  std::uint64_t version = 0;
  std::uint64_t bytes = 0;
  std::uint64_t binarios = 0;
  std::uint64_t bloques = 0;
  bool falta_hub = false;
  std::optional<std::string> error;
};

// Compact JSON, keys in the order of the records above.
std::string a_json(const Espacio& e);
std::string a_json(const Resumen& r);

// The `Instalador` of a folder (the text unchanged) with the origin from the environment, or the
// origin's failure (the page is shown its plain form).
Resultado<Instalador> instalador_para(const std::string& dir);

// The plan of a folder (status query, no content check), one manifest download per window at a
// time: the page asks again whenever the folder field changes, so a newer query stops every query
// it replaces (a download ends at once, its staged copy goes; the depot is asked nothing more) and
// waits only for the download ahead of it to end, never for an older query's reads of its folder,
// which a hung mount can hold for good. Only "consulta"'s queries are `reemplazable`; "instala"'s
// is never stopped, and replaces any query before it. A replaced query fails with
// CONSULTA_REEMPLAZADA.
inline constexpr std::string_view CONSULTA_REEMPLAZADA = "consulta reemplazada por otra más reciente";
Resultado<Plan> plan_en_fila(const Instalador& instalador, bool reemplazable);

// "nuevo" without a marker; "aldia" when the marker's version is at least the depot's and nothing is
// to be fetched; "actualizar" otherwise.
std::string_view estado_de(const Plan& plan);
Resumen resumen_de(const Plan& plan);
// estado "error" with every number 0.
Resumen resumen_error(std::string texto);

// The file manager's command for a folder: "xdg-open" on Linux, "explorer" on Windows; both built
// everywhere so each can be tried with a stand-in.
Orden orden_xdg_open(const std::string& dir);
Orden orden_explorer(const std::string& dir);
Orden orden_abre_carpeta(const std::string& dir);

// Where the folder picker starts: "actual" when it is a folder, else its parent when that is one.
std::optional<std::filesystem::path> carpeta_inicial(const std::string& actual);

namespace comandos {

// At once, on the UI thread: keep them quick.
Espacio espacio(const std::string& dir);
bool lanza_hub(const std::string& dir);
void abre_carpeta(const std::string& dir);
std::string destino_propuesto();

// As tasks, on a task thread: they may block.
Resumen consulta(const std::string& dir);
// true/false: shortcut made or not; the failure's full form rejects the call (an origin that cannot
// be built fails with its plain message alone). One install at a time: a call made while another
// runs is refused at once and leaves that one alone.
Resultado<bool> instala(const framework::Aplicacion& app, const std::string& dir, const std::string& idioma);
// The same with the progress sink given.
Resultado<bool> instala(std::shared_ptr<Notificador> notificador, const std::string& dir, const std::string& idioma);
// The chosen folder, or nothing; the dialog itself runs on the blocking pool (framework::bloqueante).
std::optional<std::string> elige_carpeta(const std::string& actual);

}  // namespace comandos
}  // namespace mf::app
