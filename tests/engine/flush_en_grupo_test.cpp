// The group flush on real files: many files, written from several threads, all covered.
#include "mf/engine/disco/flush_en_grupo.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <set>

#include "temporal.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int crear(const fs::path& ruta) {
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "datos", 5), 5);
  return fd;
}

// Files asked for from several threads at once are all covered, each callback once,
// all on the flush thread, even when the file's own descriptor is closed right after asking.
TEST(FlushEnGrupo, CadaArchivoUnaVez) {
  prueba::CarpetaTemporal tmp;
  FlushEnGrupo flush;
  constexpr int N = 200;
  std::mutex m;
  std::multiset<int> vistos;
  std::set<std::thread::id> hilos;
  std::atomic<int> errores{0};
  std::promise<void> todos;
  std::vector<std::thread> pedidores;
  for (int h = 0; h < 4; ++h) {
    pedidores.emplace_back([&, h] {
      for (int i = h; i < N; i += 4) {
        const int fd = crear(tmp / std::to_string(i));
        ASSERT_TRUE(flush.pedir(fd, [&, i](int e) {
          std::lock_guard l(m);
          if (e != 0) ++errores;
          vistos.insert(i);
          hilos.insert(std::this_thread::get_id());
          if (vistos.size() == N) todos.set_value();
        }));
        ::close(fd);
      }
    });
  }
  for (auto& p : pedidores) p.join();
  ASSERT_EQ(todos.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard l(m);
  EXPECT_EQ(errores, 0);
  EXPECT_EQ(vistos.size(), std::size_t{N});
  for (int i = 0; i < N; ++i) EXPECT_EQ(vistos.count(i), 1u) << i;
  EXPECT_EQ(hilos.size(), 1u);
}

TEST(FlushEnGrupo, DescriptorNoValidoYCierreConPendientes) {
  prueba::CarpetaTemporal tmp;
  std::atomic<int> llamados{0};
  {
    FlushEnGrupo flush;
    EXPECT_FALSE(flush.pedir(-1, [&](int) { ++llamados; }));
    const int fd = crear(tmp / "a");
    // Asked for and dropped at once: the destructor neither waits for the gathering nor hangs.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(flush.pedir(fd, [&](int) { ++llamados; }));
    ::close(fd);
  }
  EXPECT_LE(llamados.load(), 3);
}

}  // namespace
}  // namespace mf
