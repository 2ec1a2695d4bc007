#pragma once
// Test seams of the engine. The program never changes them; tests do, to avoid real waits and to
// capture the retry lines.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>

namespace mf {

struct Costuras {
  // Multiplies the retry waits (500 ms, 1 s, 2 s, 4 s); the retry lines still show the real ones.
  double escala_esperas = 1.0;
  // Multiplies the request limits of GET (30 s) and HEAD (20 s) and the stall bounds of the
  // listing and the downloads to file (60 s). Not the 15 s connect limit.
  double escala_plazos = 1.0;
  // Multiplies the bounds on the query's depot steps as a whole (the listing's minutes, the name
  // checks' minutes), which no other seam scales.
  double escala_topes = 1.0;
  // Receives each retry line (ending in "\n") instead of standard error.
  std::function<void(std::string_view linea)> sumidero_stderr;
  // Replaces the final move of a download (part file over the target): returns 0 or an errno
  // value. Tests run as root, so a target in use can only be simulated.
  std::function<int(const std::filesystem::path& de, const std::filesystem::path& a)> renombrar;
  // Replaces the flush of a finished part file to disk: each file is then flushed on its own, on
  // the closing threads, instead of by the shared flush of its file system. 0 or an errno.
  std::function<int(int fd)> sincronizar;
  // Replaces the shared flush of a file system (syncfs through a descriptor on it): 0 or an errno.
  std::function<int(int fd)> sincronizar_sistema;
  // Called by the install flow before each step of its record keeping: "copia" (the installed
  // copy), "limpieza" (the block cleanup), "marcador" and "hecho" (the "done" report). Tests end
  // the process there.
  std::function<void(std::string_view paso)> antes_del_paso;
  // Called by the status query before it reads the install folder: "carpeta" (the folder and its
  // marker, before any request) and "bloques" (the installed copy and the block files, once the
  // manifest is in). Tests hold a query there, as a hung network mount would.
  std::function<void(std::string_view paso, const std::filesystem::path& carpeta)> leer_carpeta;
  // Starts the progress ticker's thread instead of std::thread. Throwing std::system_error here is
  // what the system's refusal of a thread looks like.
  std::function<std::thread(std::function<void()> cuerpo)> hilo_medidor;
  // Starts the threads of the downloads' disk workshops (writers, closings) instead of std::thread;
  // throwing std::system_error refuses one, likewise.
  std::function<std::thread(std::function<void()> cuerpo)> hilo_taller;
};

Costuras& costuras();

// A fixed wait or limit of the engine after the seam's scale.
std::chrono::milliseconds espera_escalada(std::chrono::milliseconds d);
std::chrono::milliseconds plazo_escalado(std::chrono::milliseconds d);
std::chrono::milliseconds tope_escalado(std::chrono::milliseconds d);

}  // namespace mf
