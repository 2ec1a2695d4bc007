/*
 * Generates a reproducible release from a set of options and writes it to a folder as numbered
 * block files, loose files and a manifest. publicar drives the work: it validates, plans the
 * blocks with bloques_de, maps the data files over the resulting byte stream with tramos, then
 * fills, hashes and writes one block at a time through a single buffer. Azar supplies the filler
 * bytes, seeded from seed, sequence number and generation for blocks and from the name for loose
 * files, so equal options give equal bytes. Failures travel back as Resultado values, and the
 * first one ends the run.
 */
#include "muestra.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <set>
#include <span>
#include <system_error>

#include "mf/core/escritura.hpp"
#include "mf/core/json_escritor.hpp"
#include "mf/crypt/blake3.hpp"
#include "mf/crypt/cifrado.hpp"
#include "mf/crypt/clave_manifest.hpp"

namespace mf::publicar {
namespace {

namespace fs = std::filesystem;

// xoshiro256** seeded through splitmix64: fast enough to fill gigabytes, and fixed forever, since
// the published bytes (and so the pinned digests) depend on it.
class Azar {
 public:
  // splitmix advances the local seed on each call, so the four words come from different counters.
  // Its mixing is one-to-one, so at most one word can be zero; an all-zero state would make the
  // generator return zeros forever.
  explicit Azar(std::uint64_t semilla) {
    for (auto& x : s_) x = splitmix(semilla);
  }
  std::uint64_t siguiente() {
    // The result and t both need s_[1] as it was before the xors below, and those xors feed one
    // another, so reordering any of these steps changes the published bytes.
    const std::uint64_t r = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return r;
  }
  void llenar(std::span<std::uint8_t> destino) {
    std::size_t i = 0;
    for (; i + 8 <= destino.size(); i += 8) {
      const std::uint64_t v = siguiente();
      std::memcpy(destino.data() + i, &v, 8);
    }
    // A tail of 1 to 7 bytes uses up a whole draw: 10 bytes take two draws, 8 + 2. Filling a range
    // in two calls can therefore give other bytes than filling it in one.
    if (i < destino.size()) {
      const std::uint64_t v = siguiente();
      std::memcpy(destino.data() + i, &v, destino.size() - i);
    }
  }

 private:
  // k must stay within 1 to 63, since a shift by 64 is undefined; the callers pass 7 and 45.
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  static std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  std::array<std::uint64_t, 4> s_;
};

// 64-bit FNV-1a, used to turn a file name into a seed. Its result is fixed by the algorithm,
// unlike std::hash, which may differ between standard libraries. The unsigned char keeps bytes
// above 127 from being sign-extended.
std::uint64_t fnv1a(std::string_view texto) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char c : texto) h = (h ^ c) * 0x100000001b3u;
  return h;
}

// --- Loose game files ---

struct Suelto {
  std::string_view nombre;
  std::size_t tam;  // stand-in size; 0 for the text files written out below
};

// Publishing order: the fixed game-file list, then the launcher and the session program.
constexpr Suelto kSueltos[] = {
    {"PakVault.dll", 48 * 1024},    {"mfrt.dll", 24 * 1024},           {"render9.dll", 40 * 1024},
    {"corevid.dll", 16 * 1024},     {"Marl & Flint.exe", 64 * 1024},   {"MarlAndFlint.ico", 4286},
    {"clientcfg.dat", 0},           {"setting/ChatMuteList.dat", 256}, {"setting/QuickSlotExt.dat", 1024},
    {"setting/OptionSet.dat", 512}, {"setting/winplace.dat", 44},      {"hub.exe", 0},
    {"mf-session.exe", 32 * 1024},
};

// nombre must match an entry of kSueltos exactly, because lineas_pines uses the lookup result
// directly.
struct Pin {
  std::string_view ajuste;  // suffix of the build setting MF_PIN_...
  std::string_view nombre;
};
constexpr Pin kPines[] = {{"PAKVAULT", "PakVault.dll"},
                          {"MFRT", "mfrt.dll"},
                          {"RENDER9", "render9.dll"},
                          {"HUB", "hub.exe"},
                          {"SESSION", "mf-session.exe"}};

// The launcher stand-in: a script that notes the folder it was started in, in that folder.
constexpr std::string_view kHub =
    "#!/bin/sh\n"
    "# Launcher stand-in of the Marl & Flint sample release: notes the folder it was started in.\n"
    "pwd >> hub-lanzado.txt\n";

