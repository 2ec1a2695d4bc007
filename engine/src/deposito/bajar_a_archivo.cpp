// Download of one depot object into a file: part file, digest on the fly, move into place.
#include <fmt/format.h>
#include <unistd.h>

#include <system_error>

#include "mf/core/texto.hpp"
#include "mf/engine/costuras.hpp"
#include "mf/engine/deposito/cupos.hpp"
#include "mf/engine/deposito/origen.hpp"
#include "mf/engine/deposito/parada.hpp"
#include "mf/engine/deposito/reintento.hpp"
#include "mf/engine/disco/carpeta.hpp"
#include "mf/engine/disco/escritor.hpp"
#include "mf/engine/disco/ruta_segura.hpp"
#include "mf/engine/disco/talleres_descarga.hpp"

namespace mf {
namespace fs = std::filesystem;

namespace {

// Only a success brings the object, as for a fetch into memory: a redirect the client did not
// follow is no game file, nor is a success that by definition has no content (204, 205); an
// empty object comes as a 200 of length 0.
bool exito(long estado) { return estado >= 200 && estado <= 299 && estado != 204 && estado != 205; }

bool termina_en_exe(const fs::path& p) {
  const std::string n = p.filename().string();
  if (n.size() < 4) return false;
  return igual_sin_mayusculas(std::string_view(n).substr(n.size() - 4), ".exe");
}

// One attempt, from its part path on. Lives in the transfer's and the loop's callbacks.
class Intento {
 public:
  // The references below are bound through the argument, not through `pedido_`: they are right
  // whatever the members' order, and `pedido_` keeps what they point at for the attempt's life.
  Intento(Bucle& bucle, std::shared_ptr<TalleresDescarga> talleres, std::shared_ptr<Cupos> cierres,
          const std::shared_ptr<const PedidoArchivo>& pedido, std::atomic<std::uint64_t>& contador,
          std::function<void()> al_entregar)
      : bucle_(bucle),
        talleres_(std::move(talleres)),
        cierres_(std::move(cierres)),
        pedido_(pedido),
        key_(pedido->key),
        destino_(pedido->destino),
        part_(ruta_part(pedido->destino)),
        contador_(contador),
        tam_(pedido->tam),
        al_entregar_(std::move(al_entregar)) {}
  ~Intento() {
    if (escritor_) {
      escritor_->abandonar();
      if (const int fd = escritor_->soltar_fd(); fd >= 0) ::close(fd);
    }
    soltar_adelanto();
  }
  Intento(const Intento&) = delete;
  Intento& operator=(const Intento&) = delete;

  // The final head: an error status ends the attempt before its body; otherwise the part file
  // is opened for the body.
  bool cabecera(const Respuesta& r) {
    if (!exito(r.estado)) {
      error_ = Fallo(fmt::format("{}: HTTP {}", key_, estado_http(r.estado)));
      return false;
    }
    // A body announced with another length than the expected one is refused before it is written.
    if (const auto anunciado = tam_ ? largo_anunciado(r) : std::nullopt;
        anunciado && !anunciado->desborda && anunciado->valor != *tam_) {
      error_ = error_de_largo(anunciado->valor);
      return false;
    }
    return escritor_ || abrir();
  }

  Recibo recibir(std::string_view trozo) {
    // A chunk that pauses comes again: it is counted when taken.
    if (tam_ && recibidos_ + trozo.size() > *tam_) {
      error_ = Fallo(fmt::format("{}: el repo envía más de los {} bytes esperados", key_, *tam_));
      return Recibo::abortar;
    }
    if (!escritor_ && !abrir()) return Recibo::abortar;
    switch (escritor_->poner(trozo)) {
      case Escritor::Puesto::si:
        recibidos_ += trozo.size();
        return Recibo::tomado;
      case Escritor::Puesto::lleno:
        return Recibo::pausar;
      case Escritor::Puesto::error:
        break;
    }
    return Recibo::abortar;
  }
  // The transfer, for the writer's word that a paused body may go on.
  void con_transferencia(Bucle::Id id) { transferencia_ = id; }

