// The install flow: binaries, blocks with the ticker, installed copy, cleanup, marker, "done".
#include <fmt/format.h>

#include <functional>
#include <optional>

#include "mf/core/escritura.hpp"
#include "mf/engine/costuras.hpp"
#include "mf/engine/disco/bloques.hpp"
#include "mf/engine/disco/carpeta.hpp"
#include "mf/engine/disco/cerrojo.hpp"
#include "mf/engine/disco/marcador.hpp"
#include "mf/engine/flujos/descarga_bloques.hpp"
#include "mf/engine/flujos/instalador.hpp"
#include "mf/engine/flujos/medidor.hpp"
#include "mf/engine/manifest/manifest.hpp"

namespace mf {
namespace fs = std::filesystem;

namespace {

class SinNotificar : public Notificador {
 public:
  void avance(const Progreso&) override {}
  void aviso(const std::string&) override {}
};

std::string unir(const std::vector<std::string>& textos) {
  std::string r;
  for (const auto& t : textos) {
    if (!r.empty()) r += " · ";
    r += t;
  }
  return r;
}

Fallo binarios_fallidos(const std::vector<std::string>& fallidos) {
  return Fallo(fmt::format("no se pudieron actualizar {} binario(s) — {}", fallidos.size(), unir(fallidos)));
}

// Removes the files of these blocks; false when one is there still.
bool quitar_bloques(const fs::path& carpeta, const std::vector<std::uint32_t>& seqs) {
  const fs::path bloques = carpeta_bloques(carpeta);
  bool todos = true;
  for (std::uint32_t seq : seqs) {
    std::error_code ec;
    fs::remove(bloques / nombre_bloque(seq), ec);
    todos = todos && !ec;
  }
  return todos;
}

void paso(std::string_view nombre) {
  if (const auto& f = costuras().antes_del_paso) f(nombre);
}

// The copy's file, written whole by `escribir`. A bare system error would not say which file
// failed: it comes after every block has been fetched.
Resultado<void> guardar_copia(const fs::path& carpeta, const std::function<Resultado<void>(int fd)>& escribir) {
  const fs::path bloques = carpeta_bloques(carpeta);
  const fs::path copia = bloques / MANIFEST;
  auto en_copia = [&copia](Fallo f) {
    return std::unexpected(
        std::move(f).contexto(fmt::format("guardar la copia instalada del manifest en {}", copia.string())));
  };
  std::error_code ec;
  fs::create_directories(bloques, ec);
  if (ec) return en_copia(Fallo::del_sistema(ec.value()));
  // Through a flushed temporary file: a cut-short copy would make the next run fetch every block.
  if (auto r = reemplazar_archivo(copia, ruta_part(copia), escribir); !r) return en_copia(std::move(r.error()));
  return {};
}

}  // namespace

Resultado<void> guardar_manifest_instalado(const fs::path& carpeta, std::string_view bytes) {
  return guardar_copia(carpeta, [bytes](int fd) { return escribir_todo(fd, bytes); });
}

Resultado<void> guardar_manifest_instalado(const fs::path& carpeta, const CopiaManifest& copia) {
  return guardar_copia(carpeta, [&copia](int fd) { return copia.volcar(fd); });
}

Resultado<void> guardar_manifest_instalado(const Origen& origen, const fs::path& carpeta) {
  auto bytes = origen.bajar(KEY_MANIFEST);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return guardar_manifest_instalado(carpeta, *bytes);
}

Resultado<void> Instalador::instalar(const Plan& plan, std::shared_ptr<Notificador> notificador) const {
  if (!notificador) notificador = std::make_shared<SinNotificar>();

  // 1. The block folder, with the install folder itself.
  std::error_code ec;
  fs::create_directories(carpeta_bloques(carpeta_), ec);
  if (ec) {
    Fallo f = Fallo::del_sistema(ec.value());
    // The install folder is there: the block folder is what failed (a file of its name, say).
    std::error_code ec_carpeta;
    if (fs::is_directory(carpeta_, ec_carpeta))
      f = std::move(f).contexto(fmt::format("crear la carpeta {}", carpeta_bloques(carpeta_).string()));
    return std::unexpected(std::move(f).contexto("crear la carpeta de instalación"));
  }
  // One run per folder: another process's run would race this one over the same part files.
  auto cerrojo = CerrojoCarpeta::tomar(carpeta_);
  if (!cerrojo) return std::unexpected(std::move(cerrojo.error()));

  // 2. Run state.
  const std::uint64_t total = plan.total_a_bajar();
  auto contador = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto parar = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::pair<std::string, Huella>> actualizados;
  std::vector<std::string> fallidos;

  // 3. Binaries, one at a time (their part names can coincide: render9.dll and render9.exe). Once
  // one has had no answer on any of its attempts the depot is taken as gone, as in the block
  // phase: the others are not tried, each failed with that reason.
  bool sin_depot = false;
  for (const auto& b : plan.binarios) {
    if (sin_depot) {
      const std::string texto = "sin intentar: el repo no responde";
      notificador->aviso(fmt::format("no se pudo actualizar {}: {}", b.nombre, texto));
      fallidos.push_back(fmt::format("{}: {}", b.nombre, texto));
      continue;
    }
    notificador->avance(
        {.archivo = b.nombre, .bajado = contador->load(), .total = total, .mbps = 0, .fase = Fase::binaries});
    // The marker will record the size the depot reported, so the file written must have it: a
    // depot that reported one size and sent another would otherwise be fetched again every run.
    // A reported size of 0 counts as unknown, as in the change test.
    auto r = origen_.bajar_a_archivo({.key = b.nombre,
                                      .carpeta = carpeta_,
                                      .destino = carpeta_ / b.nombre,
                                      .digest = b.pin,
                                      .tam = b.tam != 0 ? std::optional(b.tam) : std::nullopt},
                                     *contador);
    if (!r && r.error().del_disco()) {
      // The disk is full or read-only: every later file would fail the same way. A folder the user
      // may not write fails only the files in it, warned of as any other failure.
      return std::unexpected(std::move(r.error()).contexto(fmt::format("no se pudo actualizar {}", b.nombre)));
    }
    if (!r) {
      sin_depot = r.error().sin_respuesta();
      const std::string texto = r.error().completo();
      notificador->aviso(fmt::format("no se pudo actualizar {}: {}", b.nombre, texto));
      fallidos.push_back(fmt::format("{}: {}", b.nombre, texto));
      continue;
    }
    actualizados.emplace_back(b.nombre, Huella{b.tam, b.etag});
  }
  // Nor are the blocks: with them not fetched nothing may be recorded, so the run ends here.
  if (sin_depot && !plan.bloques.empty()) return std::unexpected(binarios_fallidos(fallidos));

  // 4-6. Blocks, four at a time, while the ticker reports; the ticker has ended before the flow
  // reports again, so "done" is always the last report.
  ResultadosBloques resultados;
  {
    // A ticker the system refuses a thread is done without: the blocks still come, unreported.
    auto medidor = lanzar_medidor(total, contador, parar, notificador);
    resultados = bajar_bloques(origen_, carpeta_, plan.bloques, *contador);
    if (medidor) medidor->parar();
  }

  // 7. The block that ended first decides.
  for (auto& r : resultados) {
    if (!r) return std::unexpected(std::move(r.error()));
  }

  paso("copia");
  // 8. The installed copy: the bytes this plan was made from, so that it describes exactly the
  // blocks on disk even when the depot has published a newer manifest meanwhile. Blocks the cap
  // left out go first: the copy would claim their stale files, and the next run would never fetch
  // them. If one cannot go, the earlier copy stays, as after a failed block.
  if (quitar_bloques(carpeta_, plan.bloques_dejados)) {
    auto r = plan.copia_manifest ? guardar_manifest_instalado(carpeta_, plan.copia_manifest)
                                 : guardar_manifest_instalado(origen_, carpeta_);
    if (!r) return r;
  }

  paso("limpieza");
  // 9. Block files the plan's manifest no longer names, and leftover part files.
  limpiar_bloques(carpeta_, plan.manifest);

  paso("marcador");
  // 10. Marker: the new version and the binaries this run fetched; every other entry stays as read.
  Marcador marcador = leer_marcador(carpeta_).value_or(Marcador{});
  marcador.version = plan.version;
  for (auto& [nombre, huella] : actualizados) marcador.anotar(std::move(nombre), std::move(huella));
  if (auto r = escribir_marcador(marcador, carpeta_); !r) return r;

  // 11. Done.
  paso("hecho");
  notificador->avance({.archivo = "", .bajado = total, .total = total, .mbps = 0, .fase = Fase::done});

  // 12. Result. A run that only completed an earlier run's record fetched nothing: as when there
  // is nothing at all to do, the files the depot lacks are no failure of it (the install command
  // has warned of the launcher already).
  const bool solo_registro = plan.binarios.empty() && plan.bloques.empty();
  if (const auto faltan = plan.imprescindibles_no_publicados(); !faltan.empty() && !solo_registro) {
    return fallo(fmt::format(
        "el servidor de descargas no esta publicando {} fichero(s) que hacen falta para                  jugar: {}. No "
        "se arregla reintentando — hay que publicarlos.",
        faltan.size(), unir(faltan)));
  }
  if (!fallidos.empty()) return std::unexpected(binarios_fallidos(fallidos));
  return {};
}

}  // namespace mf