std::string clientcfg(std::uint64_t version) {
  std::string s = "[cliente]\nservidor=127.0.0.1\npuerto=15779\nregion=es\n";
  // The update's one changed non-pinned file.
  if (version >= 2) s += "canal=actualizado\n";
  return s;
}

// A binary stand-in: a header naming it, then bytes fixed by its name alone (neither the version
// nor the seed), so that the pinned ones keep their digests.
std::string binario(std::string_view nombre, std::size_t tam) {
  std::string s = fmt::format("MF-SAMPLE {}\n", nombre);
  // Clipping the header to tam keeps tam - cabecera from wrapping below zero. For
  // "setting/winplace.dat" the header takes 31 of the 44 bytes and 13 generated ones follow.
  const std::size_t cabecera = std::min(s.size(), tam);
  s.resize(tam);
  Azar azar(fnv1a(nombre));
  azar.llenar({reinterpret_cast<std::uint8_t*>(s.data()) + cabecera, tam - cabecera});
  return s;
}

// The two names handled here are the entries with size 0 in kSueltos; a new text file needs its
// own case, or binario would return an empty string for it.
std::string contenido_suelto(const Suelto& s, std::uint64_t version) {
  if (s.nombre == "hub.exe") return std::string(kHub);
  if (s.nombre == "clientcfg.dat") return clientcfg(version);
  return binario(s.nombre, s.tam);
}

// --- Blocks ---

struct Bloque {
  std::uint32_t seq;
  std::uint32_t tam;
  std::uint64_t generacion;  // the version whose content the block carries
};

// Version 1: seqs 0..n-1. Version 2: every fourth block (seq 3, 7, ...) new content, block 1
// gone, block n added.
std::vector<Bloque> bloques_de(const Opciones& o) {
  std::uint64_t n = o.bloques;
  std::uint64_t ultimo = o.tam_bloque;
  if (o.total) {
    // Rounds up, and the last block takes what remains. With 65536-byte blocks a total of 150000
    // gives n = 3 and ultimo = 150000 - 131072 = 18928; an exact multiple leaves a full last
    // block.
    n = (*o.total + o.tam_bloque - 1) / o.tam_bloque;
    ultimo = *o.total - (n - 1) * o.tam_bloque;
  }
  std::vector<Bloque> v;
  v.reserve(n + 1);
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto tam = static_cast<std::uint32_t>(i + 1 == n ? ultimo : o.tam_bloque);
    const bool cambia = o.version >= 2 && i % 4 == 3;
    // Sequence numbers are not closed up after the gap, so unchanged blocks keep their file names
    // across versions. With n = 24, version 2 holds 0, 2, 3 ... 24: again 24 blocks, six of them
    // with new content.
    if (o.version >= 2 && i == 1) continue;
    v.push_back({static_cast<std::uint32_t>(i), tam, cambia ? 2u : 1u});
  }
  // The added block is full-sized even when --total made block n-1 shorter, so a short block can
  // sit inside the version 2 stream.
  if (o.version >= 2) v.push_back({static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(o.tam_bloque), 2});
  return v;
}

void contenido_bloque(std::uint64_t semilla, const Bloque& b, std::span<std::uint8_t> destino) {
  // Multiplying by an odd constant gives each seq a different value, and the generation goes into
  // the top byte. A block still at generation 1 in version 2 gets the same seed, and so the same
  // bytes, as in version 1.
  Azar azar(semilla ^ (std::uint64_t{b.seq} * 0x9e3779b97f4a7c15u) ^ (b.generacion << 56));
  azar.llenar(destino);
}

// Pads to eight digits, so seq 7 becomes "00000007.mfb"; larger numbers simply widen the name.
std::string nombre_bloque(std::uint32_t seq) { return fmt::format("{:08}.mfb", seq); }

// Game data files laid out one after another over the block stream, as shares of it.
struct Dato {
  std::string_view path;
  std::uint64_t porcentaje;  // 0: the rest
};
// The entry with 0 must stay last: it takes everything from its offset to the end, which makes the
// sizes add up to the total.
constexpr Dato kDatos[] = {{"Data/Data.pk2", 40}, {"Data/Map.pk2", 25}, {"Data/Media.pk2", 20}, {"Data/Music.pk2", 0}};

struct Tramo {
  std::string_view path;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  crypt::Hasher hasher;
};

