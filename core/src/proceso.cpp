#include "mf/core/proceso.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

extern char** environ;

namespace mf {
namespace {

// Variables set for this program only, with the value each had before.
struct Propias {
  std::mutex m;
  std::vector<std::pair<std::string, std::optional<std::string>>> antes;
};
Propias& propias() {
  static Propias p;
  return p;
}

// This program's environment as its children get it.
std::vector<std::string> entorno_para_hijos() {
  auto& p = propias();
  std::lock_guard bloqueo(p.m);
  std::vector<std::string> entorno;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var = *e;
    const auto nombre = var.substr(0, var.find('='));
    const bool propia = std::any_of(p.antes.begin(), p.antes.end(), [&](const auto& a) { return a.first == nombre; });
    if (!propia) entorno.emplace_back(var);
  }
  for (const auto& [nombre, valor] : p.antes)
    if (valor) entorno.push_back(nombre + "=" + *valor);
  return entorno;
}

class Acciones {
 public:
  Acciones() { posix_spawn_file_actions_init(&a_); }
  ~Acciones() { posix_spawn_file_actions_destroy(&a_); }
  Acciones(const Acciones&) = delete;
  Acciones& operator=(const Acciones&) = delete;
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
};

Resultado<pid_t> arrancar(const Orden& orden) {
  Acciones acciones;
  if (orden.descartar_salida) {
    posix_spawn_file_actions_addopen(acciones.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(acciones.get(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(acciones.get(), 2, "/dev/null", O_WRONLY, 0);
  }
  if (orden.carpeta) posix_spawn_file_actions_addchdir_np(acciones.get(), orden.carpeta->c_str());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(orden.programa.c_str()));
  for (const auto& a : orden.argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  auto entorno = entorno_para_hijos();
  std::vector<char*> envp;
  for (auto& e : entorno) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int error = posix_spawnp(&pid, orden.programa.c_str(), acciones.get(), nullptr, argv.data(), envp.data());
  if (error != 0) return std::unexpected(Fallo::del_sistema(error));
  return pid;
}

}  // namespace

Resultado<pid_t> lanzar(const Orden& orden) {
  auto pid = arrancar(orden);
  if (pid) {
    // Nobody waits for a launched program; a thread reaps it so no zombie is left.
    std::thread([p = *pid] {
      int estado = 0;
      while (waitpid(p, &estado, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  return pid;
}

Resultado<int> ejecutar(const Orden& orden) {
  auto pid = arrancar(orden);
  if (!pid) return std::unexpected(pid.error());
  int estado = 0;
  while (waitpid(*pid, &estado, 0) < 0) {
    if (errno != EINTR) return std::unexpected(Fallo::del_sistema(errno));
  }
  if (WIFEXITED(estado)) return WEXITSTATUS(estado);
  if (WIFSIGNALED(estado)) return 128 + WTERMSIG(estado);
  return -1;
}

void variable_propia(const std::string& nombre, const std::string& valor, bool reemplazar) {
  const char* antes = std::getenv(nombre.c_str());
  if (antes != nullptr && !reemplazar) return;
  {
    auto& p = propias();
    std::lock_guard bloqueo(p.m);
    const bool ya = std::any_of(p.antes.begin(), p.antes.end(), [&](const auto& a) { return a.first == nombre; });
    if (!ya) p.antes.emplace_back(nombre, antes ? std::optional<std::string>(antes) : std::nullopt);
  }
  ::setenv(nombre.c_str(), valor.c_str(), 1);
}

// A download's 256 KiB buffers (the writers' beyond the ones their pool keeps, and curl's receive
// buffers, which curl allocates itself) sit above glibc's starting mapping threshold of 128 KiB:
// until the allocator raises it on its own, after some larger block is freed, each is mapped and
// unmapped anew and its pages faulted in again. Fixed thresholds keep them in the heap; the trim
// threshold bounds the free heap kept. A/B of the engine's block phase on a loaded 8-core machine,
// measured when every request still made its buffers anew (before the pool and the reused
// handles), six alternating rounds, medians with and without: 512 MiB in 64 KiB blocks 2.5 s
// against 6.1 s, CPU 2.5 s against 5.7 s, minor faults 2 500 against 17 600; 1 GiB in 1 MiB blocks
// 1.6 s against 3.1 s, CPU 1.6 s against 3.4 s; peak RSS 0.8 MiB more. It applies to the window's
// own allocations too, hence once, here: the bare window's resident size is the same with and
// without (UI process 145 MB, bench-memoria.sh, four alternating rounds).
void fijar_umbrales_de_memoria() {
  ::mallopt(M_MMAP_THRESHOLD, 512 << 10);
  ::mallopt(M_TRIM_THRESHOLD, 2 << 20);
}

void abrir_flujos_estandar() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as the ones below it are open.
    const int nuevo = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (nuevo >= 0 && nuevo != fd) ::close(nuevo);
  }
}

}  // namespace mf
