#include "mf/engine/deposito/bucle.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "mf/core/formato.hpp"
#include "mf/core/texto.hpp"
#include "mf/engine/deposito/cliente.hpp"

namespace mf {

namespace {

struct BorrarEasy {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

CURLM* multi(void* m) { return static_cast<CURLM*>(m); }

// A transport failure, before the final head or after it (refused, reset, unresolved, silent,
// stalled, too slow, timed out): the depot did not answer this request. A status, or a body the
// receiver refuses, is an answer.
Fallo sin_respuesta(Fallo f) { return std::move(f).marcar_sin_respuesta(); }

constexpr long BUFER_RECEPCION = 256L << 10;
// A response head (every line of it, 1xx answers and redirects included) larger than this fails
// the transfer. Depot heads are a few KiB; this is far below curl's own bounds (100 KiB a line,
// 300 KiB in all), so the failure is told in our words and not as curl's "Out of memory".
constexpr std::size_t MAX_CABECERA = 64 << 10;
// Handles kept for the next transfers, at most: as many as usually run at once.
constexpr std::size_t LIBRES = 4;
// How long a resolved name serves the next connections, in seconds: curl's default, set again on
// every transfer because a reused handle keeps the 0 of a transfer with a connection of its own.
constexpr long CACHE_DNS_S = 60;
// The stall and rate bounds are looked at this many times per bound (a stall is seen at most a
// quarter of the bound late), but never more often than VISTA_MIN nor less than VISTA_MAX.
constexpr int VISTAS_POR_PLAZO = 4;
constexpr std::chrono::milliseconds VISTA_MIN{5};
constexpr std::chrono::milliseconds VISTA_MAX{1000};
// The longest wait for the sockets when no timer is due sooner: a backstop only, since curl's own
// timeouts shorten the wait and other threads wake the loop when they finish something.
constexpr std::chrono::milliseconds ESPERA_SIN_AVISO{1000};

}  // namespace

struct Bucle::Curso {
  Id id = 0;
  std::unique_ptr<CURL, BorrarEasy> easy;
  Transferencia t;
  AlTerminar fin;
  Respuesta r;
  char error[CURL_ERROR_SIZE] = {};
  // Head being received: redirects and 1xx answers come before the final one.
  long estado_actual = 0;
  bool con_location = false;
  bool cuerpo_excedido = false;
  std::size_t bytes_cabecera = 0;
  bool cabecera_excedida = false;
  bool abortado = false;
  bool pausado = false;  // by its receiver, not by the network
  const Reloj::time_point inicio = Reloj::now();
  Reloj::time_point ultimo_dato = inicio;
  Id vigia = 0;  // timer of the stall and rate bounds
  // Rate window: open from the first body byte taken, started again after each check and pause.
  bool ventana_abierta = false;
  Reloj::time_point inicio_ventana{};
  std::uint64_t en_ventana = 0;

  void contar(std::size_t n) {
    if (!ventana_abierta) {
      ventana_abierta = true;
      inicio_ventana = Reloj::now();
    }
    en_ventana += n;
  }