  // The transfer has ended: once the part file is written, flushed, checked and moved (or the
  // attempt failed and is cleaned up), `listo` gets the outcome from the loop.
  void terminar(const Respuesta& r, std::shared_ptr<Intento> yo, std::function<void(Resultado<void>)> listo) {
    std::optional<Fallo> f = error_;
    if (!f && r.error) {
      if (escritor_) escritor_->abandonar();
      if (escritor_ && escritor_->error())
        f = escritor_->error();  // the write failure that aborted the transfer
      else if (!r.cabecera_recibida)
        f = contexto_get(Resultado<void>(std::unexpected(*r.error)), key_).error();
      else
        f = contexto_leer(Resultado<void>(std::unexpected(*r.error)), key_).error();
    }
    if (!f && !exito(r.estado)) f = Fallo(fmt::format("{}: HTTP {}", key_, estado_http(r.estado)));
    if (!f && tam_ && recibidos_ != *tam_) f = error_de_largo(recibidos_);
    if (!f && !escritor_ && !abrir()) f = error_;
    if (!f && !escritor_->terminar()) f = escritor_->error();
    if (f) return acabar(std::unexpected(std::move(*f)), listo);
    // A small body, whole in memory, gives its slot back at once: the next request then does not
    // wait for the file's creation and writing. Only a few at a time, so memory stays bounded.
    if (recibidos_ < ReservaBufers::TAM && talleres_->adelantados.load() < TalleresDescarga::ADELANTADOS) {
      talleres_->adelantados.fetch_add(1);
      adelantado_ = true;
      if (al_entregar_) std::exchange(al_entregar_, nullptr)();
    }
    // The writer's notice brings the attempt back to the loop once the body is written. Only this
    // attempt waits; the other transfers go on.
    const Bucle::Id aviso =
        bucle_.al_avisar([yo, listo = std::move(listo)]() mutable { yo->tras_escribir(yo, std::move(listo)); });
    escritor_->al_escribirse([b = &bucle_, aviso] { b->avisar(aviso); });
  }

 private:
  // The body is written: the file goes to the closing stage once it has a place there (a full
  // stage keeps the request's slot until then).
  void tras_escribir(std::shared_ptr<Intento> yo, std::function<void(Resultado<void>)> listo) {
    soltar_adelanto();
    if (auto e = escritor_->error()) return acabar(std::unexpected(std::move(*e)), listo);
    if (!cierres_->tomar()) {
      cierres_->pedir([yo, listo = std::move(listo)]() mutable { yo->a_cerrar(yo, std::move(listo)); });
      return;
    }
    a_cerrar(std::move(yo), std::move(listo));
  }

  // With a place in the closing stage: the closing's end comes back as a notice to the loop.
  void a_cerrar(std::shared_ptr<Intento> yo, std::function<void(Resultado<void>)> listo) {
    const Bucle::Id aviso = bucle_.al_avisar([yo, listo]() mutable { yo->tras_cerrar(std::move(listo)); });
    if (!escritor_->cerrar(*talleres_, [b = &bucle_, aviso] { b->avisar(aviso); })) {
      bucle_.cancelar(aviso);
      cierres_->soltar();
      return acabar(fallo("background task failed"), listo);
    }
    if (al_entregar_) std::exchange(al_entregar_, nullptr)();
  }

  void tras_cerrar(std::function<void(Resultado<void>)> listo) {
    cierres_->soltar();
    if (auto e = escritor_->error()) return acabar(std::unexpected(std::move(*e)), listo);
    acabar({}, listo);
  }

  Fallo error_de_largo(std::uint64_t largo) const {
    return Fallo(fmt::format("{}: el repo envía {} bytes en lugar de los {} esperados", key_, largo, *tam_));
  }

  // The body given over early is written (or dropped): it holds no buffer any more.
  void soltar_adelanto() {
    if (std::exchange(adelantado_, false)) talleres_->adelantados.fetch_sub(1);
  }

  void acabar(Resultado<void> r, const std::function<void(Resultado<void>)>& listo) {
    if (!r) limpiar();
    soltar_adelanto();
    listo(std::move(r));
  }

  // The writer for the body; its part file is created on a writer thread.
  bool abrir() {
    const mode_t modo = termina_en_exe(destino_) ? 0777 : 0666;  // less the umask
    escritor_ = std::make_shared<Escritor>(*talleres_, modo, key_, part_, destino_, contador_, pedido_->digest, tam_,
                                           [b = &bucle_, t = transferencia_] { b->reanudar(t); });
    return true;
  }

  void limpiar() {
    if (escritor_) {
      escritor_->abandonar();
      contador_.fetch_sub(escritor_->cuenta());
      if (const int fd = escritor_->soltar_fd(); fd >= 0) ::close(fd);
      escritor_.reset();
    }
    ::unlink(part_.c_str());  // a part file never created, or locked: ignored
  }

