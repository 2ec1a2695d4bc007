#include "mf/engine/manifest/manifest.hpp"

#include <sys/mman.h>

#include <new>

namespace mf {

namespace {

// A list read in one pass, whose length is only known at its end. A vector grown as it is read
// would hold its old and its new storage at once at each growth (up to three times the list);
// this one grows by mappings of its own, and `entregar` moves the elements into a vector made at
// the final size, unmapping each piece once it is emptied: the list is held about once, plus a
// piece. The pieces are mapped directly, so that an unmapped one leaves the process at once.
template <class T>
class ListaEnTrozos {
 public:
  ListaEnTrozos() = default;
  ListaEnTrozos(const ListaEnTrozos&) = delete;
  ListaEnTrozos& operator=(const ListaEnTrozos&) = delete;
  ~ListaEnTrozos() {
    for (std::size_t t = 0; t < trozos_.size(); ++t) soltar(t);
  }

  void push_back(T&& v) {
    if (trozos_.empty() || en_ultimo_ == kPorTrozo) {
      void* p = ::mmap(nullptr, kBytesTrozo, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      trozos_.push_back(static_cast<T*>(p));
      en_ultimo_ = 0;
    }
    ::new (trozos_.back() + en_ultimo_) T(std::move(v));
    ++en_ultimo_;
  }

  std::vector<T> entregar() && {
    std::vector<T> v;
    if (trozos_.empty()) return v;
    v.reserve((trozos_.size() - 1) * kPorTrozo + en_ultimo_);
    for (std::size_t t = 0; t < trozos_.size(); ++t) {
      for (std::size_t k = 0; k < llenos(t); ++k) v.push_back(std::move(trozos_[t][k]));
      soltar(t);
    }
    trozos_.clear();
    return v;
  }

 private:
  static constexpr std::size_t kBytesTrozo = std::size_t{4} << 20;
  static constexpr std::size_t kPorTrozo = kBytesTrozo / sizeof(T);

  std::size_t llenos(std::size_t t) const { return t + 1 == trozos_.size() ? en_ultimo_ : kPorTrozo; }

  void soltar(std::size_t t) {
    if (trozos_[t] == nullptr) return;
    for (std::size_t k = 0; k < llenos(t); ++k) trozos_[t][k].~T();
    ::munmap(trozos_[t], kBytesTrozo);
    trozos_[t] = nullptr;
  }

  std::vector<T*> trozos_;
  std::size_t en_ultimo_ = 0;
};

template <class T>
json::Res<void> asignar(T& destino, json::Res<T>&& valor) {
  if (!valor) return std::unexpected(std::move(valor.error()));
  destino = std::move(*valor);
  return {};
}

// Record names as the reader's messages show them: "struct X" without the prefix.
constexpr std::string_view nombre(std::string_view expecting) { return expecting.substr(7); }

constexpr json::Campo kCamposArchivo[] = {{"path"}, {"offset"}, {"size"}, {"hash"}};
constexpr json::Campo kCamposBloque[] = {{"seq"}, {"size"}, {"hash"}};

// A FileEntry read whole; with `rutas`, its path goes there and nothing is kept (every field is
// still read and checked as when kept).
json::Res<void> leer_archivo(json::Lector& l, FileEntry* f, ReceptorRutas* rutas) {
  return json::leer_registro(l, nombre(FileEntry::expecting), kCamposArchivo, [&](std::size_t i) -> json::Res<void> {
    if (i == 1 || i == 2) {
      auto n = l.leer_u64();
      if (!n) return std::unexpected(std::move(n.error()));
      if (f) (i == 1 ? f->offset : f->size) = *n;
      return {};
    }
    auto t = l.leer_cadena_vista();
    if (!t) return std::unexpected(std::move(t.error()));
    if (i == 0) {
      if (rutas) rutas->ruta(*t);
      if (f) f->path = *t;
    } else if (f) {
      f->hash = TextoHash(*t);
    }
    return {};
  });
}

json::Res<void> leer_bloque(json::Lector& l, BlockRef& b) {
  return json::leer_registro(l, nombre(BlockRef::expecting), kCamposBloque, [&](std::size_t i) -> json::Res<void> {
    switch (i) {
      case 0:
        return asignar(b.seq, l.leer_u32());
      case 1:
        return asignar(b.size, l.leer_u32());
      default: {
        auto t = l.leer_cadena_vista();
        if (!t) return std::unexpected(std::move(t.error()));
        b.hash = TextoHash(*t);
        return {};
      }
    }
  });
}

template <class T, class F>
json::Res<std::vector<T>> leer_lista_de(json::Lector& l, F&& leer) {
  ListaEnTrozos<T> lista;
  auto r = json::leer_lista(l, [&]() -> json::Res<void> {
    T e;
    if (auto r = leer(e); !r) return r;
    lista.push_back(std::move(e));
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(lista).entregar();
}

}  // namespace

json::Res<FileEntry> FileEntry::deserialize(json::Lector& l) {
  FileEntry f;
  if (auto r = leer_archivo(l, &f, nullptr); !r) return std::unexpected(std::move(r.error()));
  return f;
}

json::Res<std::vector<FileEntry>> FileEntry::read_list(json::Lector& l) {
  return leer_lista_de<FileEntry>(l, [&l](FileEntry& f) { return leer_archivo(l, &f, nullptr); });
}

json::Res<BlockRef> BlockRef::deserialize(json::Lector& l) {
  BlockRef b;
  if (auto r = leer_bloque(l, b); !r) return std::unexpected(std::move(r.error()));
  return b;
}

json::Res<std::vector<BlockRef>> BlockRef::read_list(json::Lector& l) {
  return leer_lista_de<BlockRef>(l, [&l](BlockRef& b) { return leer_bloque(l, b); });
}

json::Res<Manifest> Manifest::deserialize(json::Lector& l) { return deserialize(l, nullptr, nullptr); }

json::Res<Manifest> Manifest::deserialize(json::Lector& l, ReceptorBloques* bloques, ReceptorRutas* rutas) {
  static constexpr json::Campo campos[] = {{"version"}, {"block_size"}, {"total_size"}, {"files"}, {"blocks"}};
  Manifest m;
  auto r = json::leer_registro(l, nombre(expecting), campos, [&](std::size_t i) -> json::Res<void> {
    switch (i) {
      case 0:
        return asignar(m.version, l.leer_u64());
      case 1:
        return asignar(m.block_size, l.leer_u64());
      case 2:
        return asignar(m.total_size, l.leer_u64());
      case 3:
        if (rutas == nullptr) return asignar(m.files, FileEntry::read_list(l));
        return json::leer_lista(l, [&]() { return leer_archivo(l, nullptr, rutas); });
      default:
        if (bloques == nullptr) return asignar(m.blocks, BlockRef::read_list(l));
        return json::leer_lista(l, [&]() -> json::Res<void> {
          BlockRef b;
          if (auto r = leer_bloque(l, b); !r) return r;
          bloques->bloque(std::move(b));
          return {};
        });
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return m;
}

json::Res<Manifest> Manifest::parse(std::string_view bytes) { return parse(bytes, nullptr, nullptr); }

json::Res<Manifest> Manifest::parse(std::string_view bytes, ReceptorBloques* bloques, ReceptorRutas* rutas) {
  if (bloques) bloques->empezar();
  if (rutas) rutas->empezar();
  return json::leer_documento<Manifest>(bytes,
                                        [&](json::Lector& l) { return Manifest::deserialize(l, bloques, rutas); });
}

json::Res<Manifest> Manifest::parse(json::Ventanas& ventanas, ReceptorBloques* bloques, ReceptorRutas* rutas) {
  if (bloques) bloques->empezar();
  if (rutas) rutas->empezar();
  return json::leer_documento<Manifest>(ventanas,
                                        [&](json::Lector& l) { return Manifest::deserialize(l, bloques, rutas); });
}

}  // namespace mf
