/*
 * Reads the manifest's JSON into a Manifest with its file and block records. Each record's
 * deserialize gives leer_registro a table of keys and a callback that stores the value of the key
 * at a given position, and the list readers run the element's deserialize once per entry. Errors
 * travel as return values, and a record that fails is dropped whole. Given a ReceptorBloques, the
 * blocks go to it one by one instead of into the result.
 */
#include "mf/engine/manifest.hpp"

namespace mf {

namespace {

// Stores the value only when the read succeeded; on an error the target keeps what it had.
template <class T>
json::Res<void> asignar(T& destino, json::Res<T>&& valor) {
  if (!valor) return std::unexpected(std::move(valor.error()));
  destino = std::move(*valor);
  return {};
}

// The template cannot match this pair, since T would have to be both TextoHash and std::string.
json::Res<void> asignar(TextoHash& destino, json::Res<std::string>&& valor) {
  if (!valor) return std::unexpected(std::move(valor.error()));
  destino = TextoHash(*valor);
  return {};
}

// Record names as the reader's messages show them: "struct X" without the prefix.
constexpr std::string_view nombre(std::string_view expecting) { return expecting.substr(7); }

template <class T>
json::Res<std::vector<T>> leer_lista_de(json::Lector& l) {
  std::vector<T> lista;
  auto r = json::leer_lista(l, [&]() -> json::Res<void> {
    auto e = T::deserialize(l);
    if (!e) return std::unexpected(std::move(e.error()));
    lista.push_back(std::move(*e));
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return lista;
}

}  // namespace

json::Res<FileEntry> FileEntry::deserialize(json::Lector& l) {
  // The callback's index is a position in this table, so the order must follow the cases below:
  // "size" arrives as 2. A key added without its own case would land in the hash through the
  // default.
  static constexpr json::Campo campos[] = {{"path"}, {"offset"}, {"size"}, {"hash"}};
  FileEntry f;
  auto r = json::leer_registro(l, nombre(expecting), campos, [&](std::size_t i) -> json::Res<void> {
    switch (i) {
      case 0:
        return asignar(f.path, l.leer_cadena());
      case 1:
        return asignar(f.offset, l.leer_u64());
      case 2:
        return asignar(f.size, l.leer_u64());
      default:
        return asignar(f.hash, l.leer_cadena());
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return f;
}

json::Res<std::vector<FileEntry>> FileEntry::read_list(json::Lector& l) { return leer_lista_de<FileEntry>(l); }

json::Res<BlockRef> BlockRef::deserialize(json::Lector& l) {
  static constexpr json::Campo campos[] = {{"seq"}, {"size"}, {"hash"}};
  BlockRef b;
  auto r = json::leer_registro(l, nombre(expecting), campos, [&](std::size_t i) -> json::Res<void> {
    switch (i) {
      case 0:
        return asignar(b.seq, l.leer_u32());
      case 1:
        return asignar(b.size, l.leer_u32());
      default:
        return asignar(b.hash, l.leer_cadena());
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return b;
}

json::Res<std::vector<BlockRef>> BlockRef::read_list(json::Lector& l) { return leer_lista_de<BlockRef>(l); }

json::Res<Manifest> Manifest::deserialize(json::Lector& l) { return deserialize(l, nullptr); }

json::Res<Manifest> Manifest::deserialize(json::Lector& l, ReceptorBloques* receptor) {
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
        return asignar(m.files, FileEntry::read_list(l));
      default:
        // With a receiver, m.blocks stays empty. Each block is handed over as soon as it is read,
        // so an error further on comes after earlier blocks were delivered.
        if (receptor == nullptr) return asignar(m.blocks, BlockRef::read_list(l));
        return json::leer_lista(l, [&]() -> json::Res<void> {
          auto b = BlockRef::deserialize(l);
          if (!b) return std::unexpected(std::move(b.error()));
          receptor->bloque(std::move(*b));
          return {};
        });
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return m;
}

json::Res<Manifest> Manifest::parse(std::string_view bytes) {
  return json::leer_documento<Manifest>(bytes, [](json::Lector& l) { return Manifest::deserialize(l); });
}

json::Res<Manifest> Manifest::parse(std::string_view bytes, ReceptorBloques& receptor) {
  // Called before any block arrives, so that a receiver used again can drop what a failed reading
  // left.
  receptor.empezar();
  return json::leer_documento<Manifest>(bytes,
                                        [&receptor](json::Lector& l) { return Manifest::deserialize(l, &receptor); });
}

}  // namespace mf