// Shares are rounded down and the last file absorbs the difference. A total of 250 gives sizes
// 100, 62, 50 and 38 at offsets 0, 100, 162 and 212.
std::vector<Tramo> tramos(std::uint64_t total) {
  std::vector<Tramo> v;
  std::uint64_t offset = 0;
  for (const Dato& d : kDatos) {
    // total * p / 100 without overflow for any total.
    const std::uint64_t size =
        d.porcentaje ? total / 100 * d.porcentaje + total % 100 * d.porcentaje / 100 : total - offset;
    v.push_back({d.path, offset, size, {}});
    offset += size;
  }
  return v;
}

Resultado<void> escribir(const fs::path& ruta, std::string_view bytes) {
  return con_contexto(escribir_archivo(ruta, bytes), fmt::format("escribir {}", ruta.string()));
}

// Removes block and part files of an earlier publication that this one does not name.
Resultado<void> quitar_sobrantes(const fs::path& carpeta_bloques, const std::vector<Bloque>& bloques) {
  std::set<std::string> nombres;
  for (const Bloque& b : bloques) nombres.insert(nombre_bloque(b.seq));
  std::error_code ec;
  // Paths are collected first and deleted afterwards, because it is unspecified whether a
  // directory iterator notices entries removed while it runs.
  std::vector<fs::path> sobran;
  for (const auto& e : fs::directory_iterator(carpeta_bloques, ec)) {
    const std::string n = e.path().filename().string();
    if ((n.ends_with(".mfb") && !nombres.contains(n)) || n.ends_with(".part")) sobran.push_back(e.path());
  }
  if (ec) return std::unexpected(Fallo::del_sistema(ec.value()).contexto("listar " + carpeta_bloques.string()));
  for (const auto& p : sobran) {
    // remove returns false without an error when the file is already gone, which counts as success
    // here.
    if (!fs::remove(p, ec) && ec)
      return std::unexpected(Fallo::del_sistema(ec.value()).contexto("borrar " + p.string()));
  }
  return {};
}

Resultado<void> crear_carpeta(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return std::unexpected(Fallo::del_sistema(ec.value()).contexto("crear " + p.string()));
  return {};
}

}  // namespace

Resultado<void> validar(const Opciones& o) {
  constexpr std::uint64_t kMaxTam = std::numeric_limits<std::uint32_t>::max();
  if (o.version != 1 && o.version != 2)
    return fallo(fmt::format("--version {}: solo hay las versiones 1 y 2", o.version));
  if (o.tam_bloque == 0 || o.tam_bloque > kMaxTam)
    return fallo(fmt::format("--tam-bloque {}: debe estar entre 1 y {} bytes", o.tam_bloque, kMaxTam));
  // The division relies on the zero check of tam_bloque above. It is the same rounding as in
  // bloques_de, so the limits below apply to the real block count.
  const std::uint64_t n = o.total ? (*o.total + o.tam_bloque - 1) / o.tam_bloque : o.bloques;
  // Tested before n == 0, which a zero total also causes, so that the message names the right
  // option.
  if (o.total && *o.total == 0) return fallo("--total 0: la publicación necesita al menos un byte");
  if (n == 0) return fallo("--bloques 0: la publicación necesita al menos un bloque");
  // Seqs are 32-bit and version 2 adds one after the last.
  if (n > kMaxTam) return fallo(fmt::format("demasiados bloques: {} (como mucho {})", n, kMaxTam));
  // The first block that version 2 changes is seq 3, which exists only from four blocks on.
  if (o.version == 2 && n < 4) return fallo(fmt::format("la versión 2 necesita al menos 4 bloques, no {}", n));
  return {};
}

std::vector<ArchivoSuelto> archivos_sueltos(std::uint64_t version) {
  std::vector<ArchivoSuelto> v;
  for (const Suelto& s : kSueltos)
    v.push_back({std::string(s.nombre), contenido_suelto(s, version), s.nombre == "hub.exe"});
  return v;
}

std::string lineas_pines() {
  std::string s =
      "# Pinned BLAKE3 digests of the sample release, as `mf-publicar --pines` prints them.\n"
      "# Regenerate with that command; a test keeps this file equal to its output.\n";
  // Either version would give the same digests, since the contents of the pinned files do not
  // depend on it.
  const auto sueltos = archivos_sueltos(1);
  for (const Pin& p : kPines) {
    auto it = std::ranges::find(sueltos, p.nombre, &ArchivoSuelto::nombre);
    s += fmt::format("set(MF_PIN_{} \"{}\" CACHE STRING \"Pinned BLAKE3 digest of {}\")\n", p.ajuste,
                     crypt::hash_hex(it->contenido), p.nombre);
  }
  return s;
}

