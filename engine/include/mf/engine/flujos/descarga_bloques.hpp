#pragma once
// The parallel block download of an install run: each block into its file of the block folder,
// checked against its digest, at most four transfers at once.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "mf/core/fallo.hpp"
#include "mf/engine/deposito/cupos.hpp"
#include "mf/engine/deposito/origen.hpp"
#include "mf/engine/deposito/parada.hpp"
#include "mf/engine/manifest/manifest.hpp"

namespace mf {

inline constexpr std::size_t BLOQUES_EN_VUELO = 4;

// One block: key "blocks/{nombre_bloque}", target in the block folder, its manifest digest always
// checked, and its manifest size too: a body of any other length fails the attempt, as soon as it
// passes that size. A final failure carries the context "bloque {seq}". With `cupos`, it starts holding one
// of those request slots; with `parada`, it ends when that stop is given (see Origen::bajar_a_archivo).
void bajar_bloque(const Origen& origen, const std::filesystem::path& carpeta, const BlockRef& bloque,
                  std::atomic<std::uint64_t>& contador, std::function<void(Resultado<void>)> fin,
                  Cupos* cupos = nullptr, Parada* parada = nullptr);
Resultado<void> bajar_bloque(const Origen& origen, const std::filesystem::path& carpeta, const BlockRef& bloque,
                             std::atomic<std::uint64_t>& contador);

// Every block of the list, started in list order with at most four requests in flight (a block
// whose body is written frees its slot while its file is flushed and moved); one result per block
// in the order the downloads ended. A failed block stops nothing, except one that no attempt can
// cure (a full or read-only disk) or one whose attempts all went unanswered (the depot is gone:
// every attempt failed in transport, before its head or after it: refused, reset, unresolved,
// silent, stalled or too slow). Then no further block starts, the blocks in flight end at once
// ("{key}: detenida", after that block's result) and the results hold those that had started. A
// depot that answers, even only with error statuses or wrong bodies, has every block tried. The origin, the
// list (not copied: a plan's list can hold millions of blocks) and the counter must outlive the
// operation.
using ResultadosBloques = std::vector<Resultado<void>>;
void bajar_bloques(const Origen& origen, std::filesystem::path carpeta, std::span<const BlockRef> bloques,
                   std::atomic<std::uint64_t>& contador, std::function<void(ResultadosBloques)> fin);
ResultadosBloques bajar_bloques(const Origen& origen, const std::filesystem::path& carpeta,
                                const std::vector<BlockRef>& bloques, std::atomic<std::uint64_t>& contador);

}  // namespace mf
