#pragma once
// The application: its builder, the handle through which events reach the page, and the run.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mf/core/fallo.hpp"

namespace mf::framework {

struct Contexto;
class Invoke;
struct Nucleo;

// Finds the user's session bus, before the program sets any variable of its own. Without one, GLib
// starts a bus the first time the toolkit or the web view asks for it, and that bus, and the
// services it starts (accessibility, settings), live on after the program with the environment of
// that moment; asked first, they get the user's. Nothing happens when the bus is known.
void buscar_bus_de_sesion();

// Handle of the running application; cheap to copy, usable from any thread.
class Aplicacion {
 public:
  Aplicacion() = default;
  explicit Aplicacion(std::shared_ptr<Nucleo> nucleo) : nucleo_(std::move(nucleo)) {}

  // Emits `evento` with the payload `json` (JSON text) to every listener of the page. Callable from any
  // thread: the event is carried to the UI thread. Once the window is gone it does nothing.
  Resultado<void> emit(std::string_view evento, std::string json) const;

 private:
  std::shared_ptr<Nucleo> nucleo_;
};

// The program's dispatcher: gets every own command of the page on the UI thread; returns whether it
// handled the name. An unhandled name is rejected with "Command {} not found".
using Despachador = std::function<bool(Invoke&&)>;

class Constructor {
 public:
  Constructor();
  // Replaces the default dispatcher (which handles nothing).
  Constructor& invoke_handler(Despachador despachador);
  // Runs on the UI thread once the window is gone, before the process ends: what the program must
  // not leave behind.
  Constructor& al_terminar(std::function<void()> f);

  // Creates the window from the context and runs the message loop on this thread. When the window
  // is destroyed the process ends with exit code 0 (running tasks are abandoned), so this returns only
  // with a failure to start. SIGTERM, SIGINT and SIGHUP destroy the window, unless ignored at start.
  Resultado<void> run(Contexto contexto) &&;

 private:
  Despachador despachador_;
  std::function<void()> al_terminar_;
};

}  // namespace mf::framework
