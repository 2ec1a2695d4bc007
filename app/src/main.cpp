// mf-installer: the installer's entry point. Arguments are ignored.
#include "mf/app/arranque.hpp"
#include "mf/core/proceso.hpp"

int main() {
  mf::abrir_flujos_estandar();
  mf::fijar_umbrales_de_memoria();
  return mf::app::principal(mf::app::Arranque::del_programa());
}
