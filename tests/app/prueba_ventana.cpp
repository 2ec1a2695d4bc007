// The program as built, with a test page: the real start-up, context and dispatcher, plus two test
// commands. "prueba_emite" emits "avance" from a task thread; "prueba_utf8" answers with bytes that are
// not UTF-8; "prueba_informe" prints the page's report.
#include <fmt/format.h>

#include <cstdio>

#include "mf/app/arranque.hpp"
#include "mf/app/avance.hpp"
#include "mf/app/despachador.hpp"
#include "mf/framework/invoke.hpp"
#include "mf/framework/tareas.hpp"

namespace mf::generado {
mf::framework::ConjuntoActivos activos_prueba();
}

int main() {
  auto a = mf::app::Arranque::del_programa();
  a.activos = mf::generado::activos_prueba();
  a.ejecutar = [](mf::framework::Constructor&& b, mf::framework::Contexto&& c) {
    b.invoke_handler([](mf::framework::Invoke&& inv) {
      if (inv.comando() == "prueba_emite") {
        mf::framework::lanzar_tarea([inv = std::move(inv)] {
          auto n = mf::app::notificador_de(inv.aplicacion());
          n->avance({"a.mfb", 5, 10, 1.5, mf::Fase::blocks});
          inv.responder("null");
        });
        return true;
      }
      if (inv.comando() == "prueba_utf8") {
        // A reply or a rejection carrying bytes that are not UTF-8 (a file name, an OS message).
        if (inv.texto("como").value_or("") == "rechazo")
          inv.rechazar("mal \xff nombre");
        else
          inv.responder("\"mal \xff nombre\"");
        return true;
      }
      if (inv.comando() == "prueba_informe") {
        auto informe = inv.texto("informe");
        fmt::print("INFORME {}\n", informe ? *informe : informe.error());
        std::fflush(stdout);
        inv.responder("null");
        return true;
      }
      return mf::app::invoke_handler(std::move(inv));
    });
    return std::move(b).run(std::move(c));
  };
  return mf::app::principal(a);
}