  static size_t al_cabecera(char* datos, size_t tam, size_t n, void* yo_) {
    auto* yo = static_cast<Curso*>(yo_);
    std::string_view linea(datos, tam * n);
    yo->ultimo_dato = Reloj::now();
    yo->bytes_cabecera += linea.size();
    if (yo->bytes_cabecera > MAX_CABECERA) {
      yo->cabecera_excedida = true;
      return 0;
    }
    if (linea.starts_with("HTTP/")) {
      yo->r.cabeceras.clear();
      yo->con_location = false;
      auto esp = linea.find(' ');
      yo->estado_actual =
          esp == linea.npos ? 0 : std::strtol(std::string(linea.substr(esp + 1, 3)).c_str(), nullptr, 10);
      return linea.size();
    }
    while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r')) linea.remove_suffix(1);
    if (linea.empty()) {
      // End of a head: final unless curl goes on (1xx, or a redirect with somewhere to go).
      bool sigue = (yo->estado_actual >= 100 && yo->estado_actual < 200) ||
                   (yo->estado_actual >= 300 && yo->estado_actual < 400 && yo->con_location);
      if (!sigue) {
        yo->r.cabecera_recibida = true;
        yo->r.estado = yo->estado_actual;
        if (yo->t.al_cabecera && !yo->t.al_cabecera(yo->r)) {
          yo->abortado = true;
          return 0;
        }
        // A kept body announced above its limit fails now, before a byte of it is read.
        if (!yo->t.cabeza && !yo->t.al_recibir && anunciado_mayor(yo->r, yo->t.max_cuerpo)) {
          yo->cuerpo_excedido = true;
          return 0;
        }
        // A kept body of announced length goes into storage of that size, made once: grown by
        // doubling, a large manifest was held about twice over while it was copied at each growth.
        if (!yo->t.cabeza && !yo->t.al_recibir)
          if (auto largo = largo_anunciado(yo->r); largo && !largo->desborda)
            yo->r.cuerpo.reserve(static_cast<std::size_t>(largo->valor));
      }
      return tam * n;
    }
    auto dos = linea.find(':');
    if (dos == linea.npos) return tam * n;
    std::string_view valor = linea.substr(dos + 1);
    while (!valor.empty() && (valor.front() == ' ' || valor.front() == '\t')) valor.remove_prefix(1);
    std::string_view nombre = linea.substr(0, dos);
    if (igual_sin_mayusculas(nombre, "location")) yo->con_location = true;
    yo->r.cabeceras.emplace_back(nombre, valor);
    return tam * n;
  }

