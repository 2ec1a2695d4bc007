#pragma once
// The disk side of one origin's downloads: its worker threads, buffers and grouped flush.

#include <atomic>
#include <cstddef>

#include "mf/engine/disco/flush_en_grupo.hpp"
#include "mf/engine/disco/taller.hpp"

namespace mf {

// The disk work of one origin's downloads to file: the writers (hashing and writing as the body
// arrives) and the closing stage (flush, digest check, move), which runs off the request's slot.
struct TalleresDescarga {
  static constexpr std::size_t ESCRITORES = 4;
  // Files in the closing stage at once, at most. Enough to cover a flush's wait with small blocks
  // too: a flush of a busy disk may take a good fraction of a second, and the transfers go on
  // meanwhile only while the stage has room.
  static constexpr std::size_t CIERRES = 512;
  static constexpr std::size_t HILOS_CIERRE = 16;  // closing threads, for files flushed one by one
  // Small bodies received whole and not yet written whose request slot has gone back, at most.
  // Each one waiting holds its buffer and lets another request start: with their one thread
  // behind, 8 of them raised an install's peak memory by some 1.5 MiB, 6 cost no speed.
  static constexpr std::size_t ADELANTADOS = 6;

  TalleresDescarga() = default;
  // Every thread is joined and its work dropped before any member goes: the work holds writers,
  // which give their buffers back to `bufers` when they go.
  ~TalleresDescarga();
  TalleresDescarga(const TalleresDescarga&) = delete;
  TalleresDescarga& operator=(const TalleresDescarga&) = delete;

  std::atomic<std::size_t> adelantados{0};
  ReservaBufers bufers;
  Taller escritura{ESCRITORES};
  // Bodies that come whole in one buffer go one after another to one thread: with small files the
  // work is mostly creating files in one folder, which threads side by side only wait for. Once
  // ENTEROS_EN_ESPERA wait for it, the writers take them too (larger bodies, a fast disk).
  Taller enteros{1};
  static constexpr std::size_t ENTEROS_EN_ESPERA = 4;
  Taller cerradores{HILOS_CIERRE};
  FlushEnGrupo flush;
};

}  // namespace mf
