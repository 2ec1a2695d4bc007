// mf-installer: the installer's entry point. Arguments are ignored.
#include "mf/app/arranque.hpp"
#include "mf/core/proceso.hpp"
#include "mf/framework/aplicacion.hpp"

int main() {
  mf::abrir_flujos_estandar();
  mf::fijar_umbrales_de_memoria();
  mf::framework::buscar_bus_de_sesion();  // before the depot's default is set
  return mf::app::principal(mf::app::Arranque::del_programa());
}
