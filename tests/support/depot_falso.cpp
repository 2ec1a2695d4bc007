/*
 * Runs an HTTP server on a local port that plays an object store for tests: it lists keys in XML
 * pages and serves their contents, or follows scripted answers that pause, hang, cut the body
 * short or send too much. The test thread sets the state and reads the counters while the server's
 * threads answer, so what they share is guarded by m_. Each request goes through atender, which
 * records it and picks an answer under the lock, and then responder, which sends it without
 * holding the lock during waits on the network.
 */
#include "depot_falso.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <stdexcept>

#include "mf/core/texto.hpp"
#include "plazos.hpp"

namespace mf::prueba {

namespace {

// The text with &, <, >, " and ' written as XML references, fit for element text and attributes.
std::string escapar_xml(std::string_view s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&':
        r += "&amp;";
        break;
      case '<':
        r += "&lt;";
        break;
      case '>':
        r += "&gt;";
        break;
      case '"':
        r += "&quot;";
        break;
      case '\'':
        r += "&#39;";
        break;
      default:
        r += c;
    }
  }
  return r;
}

// Value of a query parameter, decoded; none when absent.
std::optional<std::string> parametro(std::string_view consulta, std::string_view nombre) {
  size_t i = 0;
  // The bound includes the size so that an empty last piece is looked at too; the step past the
  // end then finishes the loop.
  while (i <= consulta.size()) {
    size_t fin = consulta.find('&', i);
    if (fin == std::string_view::npos) fin = consulta.size();
    std::string_view par = consulta.substr(i, fin - i);
    size_t igual = par.find('=');
    // Without an equals sign, igual is npos and the whole piece is the name, with an empty value.
    // The first match wins.
    if (par.substr(0, igual) == nombre)
      return decodificar_porcentajes(igual == std::string_view::npos ? "" : par.substr(igual + 1));
    i = fin + 1;
  }
  return std::nullopt;
}

}  // namespace

// The first `completas` keys get a full entry and the rest only key and size. The token decides
// both IsTruncated and NextContinuationToken, so the two cannot disagree.
std::string pagina_listado(const std::vector<std::string>& keys, const std::optional<std::string>& token,
                           std::size_t completas) {
  std::string x = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                  R"(<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>depot</Name>)";
  x += fmt::format("<KeyCount>{}</KeyCount><MaxKeys>1000</MaxKeys><IsTruncated>{}</IsTruncated>", keys.size(),
                   token ? "true" : "false");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i < completas) {
      x += fmt::format(
          "<Contents><Key>{}</Key><LastModified>2026-12-01T00:00:00.000Z</LastModified>"
          "<ETag>&quot;{:032x}&quot;</ETag><Size>1048576</Size><StorageClass>STANDARD</StorageClass></Contents>",
          escapar_xml(keys[i]), i);
    } else {
      x += fmt::format("<Contents><Key>{}</Key><Size>1</Size></Contents>", escapar_xml(keys[i]));
    }
  }
  if (token) x += fmt::format("<NextContinuationToken>{}</NextContinuationToken>", escapar_xml(*token));
  return x + "</ListBucketResult>";
}

DepotFalso::DepotFalso() : servidor_(std::make_unique<httplib::Server>()) {
  // httplib takes ownership of the queue it is given; enough threads for hung and parallel answers.
  servidor_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  servidor_->set_keep_alive_timeout(30);
  servidor_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { atender(req, res); });
  // The port is bound before the thread starts, so puerto_ is known once the constructor returns.
  puerto_ = servidor_->bind_to_any_port("127.0.0.1");
  hilo_ = std::thread([this] { servidor_->listen_after_bind(); });
  if (!esperar_hasta([this] { return servidor_->is_running(); })) {
    // The destructor does not run when a constructor throws, and destroying a thread that was not
    // joined would end the process.
    servidor_->stop();
    hilo_.join();
    throw std::runtime_error("DepotFalso: el servidor no arrancó");
  }
}

DepotFalso::~DepotFalso() {
  {
    std::lock_guard l(m_);
    // Wakes handlers that sleep or hang; otherwise the join below would wait for them.
    parando_ = true;
  }
  cv_.notify_all();
  apagar();
  hilo_.join();
}

void DepotFalso::apagar() {
  {
    std::lock_guard l(m_);
    // Both a handler and the destructor may get here; only the first call stops the server.
    if (std::exchange(apagado_, true)) return;
  }
  servidor_->stop();
}

void DepotFalso::callar_tras(std::size_t n) {
  std::lock_guard l(m_);
  // Counts from now: after 5 requests, n = 2 marks the seventh, which is still answered before the
  // server stops. With n = 0 the mark is already behind and nothing stops.
  callar_en_ = peticiones_.size() + n;
}

std::string DepotFalso::base(std::string_view credenciales) const {
  return fmt::format("http://{}{}127.0.0.1:{}/depot", credenciales, credenciales.empty() ? "" : "@", puerto_);
}

