// The commands' reply records ("Espacio", "Resumen") as the compact JSON the page reads.
#include "mf/app/comandos.hpp"
#include "mf/core/json_escritor.hpp"

namespace mf::app {

std::string a_json(const Espacio& e) {
  json::Escritor w;
  w.abrir_objeto();
  w.clave("libre").u64(e.libre);
  w.clave("hay_dato").booleano(e.hay_dato);
  w.cerrar_objeto();
  // On an rvalue, texto() moves the finished string out instead of copying it, so the writer must
  // not be used afterwards.
  return std::move(w).texto();
}

std::string a_json(const Resumen& r) {
  json::Escritor w;
  w.abrir_objeto();
  w.clave("estado").cadena(r.estado);
  w.clave("version").u64(r.version);
  w.clave("bytes").u64(r.bytes);
  w.clave("binarios").u64(r.binarios);
  w.clave("bloques").u64(r.bloques);
  w.clave("falta_hub").booleano(r.falta_hub);
  // The key is written either way, with null for no error, so all seven keys are present in each
  // reply.
  w.clave("error");
  if (r.error)
    w.cadena(*r.error);
  else
    w.nulo();
  w.cerrar_objeto();
  return std::move(w).texto();
}

}  // namespace mf::app