  Bucle& bucle_;
  std::shared_ptr<TalleresDescarga> talleres_;
  std::shared_ptr<Cupos> cierres_;
  std::shared_ptr<const PedidoArchivo> pedido_;  // what the references below point into
  const std::string& key_;
  const fs::path& destino_;
  fs::path part_;
  std::atomic<std::uint64_t>& contador_;
  const std::optional<std::uint64_t>& tam_;  // the body's expected length, when known
  std::uint64_t recibidos_ = 0;
  Bucle::Id transferencia_ = 0;
  std::function<void()> al_entregar_;  // gives the request's slot back
  bool adelantado_ = false;            // gave its slot back before its body was written
  std::optional<Fallo> error_;
  std::shared_ptr<Escritor> escritor_;
};

}  // namespace

void Origen::bajar_a_archivo(PedidoArchivo pedido, std::atomic<std::uint64_t>& contador,
                             std::function<void(Resultado<void>)> fin) const {
  // The request's slot: held from the start when there are slots, given back once a body is
  // written (a small one: once received whole), asked for again by an attempt that comes after that.
  struct Cupo {
    Cupos* cupos;
    bool tomado;
    void soltar() {
      if (cupos && std::exchange(tomado, false)) cupos->soltar();
    }
  };
  auto cupo = std::make_shared<Cupo>(Cupo{pedido.cupos, pedido.cupos != nullptr});
  std::string key = pedido.key;
  auto datos = std::make_shared<const PedidoArchivo>(std::move(pedido));
  // The loop owns the pending callbacks, so they hold it by pointer (no cycle) and the client shared.
  auto intento = [direccion = direccion(key), bucle = bucle_.get(), cliente = cliente_, talleres = talleres_,
                  cierres = cierres_, datos, cupo, &contador](std::function<void(Resultado<void>)> listo) {
    // Steps before the part path exists change neither the counter nor any file; they are
    // reported from the loop like every completion.
    auto antes = [bucle, &listo](Fallo f) {
      bucle->despues(Bucle::Reloj::duration::zero(),
                     [listo = std::move(listo), f = std::move(f)] { listo(std::unexpected(f)); });
    };
    if (!direccion) return antes(direccion.error());
    std::string url = *direccion;
    if (!dentro_de(datos->carpeta, datos->destino)) {
      return antes(Fallo(fmt::format("{}: el destino {} queda fuera de la carpeta de instalación {}", datos->key,
                                     datos->destino.string(), datos->carpeta.string())));
    }
    if (const fs::path padre = datos->destino.parent_path(); !padre.empty()) {
      std::error_code ec;
      fs::create_directories(padre, ec);
      if (ec) return antes(error_de_archivo(ec.value(), "crear la carpeta", padre, true));
    }
    auto pedir = [=, &contador, listo = std::move(listo)]() mutable {
      // Stopped while it waited for a slot: it ends from the loop, giving the slot back.
      if (datos->parada && datos->parada->dada()) {
        bucle->despues(Bucle::Reloj::duration::zero(),
                       [listo = std::move(listo), f = detenida(datos->key)] { listo(std::unexpected(f)); });
        return;
      }
      auto i = std::make_shared<Intento>(*bucle, talleres, cierres, datos, contador, [cupo] { cupo->soltar(); });
      Transferencia t;
      t.url = std::move(url);
      t.sin_datos = plazo_escalado(SIN_DATOS_CUERPO);
      t.min_ritmo = MIN_RITMO_CUERPO;
      t.ventana_ritmo = plazo_escalado(SIN_DATOS_CUERPO);
      t.al_cabecera = [i](const Respuesta& r) { return i->cabecera(r); };
      t.al_recibir = [i](std::string_view trozo) { return i->recibir(trozo); };
      // The stop cancels the request on the network; its end (the stop's included) forgets the stop.
      auto registro = std::make_shared<Parada::Id>(0);
      const Bucle::Id id = bucle->empezar(
          *cliente, std::move(t), [i, listo = std::move(listo), parada = datos->parada, registro](Respuesta r) mutable {
            if (parada) parada->olvidar(*registro);
            i->terminar(r, i, std::move(listo));
          });
      i->con_transferencia(id);
      if (datos->parada) *registro = datos->parada->al_parar([bucle, id] { bucle->cancelar(id); });
    };
    if (cupo->cupos && !cupo->tomado) {
      cupo->cupos->pedir([cupo, pedir = std::move(pedir)]() mutable {
        cupo->tomado = true;
        pedir();
      });
      return;
    }
    pedir();
  };
  Parada* parada = datos->parada;
  con_reintentos<void>(
      *bucle_, std::move(key), std::move(intento),
      [cupo, fin = std::move(fin)](Resultado<void> r) {
        // The outcome first: a caller that stops on it has stopped before the slot is offered.
        fin(std::move(r));
        cupo->soltar();
      },
      parada);
}

Resultado<void> Origen::bajar_a_archivo(PedidoArchivo pedido, std::atomic<std::uint64_t>& contador) const {
  return esperar<void>(*bucle_, [&](auto fin) { bajar_a_archivo(std::move(pedido), contador, std::move(fin)); });
}

}  // namespace mf
