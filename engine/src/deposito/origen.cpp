/*
 * Turns a configured base address and an object key into HTTP requests, and their answers into a
 * body, a stream of chunks or a fingerprint. An Origen is built first, from the environment or a
 * given base, and holds the client and the loop that its requests share. Keys are checked and
 * percent-encoded before a request is made. Whole-object GETs then go through con_reintentos,
 * while the HEAD is tried once. The asynchronous forms report through a callback; the blocking
 * ones wrap them and run the loop until the answer arrives.
 */
#include "mf/engine/deposito/origen.hpp"

#include <fmt/format.h>

#include "mf/core/texto.hpp"
#include "mf/engine/costuras.hpp"
#include "mf/engine/deposito/cupos.hpp"
#include "mf/engine/deposito/reintento.hpp"
#include "mf/engine/disco/ruta_segura.hpp"
#include "mf/engine/disco/talleres_descarga.hpp"

namespace mf {

namespace {

// Reaches curl as a connect timeout of 15000 ms through Cliente::crear; it covers connecting, not
// the transfer that follows.
constexpr std::chrono::seconds CONECTAR{15};
// The wait for a whole object's response head. Its body has no time limit of its own: a large
// manifest on a slow link takes minutes, as long as bytes keep coming.
constexpr std::chrono::seconds PLAZO_GET{30};
// The single limit huella sets on its request, where a GET gets separate ones for the head and for
// stalls in the body.
constexpr std::chrono::seconds PLAZO_HEAD{20};
// A whole object is held in memory (only the manifest comes this way): a depot that sends without
// end must fail the download, not exhaust the machine. Far above any real manifest.
constexpr std::size_t MAX_CUERPO{std::size_t{256} << 20};

}  // namespace

// MF_DEPOT_BASE wins when both are set. If con_base fails for it, that failure is returned and
// MF_TIGRIS_BASE is not tried.
Resultado<Origen> Origen::desde_entorno() {
  if (auto v = variable_con_texto("MF_DEPOT_BASE")) return con_base(*v);
  if (auto v = variable_con_texto("MF_TIGRIS_BASE")) return con_base(*v);
  return fallo(
      "no hay origen de descarga configurado: define MF_DEPOT_BASE (o MF_TIGRIS_BASE).                  Antes se "
      "caia a un bucket de una cuenta ya cerrada, que es peor que no bajar nada.");
}

Resultado<Origen> Origen::con_base(std::string_view valor) {
  auto cliente = Cliente::crear(std::chrono::milliseconds(CONECTAR));
  if (!cliente) return std::unexpected(std::move(cliente.error()).contexto("crear cliente HTTP"));
  Origen o;
  while (!valor.empty() && valor.back() == '/') valor.remove_suffix(1);
  o.base_ = std::string(valor);
  o.cliente_ = std::make_shared<const Cliente>(std::move(*cliente));
  o.bucle_ = std::make_shared<Bucle>();
  o.talleres_ = std::make_shared<TalleresDescarga>();
  // Built on the loop, so bucle_ has to be set before this line.
  o.cierres_ = std::make_shared<Cupos>(*o.bucle_, TalleresDescarga::CIERRES);
  return o;
}

// Splits the key at both "/" and "\" and refuses any part that is exactly "." or "..". So "a/../b"
// and "a\..\b" fail, while "a..b" passes. Empty parts pass too, so "a/" is accepted here and
// incluir_en_listado rejects the trailing slash itself.
bool key_segura(std::string_view key) {
  if (key.empty() || con_raiz(key)) return false;
  size_t ini = 0;
  while (true) {
    size_t fin = key.find_first_of("/\\", ini);
    std::string_view parte = key.substr(ini, fin == std::string_view::npos ? std::string_view::npos : fin - ini);
    if (parte == "." || parte == "..") return false;
    if (fin == std::string_view::npos) return true;
    ini = fin + 1;
  }
}

// Works byte by byte, so a UTF-8 "ñ" becomes "%C3%B1" and a space "%20". The slash stays as it is
// to keep the key's path. The listing also uses this for its continuation token, where "+" has to
// become "%2B".
std::string codificar_key(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  for (char c : texto) {
    // Unsigned, so that bytes above 0x7F format as two hex digits and not as a negative number.
    auto b = static_cast<unsigned char>(c);
    bool tal_cual = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                    b == '.' || b == '_' || b == '~' || b == '/';
    if (tal_cual)
      r += c;
    else
      r += fmt::format("%{:02X}", b);
  }
  return r;
}

Fallo error_key_insegura(std::string_view key) { return Fallo(fmt::format("key inseguro (traversal): {}", key)); }

Resultado<std::string> Origen::direccion(std::string_view key) const {
  if (!key_segura(key)) return std::unexpected(error_key_insegura(key));
  return fmt::format("{}/{}", base_, codificar_key(key));
}

namespace {

// The bounds of one GET attempt of a whole object (see PLAZO_GET).
void acotar_get(Transferencia& t) {
  t.cabecera = plazo_escalado(PLAZO_GET);
  t.sin_datos = plazo_escalado(SIN_DATOS_CUERPO);
  t.min_ritmo = MIN_RITMO_CUERPO;
  t.ventana_ritmo = plazo_escalado(SIN_DATOS_CUERPO);
}

// What one GET attempt of a whole object ends with, from its answer.
template <class T>
Resultado<T> fin_de_get(Respuesta& r, const std::string& key, T&& valor) {
  // The order decides which failure is reported. Without a response head there is no status to
  // judge, so the transfer's error comes first. With one, a bad status outranks a body cut short:
  // a 404 whose body broke off is still "HTTP 404".
  if (r.error && !r.cabecera_recibida) return contexto_get(Resultado<T>(std::unexpected(*r.error)), key);
  if (r.estado < 200 || r.estado > 299) return fallo(fmt::format("{}: HTTP {}", key, estado_http(r.estado)));
  if (r.error) return contexto_leer(Resultado<T>(std::unexpected(*r.error)), key);
  return std::move(valor);
}

Resultado<void> fin_de_get(Respuesta& r, const std::string& key) {
  auto v = fin_de_get(r, key, true);
  if (!v) return std::unexpected(std::move(v.error()));
  return {};
}

}  // namespace

void Origen::bajar(std::string key, std::function<void(Resultado<std::string>)> fin) const {
  auto url = direccion(key);
  if (!url) {
    // No request and no retry; reported from the loop like every completion.
    bucle_->despues(Bucle::Reloj::duration::zero(),
                    [fin = std::move(fin), f = std::move(url.error())] { fin(std::unexpected(f)); });
    return;
  }
  // The loop owns the pending callbacks, so they hold it by pointer (no cycle) and the client shared.
  auto intento = [bucle = bucle_.get(), cliente = cliente_, key,
                  url = *url](std::function<void(Resultado<std::string>)> listo) {
    Transferencia t;
    t.url = url;
    acotar_get(t);
    t.max_cuerpo = MAX_CUERPO;
    bucle->empezar(*cliente, std::move(t),
                   [key, listo = std::move(listo)](Respuesta r) { listo(fin_de_get(r, key, std::move(r.cuerpo))); });
  };
  con_reintentos<std::string>(*bucle_, key, std::move(intento), std::move(fin));
}

Resultado<std::string> Origen::bajar(std::string_view key) const {
  return esperar<std::string>(*bucle_, [&](auto fin) { bajar(std::string(key), std::move(fin)); });
}

// The receptor is held by address across attempts, so it must outlive the call to `fin`. Each
// attempt that gets a successful head calls its empezar again, so it must be ready to start over.
void Origen::bajar_en(std::string key, ReceptorCuerpo& receptor, std::function<void(Resultado<void>)> fin) const {
  auto url = direccion(key);
  if (!url) {
    bucle_->despues(Bucle::Reloj::duration::zero(),
                    [fin = std::move(fin), f = std::move(url.error())] { fin(std::unexpected(f)); });
    return;
  }
  auto intento = [bucle = bucle_.get(), cliente = cliente_, key, url = *url,
                  receptor = &receptor](std::function<void(Resultado<void>)> listo) {
    // Only a successful answer's body goes to the receptor; the others are dropped as they come.
    struct Curso {
      bool exito = false;
      bool excedido = false;
      bool rechazado = false;
      std::size_t recibidos = 0;
    };
    // Fresh for each attempt and shared by its three callbacks, so a retry counts its bytes from
    // zero.
    auto c = std::make_shared<Curso>();
    Transferencia t;
    t.url = url;
    acotar_get(t);
    t.al_cabecera = [c, receptor](const Respuesta& r) {
      c->exito = r.estado >= 200 && r.estado <= 299;
      // Letting the transfer go on means it ends with its status, which fin_de_get then reports.
      if (!c->exito) return true;
      if (anunciado_mayor(r, MAX_CUERPO)) {
        c->excedido = true;
        return false;
      }
      c->rechazado = !receptor->empezar();
      return !c->rechazado;
    };
    t.al_recibir = [c, receptor](std::string_view trozo) {
      if (!c->exito) return Recibo::tomado;
      // Written as a subtraction so the sum cannot overflow; recibidos never passes MAX_CUERPO, so
      // it cannot wrap either. With 10 bytes left, a chunk of 10 is taken and one of 11 aborts
      // before the receptor sees any of it.
      if (trozo.size() > MAX_CUERPO - c->recibidos) {
        c->excedido = true;
        return Recibo::abortar;
      }
      c->recibidos += trozo.size();
      if (!receptor->trozo(trozo)) {
        c->rechazado = true;
        return Recibo::abortar;
      }
      return Recibo::tomado;
    };
    bucle->empezar(*cliente, std::move(t), [key, c, listo = std::move(listo)](Respuesta r) {
      // Tested before the transfer's own error, so that a refusal is reported as the receptor's
      // and not as a failed download.
      if (c->rechazado) return listo(std::unexpected(Fallo("el receptor rechazó el cuerpo").marcar_sin_remedio()));
      if (r.error && c->excedido) r.error = Fallo(fmt::format("respuesta de más de {} bytes", MAX_CUERPO));
      listo(fin_de_get(r, key));
    });
  };
  con_reintentos<void>(*bucle_, key, std::move(intento), std::move(fin));
}

Resultado<void> Origen::bajar_en(std::string_view key, ReceptorCuerpo& receptor) const {
  return esperar<void>(*bucle_, [&](auto fin) { bajar_en(std::string(key), receptor, std::move(fin)); });
}

// Any failure, an unsafe key included, gives nullopt. The returned id lets the caller cancel. For
// an unsafe key it is a zero-delay timer's, so the callback runs from the loop, after
// Revision::lanzar has stored the id.
Bucle::Id Origen::huella(std::string key, std::function<void(std::optional<Huella>)> fin) const {
  auto url = direccion(key);
  if (!url) return bucle_->despues(Bucle::Reloj::duration::zero(), [fin = std::move(fin)] { fin(std::nullopt); });
  Transferencia t;
  t.url = std::move(*url);
  t.cabeza = true;
  t.plazo = plazo_escalado(PLAZO_HEAD);
  return bucle_->empezar(*cliente_, std::move(t), [fin = std::move(fin)](Respuesta r) {
    if (r.error || r.estado < 200 || r.estado > 299) return fin(std::nullopt);
    fin(huella_de_cabeceras(r));
  });
}

std::optional<Huella> Origen::huella(std::string_view key) const {
  // The outer optional tells whether the callback ran, the inner one whether the depot gave a
  // fingerprint.
  std::optional<std::optional<Huella>> r;
  huella(std::string(key), [&r](std::optional<Huella> h) { r.emplace(std::move(h)); });
  bucle_->correr([&r] { return r.has_value(); });
  // A loop that stops before the answer leaves the outer one empty, which the caller sees as no
  // fingerprint.
  return r ? *r : std::nullopt;
}

}  // namespace mf
