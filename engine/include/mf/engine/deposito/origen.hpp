#pragma once
// The download origin: the depot's base address and the HTTP client (settings and loop) that carries
// every request of one command call. Used from one thread at a time; each call builds its own.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mf/core/fallo.hpp"
#include "mf/engine/deposito/bucle.hpp"
#include "mf/engine/deposito/cliente.hpp"
#include "mf/engine/huella.hpp"

namespace mf {

class Cupos;
class Parada;
struct TalleresDescarga;

// A body in flight, for the downloads that set no limit on their whole request (a file, a whole
// object): an attempt that receives no byte for this long, or less than MIN_RITMO_CUERPO bytes a
// second over that long, fails and is retried. A slow link still gets the whole of a large object.
inline constexpr std::chrono::seconds SIN_DATOS_CUERPO{60};
inline constexpr std::size_t MIN_RITMO_CUERPO = 1024;

// One object to download into a file (see Origen::bajar_a_archivo).
struct PedidoArchivo {
  std::string key{};
  std::filesystem::path carpeta{};      // the install folder; the target must lie inside it
  std::filesystem::path destino{};      // the target file
  std::optional<std::string> digest{};  // BLAKE3 of the body (64 lower-case hex), checked when given
  std::optional<std::uint64_t> tam{};   // the body's length, checked when given
  Cupos* cupos = nullptr;               // request slots to hold, when the caller shares some
  Parada* parada = nullptr;             // the stop of the caller's set, when it has one
};

// Takes a whole object's body a chunk at a time (see Origen::bajar_en).
class ReceptorCuerpo {
 public:
  virtual ~ReceptorCuerpo() = default;
  // An attempt's body begins (its answer is a success): what an earlier attempt gave is void.
  virtual bool empezar() = 0;
  // The next chunk, in order.
  virtual bool trozo(std::string_view datos) = 0;
};

// The keys a depot listing kept, in listing order, and how many it listed in all.
struct KeysListadas {
  std::vector<std::string> keys;
  std::size_t listadas = 0;
};

class Origen {
 public:
  // From MF_DEPOT_BASE, or MF_TIGRIS_BASE when the first is absent, not UTF-8 or blank.
  static Resultado<Origen> desde_entorno();
  // Builds the client (15 s connect limit) and the base without trailing "/".
  static Resultado<Origen> con_base(std::string_view valor);

  const std::string& base() const { return base_; }
  // "{base}/{codificar_key(key)}", or the unsafe-key failure.
  Resultado<std::string> direccion(std::string_view key) const;

  Bucle& bucle() const { return *bucle_; }
  const Cliente& cliente() const { return *cliente_; }

  // A whole object in memory (GET, retried): each attempt's response head within 30 s, its body
  // then under the stall and rate bounds of a body in flight and at most 256 MiB.
  void bajar(std::string key, std::function<void(Resultado<std::string>)> fin) const;
  Resultado<std::string> bajar(std::string_view key) const;
  // The same object handed to `receptor` as it arrives instead of kept, with the same attempts,
  // bound on its size and failures. A receptor that refuses (false) ends the operation at once,
  // without another attempt: the failure it then gives is the receptor's to tell.
  void bajar_en(std::string key, ReceptorCuerpo& receptor, std::function<void(Resultado<void>)> fin) const;
  Resultado<void> bajar_en(std::string_view key, ReceptorCuerpo& receptor) const;

  // An object into the file `pedido.destino`, which must lie inside `pedido.carpeta` (checked
  // lexically). The body streams into the part file beside it (`ruta_part`), is hashed on the way
  // when a digest is given, reaches the disk and only then, checked, takes the target's name. Each
  // written chunk is added to `contador`; a failed attempt takes its bytes off again and deletes
  // its part file. Retried like `bajar`; no request time limit, but an attempt that receives no
  // byte for 60 s, or less than 1 KiB a second over a minute of its body, fails. Only a status of
  // 200 to 299 brings a body to write, as for `bajar`, and not 204 or 205, which have no content;
  // any other fails the attempt. Files ending in
  // ".exe" are made executable. With a size, a body of any other length fails the attempt (refused
  // at the head when its Content-Length differs, cut as soon as it passes that size otherwise).
  // Hashing and writing run on the origin's few writer threads, fed by the loop with at most 1 MiB
  // waiting per file (a transfer pauses while its queue is full), so memory stays bounded whatever
  // the object's size; the flush (shared by the files written meanwhile) and the move run off the
  // loop. `contador` must outlive the operation.
  // With slots, the download holds one of them from its start (given by the caller) while its
  // request is on the network and through its retry waits, hands it back as soon as its body is
  // written and its file goes to the closing stage, and takes one again (waiting its turn) if that
  // closing fails and the download tries again. The slots must outlive the operation; the outcome
  // comes before the slot goes back, so a caller that stops on it starts nothing in its place.
  // With a stop, the download ends as `Parada` says once it is given; the stop must outlive it.
  void bajar_a_archivo(PedidoArchivo pedido, std::atomic<std::uint64_t>& contador,
                       std::function<void(Resultado<void>)> fin) const;
  Resultado<void> bajar_a_archivo(PedidoArchivo pedido, std::atomic<std::uint64_t>& contador) const;

  // Size and ETag of an object (HEAD, 20 s, no retry); none on any failure. Returns the id to
  // cancel it by (`Bucle::cancelar`: `fin` then gets none at once, or never runs when no request
  // was sent).
  Bucle::Id huella(std::string key, std::function<void(std::optional<Huella>)> fin) const;
  std::optional<Huella> huella(std::string_view key) const;

  // The depot's keys, through ListObjectsV2 pages, each page on a client of its own and bounded by
  // itself; with `quedarse`, only the keys it accepts are kept. Bounded in pages, kept keys (count
  // and bytes) and token length far above any real depot; past a bound it fails.
  void listar(std::function<bool(std::string_view)> quedarse, std::function<void(Resultado<KeysListadas>)> fin) const;
  // Every key, kept.
  void listar(std::function<void(Resultado<std::vector<std::string>>)> fin) const;
  Resultado<std::vector<std::string>> listar() const;

 private:
  std::string base_;
  std::shared_ptr<const Cliente> cliente_;
  std::shared_ptr<Bucle> bucle_;
  std::shared_ptr<TalleresDescarga> talleres_;
  std::shared_ptr<Cupos> cierres_;  // places in the closing stage, served on the loop
};

bool key_segura(std::string_view key);
std::string codificar_key(std::string_view texto);
Fallo error_key_insegura(std::string_view key);

// "GET {key}" / "leer {key}" around a failure.
template <class T>
Resultado<T> contexto_get(Resultado<T> r, std::string_view key) {
  return con_contexto(std::move(r), "GET " + std::string(key));
}
template <class T>
Resultado<T> contexto_leer(Resultado<T> r, std::string_view key) {
  return con_contexto(std::move(r), "leer " + std::string(key));
}

}  // namespace mf
