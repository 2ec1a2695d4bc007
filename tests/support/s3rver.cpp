/*
 * Runs an S3 server as a child process and uploads objects to it over HTTP. The child's standard
 * output comes back through a pipe, which is read until it names the port. That port then builds
 * the base URL for the uploads, which share one curl handle, so they must not run at the same
 * time.
 */
#include "s3rver.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "mf/engine/deposito/origen.hpp"
#include "plazos.hpp"

extern char** environ;

namespace mf::prueba {

namespace {

// Claims the whole chunk as consumed; a smaller count would make curl abort the transfer.
size_t descartar(char*, size_t t, size_t n, void*) { return t * n; }

}  // namespace

bool S3rver::hay_node() { return std::system("node --version >/dev/null 2>&1") == 0; }

Resultado<std::unique_ptr<S3rver>> S3rver::arrancar(const std::filesystem::path& carpeta) {
  const std::filesystem::path dir = MF_DEPOT_NODE_DIR;
  auto guion = dir / "node_modules/s3rver/bin/s3rver.js";
  if (!std::filesystem::exists(guion))
    return fallo(fmt::format("falta {}: ejecutá scripts/setup.sh (npm ci en tests/depot-node)", guion.string()));
  std::filesystem::create_directories(carpeta);
  int tubo[2];
  // Both ends close on exec, but the copy made onto the child's stdout stays open. Once the parent
  // closes its own write end, the read below sees the end of the pipe if the child dies.
  if (::pipe2(tubo, O_CLOEXEC) != 0) return std::unexpected(Fallo::del_sistema(errno));
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, tubo[1], STDOUT_FILENO);
  std::string d = carpeta.string(), g = guion.string();
  const char* args[] = {
      "node",     "--openssl-legacy-provider", g.c_str(), "-d",   d.c_str(), "-a", "127.0.0.1", "-p", "0",
      "--silent", "--configure-bucket",        "depot",   nullptr};
  pid_t pid = -1;
  int e = posix_spawnp(&pid, "node", &acciones, nullptr, const_cast<char* const*>(args), environ);
  posix_spawn_file_actions_destroy(&acciones);
  ::close(tubo[1]);
  if (e != 0) {
    ::close(tubo[0]);
    return std::unexpected(Fallo::del_sistema(e).contexto("arrancar s3rver"));
  }
  // From here the object owns the child, so a failed return below also stops it through the
  // destructor.
  auto s = std::make_unique<S3rver>();
  s->pid_ = pid;
  // Its "listening" line carries the port it got.
  std::string salida;
  auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < hasta) {
    pollfd p{tubo[0], POLLIN, 0};
    // Short waits let the loop look at its deadline again while the child says nothing.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(tubo[0], buf, sizeof buf);
    if (n <= 0) break;
    salida.append(buf, static_cast<size_t>(n));
    auto i = salida.find("listening on 127.0.0.1:");
    // The line must be complete, or a read that ends in the middle of the number would give a
    // wrong port: "4512" instead of "45123". The text searched for is 23 characters long, so the
    // digits start at i + 23.
    if (i != std::string::npos && salida.find('\n', i) != std::string::npos) {
      s->puerto_ = std::atoi(salida.c_str() + i + 23);
      break;
    }
  }
  ::close(tubo[0]);
  if (s->puerto_ <= 0) return fallo(fmt::format("s3rver no arrancó: {}", salida));
  s->curl_ = curl_easy_init();
  return s;
}

// The check on `pid_` matters: kill with -1 would signal every process the user may signal.
S3rver::~S3rver() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    (void)prueba::esperar_hijo(pid_, std::chrono::seconds(10));  // then killed outright
  }
}

std::string S3rver::base() const { return fmt::format("http://127.0.0.1:{}/depot", puerto_); }

Resultado<void> S3rver::subir(std::string_view key, std::string_view contenido) {
  CURL* c = static_cast<CURL*>(curl_);
  std::string url = base() + "/" + codificar_key(key);
  // A header name with no value removes the header, so curl does not wait for a "100 Continue"
  // before sending a large body.
  curl_slist* cab = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
  // curl keeps only the pointer, so `contenido` must live until the transfer ends. The explicit
  // size lets it hold zero bytes.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, contenido.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(contenido.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, cab);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &descartar);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  CURLcode r = curl_easy_perform(c);
  curl_slist_free_all(cab);
  long estado = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &estado);
  if (r != CURLE_OK) return fallo(fmt::format("PUT {}: {}", key, curl_easy_strerror(r)));
  if (estado != 200) return fallo(fmt::format("PUT {}: HTTP {}", key, estado));
  return {};
}

}  // namespace mf::prueba
