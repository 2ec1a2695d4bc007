#include "mf/core/proceso.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace mf {
namespace {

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

  pid_t pid = 0;
  int error = posix_spawnp(&pid, orden.programa.c_str(), acciones.get(), nullptr, argv.data(), environ);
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

void abrir_flujos_estandar() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as the ones below it are open.
    const int nuevo = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (nuevo >= 0 && nuevo != fd) ::close(nuevo);
  }
}

}  // namespace mf
