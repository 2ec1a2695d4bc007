#include "mf/engine/deposito/listado.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "mf/core/texto.hpp"
#include "mf/core/unicode.hpp"
#include "mf/engine/costuras.hpp"
#include "mf/engine/flujos/binarios.hpp"

namespace mf {

namespace {

// A page that delivers no byte for this long fails the listing (and the query falls back to the
// fixed list) instead of holding it forever.
constexpr std::chrono::seconds SIN_DATOS_PAGINA{60};
// Nor one that only trickles: less than this many bytes a second over that time fails it too.
constexpr std::size_t MIN_RITMO_PAGINA = 1024;
// A page is held whole in memory, one at a time; a thousand keys fit many times over.
constexpr std::size_t MAX_PAGINA = std::size_t{64} << 20;
// Bounds on the whole listing, far above any real depot: a depot that pages without end, with
// fresh tokens each time, fails the listing in bounded time and memory instead of holding the
// query. Only the keys kept count (a depot of a million blocks is a thousand pages of keys the
// query drops), so the pages are bounded each by itself, not together.
constexpr std::size_t MAX_PAGINAS = 1000;
constexpr std::size_t MAX_KEYS = 100'000;
constexpr std::size_t MAX_BYTES = std::size_t{64} << 20;  // of the keys kept
// A real token is a few hundred bytes; it travels in the next page's address.
constexpr std::size_t MAX_TOKEN = std::size_t{64} << 10;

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
  Bucle* bucle;
  std::string base;
  std::function<bool(std::string_view)> quedarse;  // none: every key is kept
  std::function<void(Resultado<KeysListadas>)> fin;
  KeysListadas listado;
  // A fingerprint of each token seen, not the token: memory stays small whatever their length. A
  // collision only makes the listing fail, and the query falls back to the fixed list.
  std::unordered_set<std::size_t> tokens;
  std::size_t paginas = 0;
  std::size_t bytes = 0;  // of the keys kept

  void pagina(std::shared_ptr<Paginado> yo, std::optional<std::string> token) {
    std::string url = base + "?list-type=2&max-keys=1000";
    if (token) url += "&continuation-token=" + codificar_key(*token);
    token.reset();
    // A client of its own for each page: nothing is shared with the origin's connections.
    auto cliente = Cliente::crear(std::nullopt);
    if (!cliente) {
      bucle->despues(Bucle::Reloj::duration::zero(),
                     [yo, f = std::move(cliente.error())] { yo->fin(std::unexpected(f)); });
      return;
    }
    Transferencia t;
    t.url = std::move(url);
    t.conexion_propia = true;
    t.sin_datos = plazo_escalado(SIN_DATOS_PAGINA);
    t.min_ritmo = MIN_RITMO_PAGINA;
    t.ventana_ritmo = plazo_escalado(SIN_DATOS_PAGINA);
    t.max_cuerpo = MAX_PAGINA;
    bucle->empezar(*cliente, std::move(t), [yo](Respuesta r) { yo->al_terminar(yo, std::move(r)); });
  }

  void al_terminar(const std::shared_ptr<Paginado>& yo, Respuesta r) {
    if (r.error && !r.cabecera_recibida) return fin(std::unexpected(std::move(*r.error)));
    if (r.estado < 200 || r.estado > 299)
      return fin(fallo(fmt::format("ListObjectsV2 HTTP {}", estado_http(r.estado))));
    if (r.error) return fin(std::unexpected(std::move(*r.error)));
    ++paginas;
    std::string texto = unicode::con_reemplazo(r.cuerpo);
    r.cuerpo = {};
    for (auto& k : xml_valores(texto, "Key")) {
      ++listado.listadas;
      if (quedarse && !quedarse(k)) continue;
      bytes += k.size();
      listado.keys.push_back(std::move(k));
    }
    if (listado.keys.size() > MAX_KEYS)
      return fin(fallo(fmt::format("ListObjectsV2: listado de más de {} keys", MAX_KEYS)));
    if (bytes > MAX_BYTES) return fin(fallo(fmt::format("ListObjectsV2: listado de más de {} bytes", MAX_BYTES)));
    auto siguiente = xml_valores(texto, "NextContinuationToken");
    if (siguiente.empty()) return fin(std::move(listado));
    if (paginas >= MAX_PAGINAS)
      return fin(fallo(fmt::format("ListObjectsV2: listado de más de {} páginas", MAX_PAGINAS)));
    if (siguiente.front().size() > MAX_TOKEN)
      return fin(fallo(fmt::format("ListObjectsV2: token de continuación de más de {} bytes", MAX_TOKEN)));
    // A depot that hands out a token it gave before would page forever.
    if (!tokens.insert(std::hash<std::string>{}(siguiente.front())).second)
      return fin(fallo("ListObjectsV2: token de continuación repetido"));
    pagina(yo, std::move(siguiente.front()));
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
  return key != "index.mf" && key != "MarlAndFlint.exe";
}

void filtrar_listado(std::vector<std::string>& keys) {
  std::erase_if(keys, [](const std::string& k) { return !incluir_en_listado(k); });
}

void Origen::listar(std::function<bool(std::string_view)> quedarse,
                    std::function<void(Resultado<KeysListadas>)> fin) const {
  auto l = std::make_shared<Paginado>(Paginado{bucle_.get(), base_, std::move(quedarse), std::move(fin), {}, {}, 0, 0});
  l->pagina(l, std::nullopt);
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

}  // namespace mf