void DepotFalso::poner(const std::string& key, std::string contenido, std::optional<std::string> etag) {
  std::lock_guard l(m_);
  // Worked out before contenido is moved. The default depends on the length alone, so two contents
  // of equal size share an ETag; an empty etag leaves the header out.
  std::string e = etag ? *etag : fmt::format("e-{}", contenido.size());
  objetos_[key] = {std::move(contenido), std::move(e)};
  guiones_.erase(key);
}

void DepotFalso::guion(const std::string& key, std::vector<Guion> respuestas) {
  std::lock_guard l(m_);
  guiones_[key] = std::move(respuestas);
  // Remembers the requests already made, so the script's first answer goes to the next one.
  desde_guion_[key] = cuantas_[key];
}

void DepotFalso::paginar(std::size_t por_pagina, std::function<std::string(std::size_t)> token) {
  std::lock_guard l(m_);
  // A page of zero keys would never advance the listing.
  por_pagina_ = std::max<std::size_t>(por_pagina, 1);
  token_ = std::move(token);
}

void DepotFalso::listar_tambien(std::size_t cuantas, std::function<std::string(std::size_t)> key) {
  std::lock_guard l(m_);
  // Generated keys come before the stored objects and exist in the listing only: asking for one
  // gives 404 unless it was also stored or scripted.
  generadas_ = cuantas;
  generar_ = std::move(key);
}

void DepotFalso::guion_listado(std::vector<Guion> paginas) {
  std::lock_guard l(m_);
  // Pages are picked by the total number of listings so far, so set this before the first one. An
  // empty list brings back the computed pages.
  guion_listado_ = std::move(paginas);
}

void DepotFalso::soltar() {
  {
    std::lock_guard l(m_);
    // A counter and not a flag: it frees the answers that hang now, while later ones hang again.
    ++soltadas_;
  }
  cv_.notify_all();
}

std::vector<PeticionVista> DepotFalso::peticiones() const {
  std::lock_guard l(m_);
  return peticiones_;
}

std::size_t DepotFalso::cuantas(const std::string& key) const {
  std::lock_guard l(m_);
  auto it = cuantas_.find(key);
  return it == cuantas_.end() ? 0 : it->second;
}

std::size_t DepotFalso::listados() const {
  std::lock_guard l(m_);
  return listados_;
}

std::size_t DepotFalso::max_en_vuelo() const {
  std::lock_guard l(m_);
  return max_en_vuelo_;
}

bool DepotFalso::dormir(std::chrono::milliseconds d) {
  std::unique_lock l(m_);
  // False means the server is being destroyed and the caller must give up. The wait releases the
  // lock, so other requests go on.
  return !cv_.wait_for(l, d, [this] { return parando_; });
}

void DepotFalso::atender(const httplib::Request& req, httplib::Response& res) {
  std::string_view objetivo = req.target;
  size_t q = objetivo.find('?');
  PeticionVista vista{req.method,
                      std::string(objetivo.substr(0, q)),
                      q == std::string_view::npos ? "" : std::string(objetivo.substr(q + 1)),
                      req.get_header_value("Authorization"),
                      {req.headers.begin(), req.headers.end()}};
  std::string ruta = decodificar_porcentajes(vista.ruta);
  Guion g;
  bool callar = false;
  {
    // Held only while choosing the answer; responder takes the same mutex again and may sleep.
    std::lock_guard l(m_);
    peticiones_.push_back(vista);
    callar = callar_en_ && peticiones_.size() == *callar_en_;
    ++en_vuelo_;
    max_en_vuelo_ = std::max(max_en_vuelo_, en_vuelo_);
    if (ruta == "/depot" || ruta == "/depot/") {
      std::size_t n = listados_++;
      if (!guion_listado_.empty()) {
        // The last page repeats: with two pages, listings 0, 1 and 2 get pages 0, 1 and 1.
        g = guion_listado_[std::min(n, guion_listado_.size() - 1)];
      } else {
        std::size_t desde = 0;
        if (auto t = parametro(vista.consulta, "continuation-token")) {
          // A token stands for a position in the joined sequence of generated keys and objects;
          // one never handed out gets a 400.
          auto it = inicio_de_token_.find(*t);
          if (it == inicio_de_token_.end()) {
            g.estado = 400;
            g.cuerpo = "<Error><Code>InvalidArgument</Code></Error>";
          } else {
            desde = it->second;
          }
        }
        if (g.estado == 200) {
          std::size_t max = por_pagina_;
          // The request can lower the page size but not raise it.
          if (auto mk = parametro(vista.consulta, "max-keys")) max = std::min<std::size_t>(max, std::stoul(*mk));
          std::vector<std::string> keys;
          for (std::size_t i = desde; i < generadas_ && keys.size() < max; ++i) keys.push_back(generar_(i));
          const std::size_t generadas = keys.size();
          auto it = objetos_.begin();
          // Takes the generated keys off the position: with 5 generated and desde = 7, two objects
          // are skipped.
          std::advance(it, std::min(desde > generadas_ ? desde - generadas_ : 0, objetos_.size()));
          for (; it != objetos_.end() && keys.size() < max; ++it) keys.push_back(it->first);
          std::optional<std::string> token;
          if (desde + keys.size() < generadas_ + objetos_.size()) {
            // Number of the next page, counting from 0. With 5 keys in pages of 2, the positions 0
            // and 2 give t1 and t2, and the page at 4 has no token. The max avoids dividing by
            // zero when max-keys is 0.
            std::size_t pagina = (desde / std::max<std::size_t>(max, 1)) + 1;
            token = token_ ? token_(pagina) : fmt::format("t{}", pagina);
            inicio_de_token_[*token] = desde + keys.size();
          }
          g.cuerpo = pagina_listado(keys, token, generadas);
          g.cabeceras.emplace_back("Content-Type", "application/xml");
        }
      }
    } else if (ruta.starts_with("/depot/")) {
      std::string key = ruta.substr(7);
      ++cuantas_[key];
      if (auto gi = guiones_.find(key); gi != guiones_.end() && !gi->second.empty()) {
        // The current request is already counted, hence the 1: if the script was set after 3
        // requests, the fourth gives 4 - 1 - 3 = 0.
        std::size_t n = cuantas_[key] - 1 - desde_guion_[key];
        g = gi->second[std::min(n, gi->second.size() - 1)];
      } else if (auto o = objetos_.find(key); o != objetos_.end()) {
        g.cuerpo = o->second.first;
        if (!o->second.second.empty()) g.cabeceras.emplace_back("ETag", fmt::format("\"{}\"", o->second.second));
      } else {
        g.estado = 404;
        g.cuerpo = "<Error><Code>NoSuchKey</Code></Error>";
      }
    } else {
      g.estado = 404;
    }
  }
  responder(g, res);
  // This answer still goes out: the server writes it once the handler returns.
  if (callar) apagar();
}

