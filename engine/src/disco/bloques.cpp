#include "mf/engine/disco/bloques.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "mf/crypt/blake3.hpp"
#include "mf/engine/manifest/manifest.hpp"

namespace mf {
namespace fs = std::filesystem;

std::string nombre_bloque(std::uint32_t seq) { return fmt::format("{:08}.mfb", seq); }

fs::path carpeta_bloques(const fs::path& carpeta) { return carpeta / "blocks"; }

std::optional<Manifest> manifest_instalado(const fs::path& carpeta) {
  auto m = load_manifest(carpeta_bloques(carpeta));
  if (!m) return std::nullopt;
  return std::move(*m);
}

namespace {

// Compares installed blocks, one at a time, with the new manifest's blocks of the same seq.
class Comparacion : public ReceptorBloques {
 public:
  explicit Comparacion(const Manifest& nuevo) : nuevo_(nuevo) {
    por_seq_.reserve(nuevo.blocks.size());
    for (std::size_t i = 0; i < nuevo.blocks.size(); ++i)
      por_seq_.emplace_back(nuevo.blocks[i].seq, static_cast<std::uint32_t>(i));
    std::sort(por_seq_.begin(), por_seq_.end());
    empezar();
  }

  void empezar() override { igual_.assign(nuevo_.blocks.size(), false); }

  // A later installed block of the same seq replaces what an earlier one said.
  void bloque(BlockRef&& b) override {
    auto it = std::lower_bound(por_seq_.begin(), por_seq_.end(), std::pair<std::uint32_t, std::uint32_t>(b.seq, 0));
    for (; it != por_seq_.end() && it->first == b.seq; ++it)
      igual_[it->second] = nuevo_.blocks[it->second].hash == b.hash;
  }

  // Changed: its seq absent from the installed manifest, or its last block there of another hash.
  std::vector<bool> cambiados() const {
    std::vector<bool> r(igual_.size());
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = !igual_[i];
    return r;
  }

