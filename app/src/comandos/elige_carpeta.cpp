// "elige_carpeta": the framework's folder picker, opened where the page's folder (or its parent) is.
// The task waits on a blocking-pool job, which waits for the dialog on the main loop.
#include <sys/stat.h>

#include "mf/app/comandos.hpp"
#include "mf/framework/dialogo_carpeta.hpp"
#include "mf/framework/tareas.hpp"

namespace mf::app {

namespace {

namespace fs = std::filesystem;

bool es_carpeta(const fs::path& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<fs::path> carpeta_inicial(const std::string& actual) {
  const fs::path p(actual);
  if (es_carpeta(p)) return p;
  if (es_carpeta(p.parent_path())) return p.parent_path();
  return std::nullopt;
}

namespace comandos {

std::optional<std::string> elige_carpeta(const std::string& actual) {
  auto dialogo = framework::bloqueante([actual] { return framework::elegir_carpeta(carpeta_inicial(actual)); });
  try {
    return dialogo.get();
  } catch (...) {
    return std::nullopt;  // the dialog's job ended abnormally
  }
}

}  // namespace comandos
}  // namespace mf::app
