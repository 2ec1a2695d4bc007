#pragma once
// The stop of a set of downloads, on the loop's thread and used from it only. Once given, each
// download of the set ends at its next step instead of trying again: the request it has on the
// network is cancelled and its retry wait cut short (each registers, while it waits, what ends
// that wait), and one that was waiting elsewhere (its file being written, a slot) ends when it
// comes back. A stopped download fails with "{key}: detenida".

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace mf {

class Parada {
 public:
  using Id = std::uint64_t;

  Parada() = default;
  Parada(const Parada&) = delete;
  Parada& operator=(const Parada&) = delete;

  bool dada() const { return dada_; }
  // Gives the stop (once): what is registered runs now, in the order it was registered.
  void parar() {
    if (std::exchange(dada_, true)) return;
    for (auto& [id, f] : std::exchange(al_parar_, {})) f();
  }
  // Until `olvidar`, `f` runs when the stop is given. Only before it is given: a download looks at
  // `dada` before it waits.
  Id al_parar(std::function<void()> f) {
    const Id id = ++siguiente_;
    al_parar_.emplace(id, std::move(f));
    return id;
  }
  void olvidar(Id id) { al_parar_.erase(id); }

 private:
  bool dada_ = false;
  Id siguiente_ = 0;
  std::map<Id, std::function<void()>> al_parar_;
};

}  // namespace mf