Resultado<Resumen> publicar(const Opciones& o, const fs::path& carpeta) {
  if (auto r = validar(o); !r) return std::unexpected(r.error());
  const fs::path carpeta_bloques = carpeta / "blocks";
  if (auto r = crear_carpeta(carpeta_bloques); !r) return std::unexpected(r.error());

  const auto bloques = bloques_de(o);
  std::uint64_t total = 0;
  // Summed from the planned blocks because version 2 drops one and adds one, so the total can
  // differ from o.total.
  for (const Bloque& b : bloques) total += b.tam;
  auto datos = tramos(total);

  // Blocks first, then the loose files, the manifest last: a reader that sees the manifest finds
  // everything it names.
  std::vector<std::string> hashes;
  hashes.reserve(bloques.size());
  std::vector<std::uint8_t> buf;
  // Offset in the stream of blocks actually published; a dropped seq leaves no hole in it.
  std::uint64_t posicion = 0;
  for (const Bloque& b : bloques) {
    buf.resize(b.tam);
    contenido_bloque(o.semilla, b, buf);
    hashes.push_back(crypt::hash_hex(std::span<const std::uint8_t>(buf)));
    for (Tramo& t : datos) {
      // Hashes the part of this block that falls in each data file, so no file has to be
      // assembled. With the default options Data/Data.pk2 ends at 629145 and block 9 starts at
      // 589824: its first 39321 bytes go to that file and the other 26215 to Data/Map.pk2.
      const std::uint64_t desde = std::max(t.offset, posicion);
      const std::uint64_t hasta = std::min(t.offset + t.size, posicion + b.tam);
      if (desde < hasta)
        t.hasher.actualizar(std::span<const std::uint8_t>(buf).subspan(desde - posicion, hasta - desde));
    }
    posicion += b.tam;
    if (auto r =
            escribir(carpeta_bloques / nombre_bloque(b.seq), {reinterpret_cast<const char*>(buf.data()), buf.size()});
        !r)
      return std::unexpected(r.error());
  }

  const auto sueltos = archivos_sueltos(o.version);
  for (const ArchivoSuelto& s : sueltos) {
    const fs::path ruta = carpeta / s.nombre;
    // Names such as "setting/OptionSet.dat" need their subfolder first; for an existing folder
    // this does nothing.
    if (auto r = crear_carpeta(ruta.parent_path()); !r) return std::unexpected(r.error());
    if (auto r = escribir(ruta, s.contenido); !r) return std::unexpected(r.error());
    if (s.ejecutable) {
      std::error_code ec;
      fs::permissions(ruta, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add, ec);
      if (ec) return std::unexpected(Fallo::del_sistema(ec.value()).contexto("hacer ejecutable " + ruta.string()));
    }
  }

  json::Escritor w(json::Escritor::Forma::bonita);
  w.abrir_objeto();
  w.clave("version").u64(o.version);
  w.clave("block_size").u64(o.tam_bloque);
  w.clave("total_size").u64(total);
  w.clave("files").abrir_arreglo();
  for (const Tramo& t : datos) {
    w.abrir_objeto().clave("path").cadena(t.path).clave("offset").u64(t.offset).clave("size").u64(t.size);
    w.clave("hash").cadena(t.hasher.hex()).cerrar_objeto();
  }
  w.cerrar_arreglo();
  w.clave("blocks").abrir_arreglo();
  // hashes was filled in the order of bloques, so one index serves both.
  for (std::size_t i = 0; i < bloques.size(); ++i) {
    w.abrir_objeto().clave("seq").u64(bloques[i].seq).clave("size").u64(bloques[i].tam);
    w.clave("hash").cadena(hashes[i]).cerrar_objeto();
  }
  w.cerrar_arreglo().cerrar_objeto();
  std::string manifest = std::move(w).texto();
  // Enciphers in place from keystream position 0, so index.mf is as long as the JSON text.
  if (!o.plano) crypt::apply_keystream(crypt::kClaveManifest, 0, std::span<char>(manifest));
  if (auto r = escribir(carpeta_bloques / "index.mf", manifest); !r) return std::unexpected(r.error());

  // Runs after the new index.mf is written, so blocks that only the previous manifest names are
  // not deleted while it is still in place.
  if (auto r = quitar_sobrantes(carpeta_bloques, bloques); !r) return std::unexpected(r.error());
  return Resumen{bloques.size(), total, sueltos.size()};
}

}  // namespace mf::publicar