  static size_t al_cuerpo(char* datos, size_t tam, size_t n, void* yo_) {
    auto* yo = static_cast<Curso*>(yo_);
    std::string_view trozo(datos, tam * n);
    yo->ultimo_dato = Reloj::now();
    if (yo->t.al_recibir) {
      switch (yo->t.al_recibir(trozo)) {
        case Recibo::tomado:
          yo->contar(trozo.size());
          return trozo.size();
        case Recibo::pausar:
          yo->pausado = true;
          return CURL_WRITEFUNC_PAUSE;
        case Recibo::abortar:
          break;
      }
      yo->abortado = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (trozo.size() > yo->t.max_cuerpo - yo->r.cuerpo.size()) {
      yo->cuerpo_excedido = true;
      return CURL_WRITEFUNC_ERROR;
    }
    yo->r.cuerpo.append(trozo);
    yo->contar(trozo.size());
    return trozo.size();
  }
};

Bucle::Bucle() : multi_(curl_multi_init()) {}

Bucle::~Bucle() {
  soltar_transferencias();
  for (void* e : libres_) curl_easy_cleanup(static_cast<CURL*>(e));
  libres_.clear();
  // Pending callbacks may own work on other threads that wakes the loop: they go before the handle.
  temporizadores_.clear();
  avisos_.clear();
  curl_multi_cleanup(multi(multi_));
}

Bucle::Id Bucle::al_avisar(std::function<void()> fin) {
  const Id id = siguiente_++;
  avisos_.emplace(id, std::move(fin));
  return id;
}

void Bucle::avisar(Id id) {
  bool primero = false;
  {
    std::lock_guard l(m_avisados_);
    primero = avisados_.empty();
    avisados_.push_back(id);
  }
  // The loop takes every notice waiting once awake: a flush that closes many files wakes it once.
  if (primero) despertar();
}

// A transfer's id is never a notice's: both come from one count.
void Bucle::reanudar(Id transferencia) { avisar(transferencia); }

void Bucle::atender_avisos() {
  std::vector<Id> ids;
  {
    std::lock_guard l(m_avisados_);
    ids.swap(avisados_);
  }
  for (Id id : ids) {
    auto it = avisos_.find(id);
    if (it == avisos_.end()) {
      reanudar_ya(id);  // a paused transfer, or one cancelled or ended: ignored
      continue;
    }
    auto fin = std::move(it->second);
    avisos_.erase(it);
    fin();
  }
}

void Bucle::soltar_transferencias() {
  // A transfer removed before its end closes its connection.
  for (auto& [id, c] : transferencias_) curl_multi_remove_handle(multi(multi_), c->easy.get());
  transferencias_.clear();
}

void Bucle::detener() {
  detenido_.store(true);
  despertar();
}

void Bucle::despertar() {
  // Paired with the loop's own store and load (all sequentially consistent): either the loop sees
  // this count before it waits, or this sees it waiting and wakes it.
  despertares_.fetch_add(1);
  if (esperando_.load() && multi_) curl_multi_wakeup(multi(multi_));
}

Bucle::Id Bucle::empezar(const Cliente& cliente, Transferencia t, AlTerminar fin) {
  auto c = std::make_unique<Curso>();
  Id id = c->id = siguiente_++;
  c->t = std::move(t);
  c->fin = std::move(fin);
  // A handle of an earlier transfer that ended cleanly, when there is one: its settings are all set
  // again below, and it keeps its buffers.
  CURL* e = nullptr;
  if (!libres_.empty()) {
    e = static_cast<CURL*>(libres_.back());
    libres_.pop_back();
  } else {
    e = curl_easy_init();
  }
  c->easy.reset(e);
  if (!e || !multi_) {
    // Reported from the loop like any other failure.
    despues(Reloj::duration::zero(), [f = std::move(c->fin)] {
      Respuesta r;
      r.error = Fallo("no se pudo crear la transferencia HTTP");
      f(std::move(r));
    });
    return id;
  }
  cliente.aplicar(e, c->t.url);
  curl_easy_setopt(e, CURLOPT_URL, c->t.url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, c.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, c->error);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Curso::al_cabecera);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, c.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Curso::al_cuerpo);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, c.get());
  // Every setting a transfer may change is set, to its default when this one does not change it: a
  // reused handle keeps what the one before it set.
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  if (c->t.cabeza) curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  // A streamed body comes in larger reads: fewer system calls and callbacks per byte.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, c->t.al_recibir ? BUFER_RECEPCION : long(CURL_MAX_WRITE_SIZE));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, c->t.plazo.count() > 0 ? long(c->t.plazo.count()) : 0L);
  const bool propia = c->t.conexion_propia;
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, propia ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, propia ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, propia ? 0L : 1L);
  curl_easy_setopt(e, CURLOPT_DNS_CACHE_TIMEOUT, propia ? 0L : CACHE_DNS_S);
  bool vigilada =
      c->t.sin_datos.count() > 0 || c->t.cabecera.count() > 0 || (c->t.min_ritmo > 0 && c->t.ventana_ritmo.count() > 0);
  curl_multi_add_handle(multi(multi_), e);
  transferencias_.emplace(id, std::move(c));
  if (vigilada) vigilar(id);
  return id;
}

