#include "mf/engine/disco/flush_en_grupo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>

#include "mf/engine/costuras.hpp"

namespace mf {

namespace {

int sincronizar_sistema(int fd) {
  if (const auto& f = costuras().sincronizar_sistema) return f(fd);
  return ::syncfs(fd) == 0 ? 0 : errno;
}

}  // namespace

void FlushEnGrupo::parar() {
  {
    std::lock_guard l(m_);
    parar_ = true;
  }
  hay_.notify_all();
  if (hilo_.joinable()) hilo_.join();
  std::vector<Pedido> dejados;
  {
    std::lock_guard l(m_);
    dejados.swap(pedidos_);
  }
  for (const auto& p : dejados)
    if (p.fd >= 0) ::close(p.fd);
}

bool FlushEnGrupo::pedir(int fd, std::function<void(int)> despues) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  std::lock_guard l(m_);
  // Its own descriptor, since the file's may be closed before the flush and its number reused;
  // only one per file system waiting, which is all its flush needs, so that many files can wait
  // without holding one each.
  int propio = -1;
  if (std::none_of(pedidos_.begin(), pedidos_.end(), [&](const Pedido& p) { return p.dispositivo == st.st_dev; })) {
    propio = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (propio < 0) return false;
  }
  if (!parar_ && !hilo_.joinable()) {
    try {
      hilo_ = std::thread([this] { trabajar(); });
    } catch (const std::system_error&) {
    }
  }
  if (parar_ || !hilo_.joinable()) {
    if (propio >= 0) ::close(propio);
    return false;
  }
  pedidos_.push_back({st.st_dev, propio, std::move(despues)});
  if (pedidos_.size() == 1 || pedidos_.size() >= LOTE) hay_.notify_one();
  return true;
}

void FlushEnGrupo::trabajar() {
  std::unique_lock l(m_);
  while (true) {
    hay_.wait(l, [&] { return parar_ || !pedidos_.empty(); });
    if (parar_) return;
    // Gathers what is written meanwhile, then flushes every file system with files waiting.
    hay_.wait_for(l, ESPERA, [&] { return parar_ || pedidos_.size() >= LOTE; });
    if (parar_) return;
    std::vector<Pedido> lote = std::move(pedidos_);
    pedidos_.clear();
    l.unlock();
    std::map<dev_t, int> errores;
    for (const auto& p : lote)
      if (!errores.contains(p.dispositivo)) errores[p.dispositivo] = sincronizar_sistema(p.fd);
    for (auto& p : lote) {
      p.despues(errores[p.dispositivo]);
      if (p.fd >= 0) ::close(p.fd);
    }
    lote.clear();  // what the callbacks hold goes before the lock is taken again
    l.lock();
  }
}

}  // namespace mf
