#pragma once
// Slots served in turn on the loop's thread, and used from it only. Two kinds: for requests on the
// network, shared by the downloads of one set (a download holds one from the start of its request
// until its body is written, its retry waits included, not while its file is flushed and moved);
// and an origin's places in the closing stage (a written file holds one until it is moved).

#include <cstddef>
#include <deque>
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
    if (libres_ == 0 || por_atender_ > 0) return false;
    --libres_;
    return true;
  }
  // Calls `f` from the loop once a slot is taken for it. Those who wait are served in turn, before
  // new downloads.
  void pedir(std::function<void()> f) {
    ++por_atender_;
    esperan_.push_back(std::move(f));
    if (libres_ > 0) {
      --libres_;
      atender();
    }
  }
  // Gives a slot back: to the first who waits, else to `al_liberar`.
  void soltar() {
    if (!esperan_.empty()) return atender();
    ++libres_;
    ofrecer();
  }

  // Offered whenever slots are free and nobody waits: it takes them with `tomar`.
  std::function<void()> al_liberar;

 private:
  // A slot is taken for the first who waits; its call comes from the loop.
  void atender() {
    bucle_.despues(Bucle::Reloj::duration::zero(), [this, f = std::move(esperan_.front())] {
      --por_atender_;
      f();
      // Slots given back while this one waited go to new downloads.
      ofrecer();
    });
    esperan_.pop_front();
  }
  void ofrecer() {
    if (por_atender_ == 0 && libres_ > 0 && al_liberar) al_liberar();
  }

  Bucle& bucle_;
  std::size_t libres_;
  std::deque<std::function<void()>> esperan_;  // in the order they asked
  std::size_t por_atender_ = 0;                // waiting, or served and not yet called
};

}  // namespace mf
