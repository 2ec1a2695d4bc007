#pragma once
// Slots for requests on the network, shared by the downloads of one set: a download holds one from
// the start of its request until its body is written (its retry waits included), not while its
// file is flushed and moved. Used from the loop's thread only.

#include <cstddef>
#include <functional>

#include "mf/engine/deposito/bucle.hpp"

namespace mf {

class Cupos {
 public:
  Cupos(Bucle& bucle, std::size_t n) : bucle_(bucle), libres_(n) {}
  Cupos(const Cupos&) = delete;
  Cupos& operator=(const Cupos&) = delete;

  // Takes a free slot for a new download; false when none is free or someone waits for one.
  bool tomar() {
    if (libres_ == 0 || esperando_ > 0) return false;
    --libres_;
    return true;
  }
  // Calls `f` from the loop once a slot is taken for it; those who wait go before new downloads.
  void pedir(std::function<void()> f) {
    ++esperando_;
    bucle_.al_cumplirse([this] { return libres_ > 0; },
                        [this, f = std::move(f)]() mutable {
                          --esperando_;
                          if (libres_ == 0) return pedir(std::move(f));  // taken by an earlier waiter
                          --libres_;
                          f();
                          // Slots given back while this one waited go to new downloads.
                          ofrecer();
                        });
  }
  // Gives a slot back; `al_liberar` runs when nobody waits for it.
  void soltar() {
    ++libres_;
    ofrecer();
  }

  // Offered whenever slots are free and nobody waits: it takes them with `tomar`.
  std::function<void()> al_liberar;

 private:
  void ofrecer() {
    if (esperando_ == 0 && libres_ > 0 && al_liberar) al_liberar();
  }

  Bucle& bucle_;
  std::size_t libres_;
  std::size_t esperando_ = 0;
};

}  // namespace mf
