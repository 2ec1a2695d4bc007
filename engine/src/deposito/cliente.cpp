#include "mf/engine/deposito/cliente.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "mf/core/texto.hpp"

namespace mf {

namespace {

// First non-empty variable of the list.
std::string variable(std::initializer_list<const char*> nombres) {
  for (const char* n : nombres)
    if (const char* v = std::getenv(n); v && *v) return v;
  return {};
}

bool es_https(std::string_view url) {
  constexpr std::string_view p = "https:";
  if (url.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if ((url[i] | 0x20) != p[i]) return false;
  return true;
}

// The one default header: "accept: */*" (curl would send "Accept: */*" on its own; set it explicitly).
curl_slist* cabeceras_por_defecto() {
  static curl_slist* lista = curl_slist_append(nullptr, "accept: */*");
  return lista;
}

void reemplazar_todo(std::string& texto, std::string_view que, std::string_view por) {
  if (que.empty()) return;
  for (size_t p = texto.find(que); p != std::string::npos; p = texto.find(que, p + por.size()))
    texto.replace(p, que.size(), por);
}

// Writes all of `datos` to `fd`; false on failure.
bool escribir_todo(int fd, std::string_view datos) {
  while (!datos.empty()) {
    const ssize_t n = ::write(fd, datos.data(), datos.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    datos.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Whether the file at `ruta` holds exactly `esperado`.
bool lee_igual(const std::string& ruta, std::string_view esperado) {
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string leido(esperado.size() + 1, '\0');
  std::size_t total = 0;
  while (total < leido.size()) {
    const ssize_t n = ::read(fd, leido.data() + total, leido.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return std::string_view(leido.data(), total) == esperado;
}

std::string crear_archivo_de_raices() {
  const std::string_view raiz = certificados_raiz();
  const int fd = ::memfd_create("mf-raices", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return {};
  std::string ruta = fmt::format("/proc/self/fd/{}", fd);
  constexpr int SELLOS = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  if (!escribir_todo(fd, raiz) || ::fcntl(fd, F_ADD_SEALS, SELLOS) != 0 || !lee_igual(ruta, raiz)) {
    ::close(fd);
    return {};
  }
  return ruta;  // the descriptor stays open for the life of the process
}

}  // namespace

const std::string& archivo_certificados_raiz() {
  static const std::string ruta = crear_archivo_de_raices();
  return ruta;
}

Resultado<Cliente> Cliente::crear(std::optional<std::chrono::milliseconds> conectar) {
  static const CURLcode inicio = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (inicio != CURLE_OK) return fallo(curl_easy_strerror(inicio));
  Cliente c;
  c.conectar_ = conectar;
  std::string todos = variable({"ALL_PROXY", "all_proxy"});
  c.proxy_http_ = variable({"HTTP_PROXY", "http_proxy"});
  if (c.proxy_http_.empty()) c.proxy_http_ = todos;
  c.proxy_https_ = variable({"HTTPS_PROXY", "https_proxy"});
  if (c.proxy_https_.empty()) c.proxy_https_ = todos;
  c.sin_proxy_ = variable({"NO_PROXY", "no_proxy"});
  return c;
}

const std::string& Cliente::proxy_para(std::string_view url) const {
  return es_https(url) ? proxy_https_ : proxy_http_;
}

void Cliente::aplicar(void* easy, std::string_view url) const {
  CURL* e = static_cast<CURL*>(easy);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, conectar_ ? long(conectar_->count()) : 0L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, cabeceras_por_defecto());
  // A proxy tunnel's own "200 Connection established" is not the depot's answer.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Proxies only from our own reading of the environment: an empty value turns curl's off.
  curl_easy_setopt(e, CURLOPT_PROXY, proxy_para(url).c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, sin_proxy_.c_str());
  // Only the roots carried inside the program; never the system's store. Given by file name when
  // the system has one for them: curl copies roots given as a blob into every transfer's
  // connection settings (some 220 KiB a request), a name costs a short string, and the file is
  // read only for a TLS connection. The proxy's roots only go with a proxy that speaks TLS.
  if (const std::string& archivo = archivo_certificados_raiz(); !archivo.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, archivo.c_str());
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, es_https(proxy_para(url)) ? archivo.c_str() : nullptr);
  } else {
    auto raiz = certificados_raiz();
    curl_blob blob{const_cast<char*>(raiz.data()), raiz.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, es_https(proxy_para(url)) ? &blob : nullptr);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
  }
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Credentials in the address go out as basic authentication (curl takes them from the URL).
  curl_easy_setopt(e, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
}

std::string ocultar_credenciales(std::string texto, std::string_view url) {
  // The address's own user information, raw and decoded.
  if (auto esquema = url.find("://"); esquema != std::string_view::npos) {
    auto autoridad = url.substr(esquema + 3);
    autoridad = autoridad.substr(0, autoridad.find_first_of("/?#"));
    if (auto arroba = autoridad.rfind('@'); arroba != std::string_view::npos) {
      std::string_view info = autoridad.substr(0, arroba);
      std::vector<std::string> secretos{std::string(info), decodificar_porcentajes(info)};
      if (auto dos = info.find(':'); dos != std::string_view::npos && info.size() - dos > 3) {
        secretos.emplace_back(info.substr(dos + 1));
        secretos.push_back(decodificar_porcentajes(info.substr(dos + 1)));
      }
      reemplazar_todo(texto, secretos[0] + "@", "");
      reemplazar_todo(texto, secretos[1] + "@", "");
      for (const auto& s : secretos) reemplazar_todo(texto, s, "***");
    }
  }
  // Any other "scheme://user:password@" form in the text.
  for (size_t p = texto.find("://"); p != std::string::npos; p = texto.find("://", p + 3)) {
    size_t ini = p + 3;
    size_t fin = texto.find_first_of("/?# \t\r\n\"'<>", ini);
    if (fin == std::string::npos) fin = texto.size();
    size_t arroba = texto.rfind('@', fin == 0 ? 0 : fin - 1);
    if (arroba != std::string::npos && arroba >= ini && arroba < fin) texto.erase(ini, arroba + 1 - ini);
  }
  return texto;
}

}  // namespace mf