// The stall and rate bounds are checked from a timer, so the transfer is ended outside curl's
// callbacks.
void Bucle::vigilar(Id id) {
  auto it = transferencias_.find(id);
  if (it == transferencias_.end()) return;
  const Transferencia& t = it->second->t;
  const auto limite = t.sin_datos;
  const auto ventana = t.min_ritmo > 0 ? t.ventana_ritmo : std::chrono::milliseconds(0);
  // The smaller of two bounds, where 0 is none.
  auto menor_de = [](std::chrono::milliseconds a, std::chrono::milliseconds b) {
    return a.count() == 0 ? b : b.count() == 0 ? a : std::min(a, b);
  };
  const auto cabecera = menor_de(limite, t.cabecera);
  const auto menor = menor_de(cabecera, ventana);
  Reloj::duration paso = std::clamp<Reloj::duration>(menor / VISTAS_POR_PLAZO, VISTA_MIN, VISTA_MAX);
  it->second->vigia = despues(paso, [this, id, limite, ventana, cabecera] {
    auto it = transferencias_.find(id);
    if (it == transferencias_.end()) return;
    Curso& c = *it->second;
    c.vigia = 0;
    const auto ahora = Reloj::now();
    if (limite.count() > 0 && !c.pausado && ahora - c.ultimo_dato >= limite) {
      terminar(id, sin_respuesta(Fallo(fmt::format("sin recibir datos durante {}", duracion_corta(limite)))));
      return;
    }
    // The whole head within the stall bound (or `cabecera`, when smaller): a depot that sends it a
    // line at a time, or 1xx answers without end, never goes silent for the stall bound.
    if (cabecera.count() > 0 && !c.r.cabecera_recibida && ahora - c.inicio >= cabecera) {
      terminar(id, sin_respuesta(
                       Fallo(fmt::format("sin recibir la cabecera de la respuesta en {}", duracion_corta(cabecera)))));
      return;
    }
    if (ventana.count() > 0 && c.ventana_abierta) {
      if (c.pausado) {
        c.inicio_ventana = ahora;
        c.en_ventana = 0;
      } else if (ahora - c.inicio_ventana >= ventana) {
        const std::uint64_t minimo = std::uint64_t{c.t.min_ritmo} * std::uint64_t(ventana.count()) / 1000;
        if (c.en_ventana < minimo) {
          terminar(id, sin_respuesta(
                           Fallo(fmt::format("menos de {} bytes recibidos en {}", minimo, duracion_corta(ventana)))));
          return;
        }
        c.inicio_ventana = ahora;
        c.en_ventana = 0;
      }
    }
    vigilar(id);
  });
}

Bucle::Id Bucle::despues(Reloj::duration duracion, std::function<void()> fin) {
  Id id = siguiente_++;
  auto cuando = Reloj::now() + duracion;
  temporizadores_.emplace(std::pair{cuando, id}, std::move(fin));
  cuando_.emplace(id, cuando);
  return id;
}

void Bucle::cancelar(Id id) {
  if (avisos_.erase(id) > 0) return;
  if (auto t = cuando_.find(id); t != cuando_.end()) {
    temporizadores_.erase({t->second, id});
    cuando_.erase(t);
    return;
  }
  if (!transferencias_.contains(id)) return;
  if (en_curl_) {
    cancelar_luego_.push_back(id);
    return;
  }
  terminar(id, Fallo("cancelada"));
}

// Ends a transfer: takes it off the multi handle and hands its outcome to its callback.
void Bucle::terminar(Id id, std::optional<Fallo> error) {
  auto it = transferencias_.find(id);
  if (it == transferencias_.end()) return;
  std::unique_ptr<Curso> c = std::move(it->second);
  transferencias_.erase(it);
  curl_multi_remove_handle(multi(multi_), c->easy.get());
  // Only a handle whose transfer ended cleanly serves again: one that failed, was cut or paused may
  // hold state of its own. It points at nothing of this transfer meanwhile.
  if (!error && !c->pausado && !c->abortado && libres_.size() < LIBRES) {
    CURL* e = c->easy.release();
    curl_easy_setopt(e, CURLOPT_PRIVATE, nullptr);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
    libres_.push_back(e);
  }
  if (c->vigia) cancelar(c->vigia);
  Respuesta r = std::move(c->r);
  if (error) r.error = std::move(error);
  if (r.error) {
    const bool mudo = r.error->sin_respuesta();
    r.error = Fallo(ocultar_credenciales(r.error->completo(), c->t.url)).marcar_sin_respuesta(mudo);
  }
  auto fin = std::move(c->fin);
  c.reset();
  fin(std::move(r));
}

