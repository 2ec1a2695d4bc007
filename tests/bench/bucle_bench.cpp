// Throughput of downloads through the engine's loop against plain blocking libcurl, both from the
// fake depot on loopback in the same run. Prints MB/s and the ratio; not run by ctest.
#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>

#include "depot_falso.hpp"
#include "mf/engine/deposito/bucle.hpp"
#include "mf/engine/deposito/cliente.hpp"

namespace {

using Reloj = std::chrono::steady_clock;

size_t contar(char*, size_t t, size_t n, void* total) {
  *static_cast<size_t*>(total) += t * n;
  return t * n;
}

double segundos(Reloj::time_point desde) { return std::chrono::duration<double>(Reloj::now() - desde).count(); }

// Plain libcurl, one blocking transfer after another: the peer.
double curl_directo(const std::string& url, int veces) {
  auto t0 = Reloj::now();
  for (int i = 0; i < veces; ++i) {
    CURL* c = curl_easy_init();
    size_t total = 0;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &contar);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &total);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
  }
  return segundos(t0);
}

// The same transfers streamed through one loop, `a_la_vez` in flight.
double por_el_bucle(const std::string& url, int veces, int a_la_vez) {
  mf::Bucle bucle;
  auto cliente = *mf::Cliente::crear(std::nullopt);
  int empezadas = 0, hechas = 0;
  size_t total = 0;
  std::function<void()> otra = [&] {
    mf::Transferencia t{.url = url};
    t.al_recibir = [&](std::string_view trozo) {
      total += trozo.size();
      return mf::Recibo::tomado;
    };
    ++empezadas;
    bucle.empezar(cliente, std::move(t), [&](mf::Respuesta) {
      ++hechas;
      if (empezadas < veces) otra();
    });
  };
  auto t0 = Reloj::now();
  for (int i = 0; i < a_la_vez && empezadas < veces; ++i) otra();
  bucle.correr([&] { return hechas == veces; });
  return segundos(t0);
}

}  // namespace

int main() {
  constexpr size_t TAM = 64u << 20;
  constexpr int VECES = 8;
  mf::prueba::DepotFalso depot;
  depot.poner("grande.bin", std::string(TAM, 'x'));
  std::string url = depot.base() + "/grande.bin";
  double mb = double(TAM) * VECES / 1e6;
  curl_directo(url, 1);  // warm-up
  double directo = curl_directo(url, VECES);
  double uno = por_el_bucle(url, VECES, 1);
  double cuatro = por_el_bucle(url, VECES, 4);
  fmt::print("{} descargas de {} MiB desde el depot falso (loopback)\n", VECES, TAM >> 20);
  fmt::print("libcurl directo, en serie : {:8.1f} MB/s\n", mb / directo);
  fmt::print("Bucle, 1 a la vez         : {:8.1f} MB/s  (x{:.2f} del directo)\n", mb / uno, directo / uno);
  fmt::print("Bucle, 4 a la vez         : {:8.1f} MB/s  (x{:.2f} del directo)\n", mb / cuatro, directo / cuatro);
}