 private:
  const Manifest& nuevo_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> por_seq_;  // (seq, position), sorted
  std::vector<bool> igual_;  // per position: the last installed block of its seq had its hash
};

bool seqs_repetidos(const Manifest& m) {
  std::vector<std::uint32_t> seqs;
  seqs.reserve(m.blocks.size());
  for (const auto& b : m.blocks) seqs.push_back(b.seq);
  std::sort(seqs.begin(), seqs.end());
  return std::adjacent_find(seqs.begin(), seqs.end()) != seqs.end();
}

// The file of a block is missing, unexaminable or of another length than the block's size.
bool archivo_hace_falta(const fs::path& carpeta, const BlockRef& bloque) {
  const fs::path ruta = carpeta_bloques(carpeta) / nombre_bloque(bloque.seq);
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0) return true;
  return static_cast<std::uint64_t>(st.st_size) != std::uint64_t{bloque.size};
}

// The same for many blocks: the block folder is opened once and each file is asked for by its
// name within it, so that the system does not walk the whole path again for every block, and no
// path is built on the heap. A folder that cannot be opened so falls back to full paths.
class ArchivosDeBloques {
 public:
  explicit ArchivosDeBloques(const fs::path& carpeta)
      : carpeta_(carpeta), fd_(::open(carpeta_bloques(carpeta).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~ArchivosDeBloques() {
    if (fd_ >= 0) ::close(fd_);
  }
  ArchivosDeBloques(const ArchivosDeBloques&) = delete;
  ArchivosDeBloques& operator=(const ArchivosDeBloques&) = delete;

  bool hace_falta(const BlockRef& bloque) const {
    if (fd_ < 0) return archivo_hace_falta(carpeta_, bloque);
    std::array<char, 32> nombre{};
    fmt::format_to_n(nombre.data(), nombre.size() - 1, "{:08}.mfb", bloque.seq);
    struct stat st {};
    if (::fstatat(fd_, nombre.data(), &st, 0) != 0) return true;
    return static_cast<std::uint64_t>(st.st_size) != std::uint64_t{bloque.size};
  }

 private:
  const fs::path& carpeta_;
  int fd_;
};

std::vector<std::uint32_t> seqs_de(const Manifest& nuevo, const std::vector<bool>& marcados) {
  std::vector<std::uint32_t> seqs;
  for (std::size_t i = 0; i < nuevo.blocks.size(); ++i)
    if (marcados[i]) seqs.push_back(nuevo.blocks[i].seq);
  return seqs;
}

// MF_MAX_BLOCKS: an optional "+", then decimal digits, nothing else; none otherwise.
std::optional<std::uint64_t> max_bloques() {
  const char* v = std::getenv("MF_MAX_BLOCKS");
  if (v == nullptr) return std::nullopt;
  std::string_view s(v);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

using ConjuntoSeqs = std::unordered_set<std::uint32_t>;

std::vector<std::uint32_t> seqs_a_bajar(const std::vector<BlockRef>& bloques, const ConjuntoSeqs& cambiados,
                                        const fs::path& carpeta) {
  const ArchivosDeBloques archivos(carpeta);
  std::vector<std::uint32_t> seqs;
  for (const auto& b : bloques)
    if (cambiados.contains(b.seq) || archivos.hace_falta(b)) seqs.push_back(b.seq);
  return seqs;
}

// The content check: the file's length and BLAKE3 digest against the block's.
bool bloque_invalido(const fs::path& carpeta_bloques, const BlockRef& bloque) {
  const fs::path ruta = carpeta_bloques / nombre_bloque(bloque.seq);
  // A pipe or a device in a block's place cannot be examined (and reading it could wait forever).
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return true;
  }
  // Streamed in pieces: the digest is the same as over the whole file, the memory is not.
  crypt::Hasher hasher;
  std::array<std::uint8_t, 1 << 16> buf;
  std::uint64_t total = 0;
  bool error = false;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = true;
    if (n <= 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > bloque.size) break;
    hasher.actualizar(std::span(buf.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  if (error || total != bloque.size) return true;
  return !bloque.hash.coincide(hasher.digest());
}

std::vector<std::uint32_t> seqs_invalidos(const std::vector<BlockRef>& bloques, const fs::path& carpeta_bloques) {
  std::vector<std::uint32_t> seqs;
  for (const auto& b : bloques)
    if (bloque_invalido(carpeta_bloques, b)) seqs.push_back(b.seq);
  return seqs;
}

// The cap, when set, cuts the list; the seqs it left out go to `dejados`.
void recortar(std::vector<BlockRef>& bloques, std::vector<std::uint32_t>& dejados) {
  const auto n = max_bloques();
  if (!n || bloques.size() <= *n) return;
  for (std::size_t i = static_cast<std::size_t>(*n); i < bloques.size(); ++i) dejados.push_back(bloques[i].seq);
  bloques.resize(static_cast<std::size_t>(*n));
}

// The quick selection from the changed flags. Without repeated seqs each block is looked at on
// its own, by position: no set of seqs, and only the chosen positions are kept until the copies
// are made, once, at their final size.
std::vector<BlockRef> elegir(const fs::path& carpeta, const Manifest& nuevo, const std::vector<bool>& cambiado,
                             std::vector<std::uint32_t>& dejados) {
  if (seqs_repetidos(nuevo)) {
    const auto lista = seqs_de(nuevo, cambiado);
    const ConjuntoSeqs conjunto(lista.begin(), lista.end());
    auto bloques = bloques_por_seq(seqs_a_bajar(nuevo.blocks, conjunto, carpeta), nuevo);
    recortar(bloques, dejados);
    return bloques;
  }
  const auto tope = max_bloques();
  const ArchivosDeBloques archivos(carpeta);
  std::vector<std::uint32_t> posiciones;
  for (std::size_t i = 0; i < nuevo.blocks.size(); ++i) {
    if (!cambiado[i] && !archivos.hace_falta(nuevo.blocks[i])) continue;
    if (tope && posiciones.size() >= *tope) {
      dejados.push_back(nuevo.blocks[i].seq);
      continue;
    }
    posiciones.push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<BlockRef> bloques;
  bloques.reserve(posiciones.size());
  for (auto i : posiciones) bloques.push_back(nuevo.blocks[i]);
  return bloques;
}

}  // namespace

std::vector<bool> cambiados(const Manifest& nuevo, const Manifest* instalado) {
  Comparacion c(nuevo);
  if (instalado)
    for (BlockRef b : instalado->blocks) c.bloque(std::move(b));
  return c.cambiados();
}

std::vector<bool> cambiados_desde_instalado(const Manifest& nuevo, const fs::path& carpeta,
                                            const CopiaManifest* bytes_nuevo) {
  // The usual folder that is up to date holds as installed copy the very bytes the new manifest
  // was read from, which read as the same manifest: comparing the bytes spares reading them again.
  if (bytes_nuevo != nullptr && *bytes_nuevo) {
    if (auto igual = bytes_nuevo->igual_a(carpeta_bloques(carpeta) / MANIFEST); igual && *igual) {
      if (!seqs_repetidos(nuevo)) return std::vector<bool>(nuevo.blocks.size(), false);
      return cambiados(nuevo, &nuevo);
    }
  }
  Comparacion c(nuevo);
  if (!load_manifest(carpeta_bloques(carpeta), {.archivos = false, .bloques = &c})) c.empezar();
  return c.cambiados();
}

std::vector<std::uint32_t> blocks_to_fetch(const Manifest& nuevo, const Manifest* instalado) {
  return seqs_de(nuevo, cambiados(nuevo, instalado));
}

std::vector<BlockRef> bloques_por_seq(const std::vector<std::uint32_t>& seqs, const Manifest& nuevo) {
  // First block of each seq, looked up once: linear in the manifest and the list.
  std::unordered_map<std::uint32_t, const BlockRef*> primero;
  primero.reserve(nuevo.blocks.size());
  for (const auto& b : nuevo.blocks) primero.try_emplace(b.seq, &b);
  std::vector<BlockRef> resultado;
  resultado.reserve(seqs.size());
  for (std::uint32_t seq : seqs) {
    auto it = primero.find(seq);
    if (it == primero.end() || it->second == nullptr) continue;
    resultado.push_back(*it->second);
    it->second = nullptr;
  }
  return resultado;
}

std::vector<BlockRef> seleccionar_bloques(const fs::path& carpeta, const Manifest& nuevo, const Manifest* instalado,
                                          bool verificar, std::vector<std::uint32_t>* dejados) {
  std::vector<std::uint32_t> fuera;
  std::vector<BlockRef> bloques;
  if (!verificar) {
    bloques = elegir(carpeta, nuevo, cambiados(nuevo, instalado), fuera);
  } else {
    bloques = bloques_por_seq(seqs_invalidos(nuevo.blocks, carpeta_bloques(carpeta)), nuevo);
    recortar(bloques, fuera);
  }
  if (dejados != nullptr) *dejados = std::move(fuera);
  return bloques;
}

std::vector<BlockRef> seleccionar_bloques(const fs::path& carpeta, const Manifest& nuevo, bool verificar,
                                          const CopiaManifest* bytes_nuevo, std::vector<std::uint32_t>* dejados) {
  if (verificar) return seleccionar_bloques(carpeta, nuevo, nullptr, true, dejados);
  std::vector<std::uint32_t> fuera;
  auto bloques = elegir(carpeta, nuevo, cambiados_desde_instalado(nuevo, carpeta, bytes_nuevo), fuera);
  if (dejados != nullptr) *dejados = std::move(fuera);
  return bloques;
}

std::size_t limpiar_bloques(const fs::path& carpeta, const Manifest& manifest) {
  std::unordered_set<std::string> nombres;
  nombres.reserve(manifest.blocks.size());
  for (const auto& b : manifest.blocks) nombres.insert(nombre_bloque(b.seq));
  std::error_code ec;
  fs::directory_iterator it(carpeta_bloques(carpeta), ec);
  if (ec) return 0;
  std::size_t quitados = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string nombre = it->path().filename().string();
    const bool bloque = nombre.ends_with(".mfb");
    if ((bloque && !nombres.contains(nombre)) || (!bloque && nombre.ends_with(".part"))) {
      // unlink, not remove: a folder with such a name stays.
      if (::unlink(it->path().c_str()) == 0) ++quitados;
    }
  }
  return quitados;
}

}  // namespace mf