// A paused transfer goes on. curl hands the held chunk over again from inside curl_easy_pause, where
// the receiver may pause it once more.
void Bucle::reanudar_ya(Id id) {
  auto it = transferencias_.find(id);
  if (it == transferencias_.end() || !it->second->pausado) return;
  Curso& c = *it->second;
  c.pausado = false;
  c.ultimo_dato = Reloj::now();
  c.inicio_ventana = c.ultimo_dato;
  c.en_ventana = 0;
  en_curl_ = true;
  const CURLcode codigo = curl_easy_pause(c.easy.get(), CURLPAUSE_CONT);
  en_curl_ = false;
  if (codigo != CURLE_OK) {
    terminar(id, Fallo(c.abortado ? std::string("transferencia interrumpida por el receptor")
                                  : std::string(curl_easy_strerror(codigo))));
  }
  for (Id x : std::exchange(cancelar_luego_, {})) terminar(x, Fallo("cancelada"));
}

void Bucle::recoger() {
  int quedan = 0;
  while (CURLMsg* m = curl_multi_info_read(multi(multi_), &quedan)) {
    if (m->msg != CURLMSG_DONE) continue;
    void* p = nullptr;
    curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &p);
    auto* c = static_cast<Curso*>(p);
    CURLcode codigo = m->data.result;
    std::optional<Fallo> error;
    if (codigo != CURLE_OK) {
      // curl refuses a head line above its own bound with no text but "Out of memory".
      if (c->cabecera_excedida || (codigo == CURLE_OUT_OF_MEMORY && !c->r.cabecera_recibida))
        error = Fallo(fmt::format("el repo envía una cabecera de respuesta de más de {} bytes", MAX_CABECERA));
      else if (c->cuerpo_excedido)
        error = Fallo(fmt::format("respuesta de más de {} bytes", c->t.max_cuerpo));
      else if (c->abortado)
        error = Fallo("transferencia interrumpida por el receptor");
      else
        error = sin_respuesta(Fallo(c->error[0] ? std::string(c->error) : std::string(curl_easy_strerror(codigo))));
    } else if (!c->r.cabecera_recibida) {
      long estado = 0;
      curl_easy_getinfo(m->easy_handle, CURLINFO_RESPONSE_CODE, &estado);
      c->r.estado = estado;
      c->r.cabecera_recibida = true;
    }
    terminar(c->id, std::move(error));
  }
}

bool Bucle::disparar_temporizadores() {
  bool alguno = false;
  while (!temporizadores_.empty()) {
    auto it = temporizadores_.begin();
    if (it->first.first > Reloj::now()) break;
    auto fin = std::move(it->second);
    cuando_.erase(it->first.second);
    temporizadores_.erase(it);
    fin();
    alguno = true;
  }
  return alguno;
}

bool Bucle::correr(const std::function<bool()>& hecho) {
  using namespace std::chrono;
  while (!hecho()) {
    if (detenido_.load()) {
      soltar_transferencias();
      return false;
    }
    // Read before the checks: a wake-up asked for after it makes the wait below not wait.
    const std::uint64_t vistos = despertares_.load();
    // Before waiting too: what another thread finished while callbacks ran is not missed.
    atender_avisos();
    if (hecho()) break;
    if (pendientes() == 0) return false;
    milliseconds espera = ESPERA_SIN_AVISO;
    if (!temporizadores_.empty()) {
      auto falta = temporizadores_.begin()->first.first - Reloj::now();
      espera = std::clamp(ceil<milliseconds>(falta), milliseconds(0), espera);
    }
    // Waits for the sockets, the nearest timer or a wake-up, with or without transfers.
    esperando_.store(true);
    if (despertares_.load() != vistos) espera = milliseconds(0);
    curl_multi_poll(multi(multi_), nullptr, 0, int(espera.count()), nullptr);
    esperando_.store(false);
    if (detenido_.load()) continue;
    if (!transferencias_.empty()) {
      int corriendo = 0;
      en_curl_ = true;
      curl_multi_perform(multi(multi_), &corriendo);
      en_curl_ = false;
      recoger();
      for (Id id : std::exchange(cancelar_luego_, {})) terminar(id, Fallo("cancelada"));
    }
    atender_avisos();
    disparar_temporizadores();
  }
  return true;
}

}  // namespace mf
