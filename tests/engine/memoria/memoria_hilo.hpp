#pragma once
// The heap that one thread holds through operator new, counted while a measurement runs: a bound
// on an operation's memory that a test can assert exactly, whatever the machine's speed. Linking
// this replaces the program's global operator new and delete (plain malloc and free underneath).

#include <cstddef>

namespace mf::prueba {

// Counts what the calling thread allocates and frees from its construction to its destruction.
class MedidaMemoria {
 public:
  MedidaMemoria();
  ~MedidaMemoria();
  MedidaMemoria(const MedidaMemoria&) = delete;
  MedidaMemoria& operator=(const MedidaMemoria&) = delete;

  // The most bytes held at once above what the thread held at the start.
  std::size_t pico() const;
};

}  // namespace mf::prueba
