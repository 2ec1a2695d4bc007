#include "mf/engine/deposito/listado.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "mf/core/formato.hpp"
#include "mf/core/texto.hpp"
#include "mf/core/unicode.hpp"
#include "mf/engine/costuras.hpp"
#include "mf/engine/juego.hpp"
#include "mf/engine/manifest/manifest.hpp"

namespace mf {

namespace {

// The depot's part of a query is the listing, then a HEAD for each name kept. Their bounds are
// set together from what a real depot holds, so that a hostile one holds a query five minutes at
// most (PLAZO_LISTADO and PLAZO_HUELLAS) and costs at most MAX_RECIBIDOS of listing and
// MAX_KEYS heads (each at most 64 KiB, the transfers' own bound), while a real one is never cut:
//  - a real game has a few hundred loose files; the rest of its depot is blocks, which the filter
//    drops. A depot of a million objects is 1000 pages of 1000 keys, some 200-400 bytes of XML
//    each with S3's elements (date, ETag, size, storage class): 200-400 MB in all;
//  - a page on a fresh connection costs a few round trips and its bytes; on a loopback or a good
//    link (20 Mbit/s, 40 ms) about 0.15 s, so that million lists in under 3 minutes;
//  - a HEAD costs a round trip or two; a few hundred names, four at a time, take seconds.
// A listing that passes a bound fails, and the query checks the fixed list instead; a name not
// checked in time counts as a name the depot gave no answer for.

// A page that delivers no byte for this long fails the listing (and the query falls back to the
// fixed list) instead of holding it forever.
constexpr std::chrono::seconds SIN_DATOS_PAGINA{60};
// Nor one that only trickles: less than this many bytes a second over that time fails it too.
constexpr std::size_t MIN_RITMO_PAGINA = 1024;
// A page is held whole in memory, one at a time. A real page of 1000 keys is 200-400 KB, some
// 1.3 MB were every key as long as S3 allows (1024 bytes).
constexpr std::size_t MAX_PAGINA = std::size_t{4} << 20;
// Every page together: a million real objects with room to spare (see above).
constexpr std::size_t MAX_RECIBIDOS = std::size_t{512} << 20;
// The whole listing: a million real objects on a good link (see above); the real game's depot
// (some 150,000 blocks) lists in well under a minute.
constexpr std::chrono::minutes PLAZO_LISTADO{3};
// Bounds on the whole listing, besides: a depot that pages without end, with fresh tokens each
// time, fails the listing in bounded time and memory instead of holding the query. Only the keys
// kept count against the keys' bounds (a depot of a million blocks is a thousand pages of keys the
// query drops).
constexpr std::size_t MAX_PAGINAS = 1000;
// Names to check: some five times a real game's few hundred loose files. Each costs a HEAD.
constexpr std::size_t MAX_KEYS = 2'000;
// Their bytes: that many keys as long as S3 allows (1024 bytes each), twice over.
constexpr std::size_t MAX_BYTES = std::size_t{4} << 20;  // of the keys kept
// A real token is a few hundred bytes; it travels in the next page's address.
constexpr std::size_t MAX_TOKEN = std::size_t{64} << 10;
// The name checks: four HEADs at a time (as many as the block downloads) all within this bound.
// MAX_KEYS names at 0.1 s each take 50 s; a depot whose every HEAD hangs costs this, not 20 s a
// name.
constexpr std::size_t HUELLAS_EN_VUELO = 4;
constexpr std::chrono::minutes PLAZO_HUELLAS{2};

std::string decodificar_xml(std::string_view v) {
  static constexpr std::pair<std::string_view, char> REFERENCIAS[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string r;
  r.reserve(v.size());
  for (size_t i = 0; i < v.size();) {
    bool hecho = false;
    if (v[i] == '&') {
      for (auto [ref, c] : REFERENCIAS) {
        if (v.substr(i).starts_with(ref)) {
          r += c;
          i += ref.size();
          hecho = true;
          break;
        }
      }
    }
    if (!hecho) r += v[i++];
  }
  return r;
}

struct Paginado {
  Bucle* bucle = nullptr;
  std::string base;
  std::function<bool(std::string_view)> quedarse;  // none: every key is kept
  std::function<void(Resultado<KeysListadas>)> fin;
  KeysListadas listado{};
  // A fingerprint of each token seen, not the token: memory stays small whatever their length. A
  // collision only makes the listing fail, and the query falls back to the fixed list.
  std::unordered_set<std::size_t> tokens{};
  std::size_t paginas = 0;
  std::size_t bytes = 0;      // of the keys kept
  std::size_t recibidos = 0;  // of every page
  Bucle::Id transferencia = 0;
  Bucle::Id reloj = 0;  // PLAZO_LISTADO
  bool acabado = false;

  void empezar(const std::shared_ptr<Paginado>& yo) {
    const auto plazo = tope_escalado(PLAZO_LISTADO);
    reloj = bucle->despues(plazo, [yo, plazo] {
      yo->reloj = 0;
      const Bucle::Id en_curso = yo->transferencia;
      yo->acabar(fallo(fmt::format("ListObjectsV2: listado sin terminar tras {}", duracion_corta(plazo))));
      yo->bucle->cancelar(en_curso);
    });
    pagina(yo, std::nullopt);
  }

  void acabar(Resultado<KeysListadas> r) {
    if (acabado) return;
    acabado = true;
    if (reloj) bucle->cancelar(std::exchange(reloj, 0));
    fin(std::move(r));
  }

  void pagina(const std::shared_ptr<Paginado>& yo, std::optional<std::string> token) {
    std::string url = base + "?list-type=2&max-keys=1000";
    if (token) url += "&continuation-token=" + codificar_key(*token);
    token.reset();
    // A client of its own for each page: nothing is shared with the origin's connections.
    auto cliente = Cliente::crear(std::nullopt);
    if (!cliente) {
      bucle->despues(Bucle::Reloj::duration::zero(),
                     [yo, f = std::move(cliente.error())] { yo->acabar(std::unexpected(f)); });
      return;
    }
    Transferencia t;
    t.url = std::move(url);
    t.conexion_propia = true;
    t.sin_datos = plazo_escalado(SIN_DATOS_PAGINA);
    t.min_ritmo = MIN_RITMO_PAGINA;
    t.ventana_ritmo = plazo_escalado(SIN_DATOS_PAGINA);
    t.max_cuerpo = MAX_PAGINA;
    transferencia = bucle->empezar(*cliente, std::move(t), [yo](Respuesta r) { yo->al_terminar(yo, std::move(r)); });
  }

  void al_terminar(const std::shared_ptr<Paginado>& yo, Respuesta r) {
    transferencia = 0;
    if (acabado) return;
    if (r.error && !r.cabecera_recibida) return acabar(std::unexpected(std::move(*r.error)));
    if (r.estado < 200 || r.estado > 299)
      return acabar(fallo(fmt::format("ListObjectsV2 HTTP {}", estado_http(r.estado))));
    if (r.error) return acabar(std::unexpected(std::move(*r.error)));
    ++paginas;
    recibidos += r.cuerpo.size();
    std::string texto = unicode::con_reemplazo(r.cuerpo);
    r.cuerpo = {};
    for (auto& k : xml_valores(texto, "Key")) {
      ++listado.listadas;
      if (quedarse && !quedarse(k)) continue;
      bytes += k.size();
      listado.keys.push_back(std::move(k));
    }
    if (listado.keys.size() > MAX_KEYS)
      return acabar(fallo(fmt::format("ListObjectsV2: listado de más de {} keys", MAX_KEYS)));
    if (bytes > MAX_BYTES) return acabar(fallo(fmt::format("ListObjectsV2: listado de más de {} bytes", MAX_BYTES)));
    auto siguiente = xml_valores(texto, "NextContinuationToken");
    if (siguiente.empty()) return acabar(std::move(listado));
    if (paginas >= MAX_PAGINAS)
      return acabar(fallo(fmt::format("ListObjectsV2: listado de más de {} páginas", MAX_PAGINAS)));
    if (recibidos > MAX_RECIBIDOS)
      return acabar(fallo(fmt::format("ListObjectsV2: listado de más de {} bytes recibidos", MAX_RECIBIDOS)));
    if (siguiente.front().size() > MAX_TOKEN)
      return acabar(fallo(fmt::format("ListObjectsV2: token de continuación de más de {} bytes", MAX_TOKEN)));
    // A depot that hands out a token it gave before would page forever.
    if (!tokens.insert(std::hash<std::string>{}(siguiente.front())).second)
      return acabar(fallo("ListObjectsV2: token de continuación repetido"));
    pagina(yo, std::move(siguiente.front()));
  }
};

// The name checks (huellas_remotas): HUELLAS_EN_VUELO HEADs at a time, in the names' order, each
// answer in its name's place; once PLAZO_HUELLAS has passed, those in flight are cancelled and the
// names left get none.
struct Revision {
  const Origen* origen = nullptr;
  std::vector<std::string> nombres;
  std::function<void(std::vector<std::optional<Huella>>)> fin;
  std::vector<std::optional<Huella>> huellas{};
  std::vector<Bucle::Id> en_curso{};  // by name; 0 once answered or not yet asked
  std::size_t siguiente = 0;
  std::size_t en_vuelo = 0;
  Bucle::Id reloj = 0;
  bool acabado = false;

  void empezar(const std::shared_ptr<Revision>& yo) {
    huellas.resize(nombres.size());
    en_curso.assign(nombres.size(), 0);
    reloj = origen->bucle().despues(tope_escalado(PLAZO_HUELLAS), [yo] {
      yo->reloj = 0;
      yo->acabar();
      for (Bucle::Id id : std::exchange(yo->en_curso, {}))
        if (id) yo->origen->bucle().cancelar(id);
    });
    // Nothing to ask: the answer still comes from the loop, like every completion.
    if (nombres.empty()) {
      origen->bucle().despues(Bucle::Reloj::duration::zero(), [yo] { yo->acabar(); });
      return;
    }
    lanzar(yo);
  }

  void lanzar(const std::shared_ptr<Revision>& yo) {
    while (!acabado && en_vuelo < HUELLAS_EN_VUELO && siguiente < nombres.size()) {
      const std::size_t i = siguiente++;
      ++en_vuelo;
      const Bucle::Id id = origen->huella(nombres[i], [yo, i](std::optional<Huella> h) {
        if (yo->acabado) return;
        yo->en_curso[i] = 0;
        yo->huellas[i] = std::move(h);
        --yo->en_vuelo;
        yo->lanzar(yo);
      });
      en_curso[i] = id;
    }
    if (en_vuelo == 0 && siguiente == nombres.size()) acabar();
  }

  void acabar() {
    if (acabado) return;
    acabado = true;
    if (reloj) origen->bucle().cancelar(std::exchange(reloj, 0));
    fin(std::move(huellas));
  }
};
}  // namespace

std::vector<std::string> xml_valores(std::string_view texto, std::string_view etiqueta) {
  std::string abre = fmt::format("<{}>", etiqueta), cierra = fmt::format("</{}>", etiqueta);
  std::vector<std::string> valores;
  size_t desde = 0;
  while (true) {
    size_t a = texto.find(abre, desde);
    if (a == std::string_view::npos) break;
    size_t ini = a + abre.size();
    size_t c = texto.find(cierra, ini);
    if (c == std::string_view::npos) break;
    valores.push_back(decodificar_xml(texto.substr(ini, c - ini)));
    desde = c + cierra.size();
  }
  return valores;
}

bool incluir_en_listado(std::string_view key) {
  if (!key_segura(key) || key.ends_with('/')) return false;
  // No file name holds a NUL: the system would cut the path there ("..\0x" becomes "..").
  if (key.find('\0') != std::string_view::npos) return false;
  const std::string menor = minusculas_ascii(key);
  const std::string_view m = menor;
  if (m.starts_with("blocks/") || m.starts_with("screenshot/") || m.starts_with("temp/") || m.ends_with(".pk2"))
    return false;
  // The engine's own files are never the depot's: the marker, the language file, and part files
  // (the temporary name of a download, or of the marker while it is replaced).
  if (m == ".mf_install.json" || m == ".mf_install.json.part" || m == "idioma.json" || m.ends_with(".part"))
    return false;
  return key != MANIFEST && key != "MarlAndFlint.exe";
}

void filtrar_listado(std::vector<std::string>& keys) {
  std::erase_if(keys, [](const std::string& k) { return !incluir_en_listado(k); });
}

void Origen::listar(std::function<bool(std::string_view)> quedarse,
                    std::function<void(Resultado<KeysListadas>)> fin) const {
  auto l = std::make_shared<Paginado>(
      Paginado{.bucle = bucle_.get(), .base = base_, .quedarse = std::move(quedarse), .fin = std::move(fin)});
  l->empezar(l);
}

void Origen::listar(std::function<void(Resultado<std::vector<std::string>>)> fin) const {
  listar(nullptr, [fin = std::move(fin)](Resultado<KeysListadas> r) {
    if (!r) return fin(std::unexpected(std::move(r.error())));
    fin(std::move(r->keys));
  });
}

Resultado<std::vector<std::string>> Origen::listar() const {
  return esperar<std::vector<std::string>>(*bucle_, [&](auto fin) { listar(std::move(fin)); });
}

void nombres_a_revisar(const Origen& origen, std::function<void(std::vector<std::string>)> fin) {
  // Filtered as the pages arrive: the blocks, most of a big depot, are never kept.
  origen.listar(incluir_en_listado, [fin = std::move(fin)](Resultado<KeysListadas> r) {
    std::vector<std::string> nombres;
    if (!r || r->listadas == 0) {
      // The failure is dropped: every name of the fixed list is then checked one by one.
      for (auto n : binarios_conocidos()) nombres.emplace_back(n);
    } else {
      nombres = std::move(r->keys);
    }
    for (std::string_view siempre : {LANZADOR, PROGRAMA_SESION})
      if (std::find(nombres.begin(), nombres.end(), siempre) == nombres.end()) nombres.emplace_back(siempre);
    fin(std::move(nombres));
  });
}

std::vector<std::string> nombres_a_revisar(const Origen& origen) {
  std::optional<std::vector<std::string>> r;
  nombres_a_revisar(origen, [&r](std::vector<std::string> n) { r.emplace(std::move(n)); });
  origen.bucle().correr([&r] { return r.has_value(); });
  return r ? std::move(*r) : std::vector<std::string>{};
}

void huellas_remotas(const Origen& origen, std::vector<std::string> nombres,
                     std::function<void(std::vector<std::optional<Huella>>)> fin) {
  auto r =
      std::make_shared<Revision>(Revision{.origen = &origen, .nombres = std::move(nombres), .fin = std::move(fin)});
  r->empezar(r);
}

std::vector<std::optional<Huella>> huellas_remotas(const Origen& origen, std::vector<std::string> nombres) {
  const std::size_t n = nombres.size();
  std::optional<std::vector<std::optional<Huella>>> r;
  huellas_remotas(origen, std::move(nombres), [&r](std::vector<std::optional<Huella>> h) { r.emplace(std::move(h)); });
  origen.bucle().correr([&r] { return r.has_value(); });
  // A loop stopped meanwhile (a newer query took over): nothing was checked.
  return r ? std::move(*r) : std::vector<std::optional<Huella>>(n);
}

}  // namespace mf
