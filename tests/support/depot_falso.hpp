#pragma once
// A fake depot on 127.0.0.1 (ephemeral port) for the engine tests: objects by key under "/depot/",
// ListObjectsV2 listings of "/depot", and scripted answers per key or per listing page (status,
// headers, slow, cut-off or hung bodies, redirects). It counts requests and the most in flight.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace mf::prueba {

// One scripted answer.
struct Guion {
  int estado = 200;
  std::string cuerpo;
  std::vector<std::pair<std::string, std::string>> cabeceras;  // extra headers (ETag, Location ...)
  std::chrono::milliseconds pausa{0};                          // before the head
  std::chrono::milliseconds pausa_por_trozo{0};                // before each body chunk
  std::size_t trozo = 16 * 1024;                               // body chunk size
  std::optional<std::size_t> cortar_en;                        // close the connection after this many body bytes
  bool colgar = false;                                         // send the head, then nothing until soltar() or the end
  std::string sobran;     // bytes sent after the whole body, beyond its Content-Length
  bool troceado = false;  // chunked transfer encoding: no Content-Length announces the body's end
};

struct PeticionVista {
  std::string metodo;
  std::string ruta;      // as sent (percent-encoded)
  std::string consulta;  // text after "?", as sent
  std::string autorizacion;
  std::vector<std::pair<std::string, std::string>> cabeceras;  // every request header
};

class DepotFalso {
 public:
  DepotFalso();
  ~DepotFalso();
  DepotFalso(const DepotFalso&) = delete;
  DepotFalso& operator=(const DepotFalso&) = delete;

  int puerto() const { return puerto_; }
  // "http://127.0.0.1:PORT/depot", or with "user:password@" before the host.
  std::string base(std::string_view credenciales = {}) const;

  // An object: GET gives its bytes, HEAD its size; ETag "\"{etag}\"" (default: "e-" + size; an empty
  // one sends no ETag header).
  void poner(const std::string& key, std::string contenido, std::optional<std::string> etag = {});
  // Answers for a key in request order, the last one repeating; they take the object's place.
  void guion(const std::string& key, std::vector<Guion> respuestas);
  // Listing of the objects in key order, `por_pagina` keys per page (at most max-keys), the
  // continuation token of page i (from 1) from `token` (default "t{i}").
  void paginar(std::size_t por_pagina, std::function<std::string(std::size_t)> token = {});
  // The listing also holds `cuantas` keys made by `key` from their index (from 0), before the
  // objects' keys and with the elements S3 sends for each (date, ETag, size, storage class): a
  // depot of very many blocks, listed without storing them. Nothing is served under those keys.
  void listar_tambien(std::size_t cuantas, std::function<std::string(std::size_t)> key);
  // Listing pages answered in request order instead, the last one repeating.
  void guion_listado(std::vector<Guion> paginas);
  // Releases the answers that hang.
  void soltar();
  // Once `n` more requests have come, the depot stops listening, as one that died: later
  // connections are refused (a connection already open may carry one more request).
  void callar_tras(std::size_t n);

  std::vector<PeticionVista> peticiones() const;
  std::size_t cuantas(const std::string& key) const;  // requests (GET and HEAD) for a key
  std::size_t listados() const;                       // listing requests
  std::size_t max_en_vuelo() const;

 private:
  void atender(const httplib::Request& req, httplib::Response& res);
  void apagar();
  void responder(const Guion& g, httplib::Response& res);
  bool dormir(std::chrono::milliseconds d);  // false when the depot is stopping

  std::unique_ptr<httplib::Server> servidor_;
  std::thread hilo_;
  int puerto_ = 0;

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool parando_ = false;
  bool apagado_ = false;
  std::optional<std::size_t> callar_en_;  // the request count that stops it
  std::size_t soltadas_ = 0;
  std::map<std::string, std::pair<std::string, std::string>> objetos_;  // key -> (content, etag)
  std::map<std::string, std::vector<Guion>> guiones_;
  std::map<std::string, std::size_t> cuantas_;
  std::map<std::string, std::size_t> desde_guion_;  // requests of the key before its script
  std::vector<Guion> guion_listado_;
  std::size_t por_pagina_ = 1000;
  std::function<std::string(std::size_t)> token_;
  std::size_t generadas_ = 0;
  std::function<std::string(std::size_t)> generar_;
  std::map<std::string, std::size_t> inicio_de_token_;
  std::vector<PeticionVista> peticiones_;
  std::size_t listados_ = 0;
  std::size_t en_vuelo_ = 0, max_en_vuelo_ = 0;
};

// The XML of a ListObjectsV2 page with these keys (escaped) and, when given, the next token. The
// first `completas` keys come with every element S3 sends for an object, the others with a size only.
std::string pagina_listado(const std::vector<std::string>& keys, const std::optional<std::string>& token,
                           std::size_t completas = 0);

}  // namespace mf::prueba
