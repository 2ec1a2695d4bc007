/*
 * Stops flush, then cerradores, enteros and escritura, upon destruction.
 */
#include "mf/engine/disco/talleres_descarga.hpp"

namespace mf {

TalleresDescarga::~TalleresDescarga() {
  flush.parar();
  cerradores.parar();
  enteros.parar();
  escritura.parar();
}

}  // namespace mf
