// "idioma.json": the language the game starts in, written by "instala".
#include "mf/app/idioma.hpp"

#include "mf/core/escritura.hpp"
#include "mf/core/formato.hpp"
#include "mf/engine/disco/carpeta.hpp"

namespace mf::app {

std::string idioma_json(std::string_view idioma) {
  std::string s = "{\n  \"idioma\": ";
  escribir_cadena_json(s, idioma);
  s += "\n}\n";
  return s;
}

void write_idioma_json(const std::filesystem::path& dir, std::string_view idioma) {
  // Through a fresh temporary file and a rename: a link planted at either name is replaced, never
  // written through.
  const auto ruta = dir / "idioma.json";
  (void)reemplazar_archivo(ruta, ruta_part(ruta), idioma_json(idioma));
}

}  // namespace mf::app
