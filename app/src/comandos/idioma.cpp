// "idioma.json": the language the game starts in, written by "instala".
#include "mf/app/comandos.hpp"
#include "mf/core/escritura.hpp"
#include "mf/core/formato.hpp"

namespace mf::app {

std::string idioma_json(std::string_view idioma) {
  std::string s = "{\n  \"idioma\": ";
  escribir_cadena_json(s, idioma);
  s += "\n}\n";
  return s;
}

void write_idioma_json(const std::filesystem::path& dir, std::string_view idioma) {
  (void)escribir_archivo(dir / "idioma.json", idioma_json(idioma));
}

}  // namespace mf::app