void DepotFalso::responder(const Guion& g, httplib::Response& res) {
  // Must run once per request whichever way it ends, or max_en_vuelo_ would be wrong. With a body
  // it runs when httplib lets go of the provider, not when this function returns.
  auto salir = [this] {
    std::lock_guard l(m_);
    --en_vuelo_;
  };
  if (g.pausa.count() > 0 && !dormir(g.pausa)) {
    salir();
    res.status = 503;
    return;
  }
  res.status = g.estado;
  for (const auto& [n, v] : g.cabeceras) res.set_header(n, v);
  if (g.cuerpo.empty() && !g.colgar) {
    // httplib's content provider does not end on an empty body.
    res.set_content("", "application/octet-stream");
    salir();
    return;
  }
  // Shared because the providers below run after this function has returned.
  auto cuerpo = std::make_shared<std::string>(g.cuerpo);
  if (g.troceado) {
    res.set_chunked_content_provider(
        "application/octet-stream",
        [this, g, cuerpo](size_t desde, httplib::DataSink& sink) {
          if (desde >= cuerpo->size()) {
            sink.done();
            return true;
          }
          if (g.pausa_por_trozo.count() > 0 && !dormir(g.pausa_por_trozo)) return false;
          return sink.write(cuerpo->data() + desde, std::min(g.trozo, cuerpo->size() - desde));
        },
        [salir](bool) { salir(); });
    return;
  }
  std::size_t soltadas = 0;
  {
    std::lock_guard l(m_);
    // Taken before the body starts, so a soltar that comes before the wait is not missed.
    soltadas = soltadas_;
  }
  res.set_content_provider(
      cuerpo->size(), "application/octet-stream",
      [this, g, cuerpo, soltadas](size_t desde, size_t largo, httplib::DataSink& sink) {
        // The headers promise a length, but no byte of the body follows; returning false drops the
        // connection.
        if (g.colgar) {
          std::unique_lock l(m_);
          cv_.wait(l, [&] { return parando_ || soltadas_ != soltadas; });
          return false;
        }
        if (g.cortar_en && desde >= *g.cortar_en) return false;
        std::size_t n = std::min(largo, g.trozo);
        // With a cut at 10 and pieces of 4, the sends are 4, 4 and 2, and the next call fails at
        // 10.
        if (g.cortar_en) n = std::min(n, *g.cortar_en - desde);
        if (g.pausa_por_trozo.count() > 0 && !dormir(g.pausa_por_trozo)) return false;
        // The extra bytes go with the last piece, beyond the announced length: a body of 10 with 3
        // extra announces 10 and sends 13.
        if (!g.sobran.empty() && desde + n == cuerpo->size()) {
          std::string ultimo(cuerpo->data() + desde, n);
          return sink.write((ultimo + g.sobran).data(), n + g.sobran.size());
        }
        return sink.write(cuerpo->data() + desde, n);
      },
      [salir](bool) { salir(); });
}

}  // namespace mf::prueba
