#pragma once
// The text of a manifest's `hash` field, kept small: a manifest holds one per block, and a million
// blocks of 64-character texts on the heap would weigh some 100 MiB.
//
// A text of exactly 64 lower-case hexadecimal characters (what every real manifest writes) is kept
// as its 32 bytes; any other text (upper case, another length, not hex, empty) is kept whole,
// exactly as given. The text comes back unchanged either way, and only the first kind can ever
// equal a computed digest.

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace mf {

class TextoHash {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  TextoHash() = default;  // the empty text
  // Implicit: records are written with their texts.
  TextoHash(std::string_view texto);  // NOLINT(google-explicit-constructor)
  TextoHash(const std::string& texto) : TextoHash(std::string_view(texto)) {}
  TextoHash(const char* texto) : TextoHash(std::string_view(texto)) {}

  TextoHash(const TextoHash& otro);
  TextoHash& operator=(const TextoHash& otro);
  TextoHash(TextoHash&&) noexcept = default;
  TextoHash& operator=(TextoHash&&) noexcept = default;
  ~TextoHash() = default;

  // The text exactly as it was given.
  std::string texto() const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // True when the text is the lower-case hexadecimal form of `digest`.
  bool coincide(const Digest& digest) const;

  friend bool operator==(const TextoHash& a, const TextoHash& b);
  friend bool operator==(const TextoHash& a, std::string_view b);
  friend bool operator==(const TextoHash& a, const std::string& b) { return a == std::string_view(b); }
  friend bool operator==(const TextoHash& a, const char* b) { return a == std::string_view(b); }
  friend std::ostream& operator<<(std::ostream& os, const TextoHash& h);

 private:
  // Empty, a digest's 32 bytes, or any other text (never empty, never a digest's form).
  std::variant<std::monostate, Digest, std::unique_ptr<const std::string>> v_;
};

}  // namespace mf

template <>
struct fmt::formatter<mf::TextoHash> : fmt::formatter<std::string_view> {
  template <class Contexto>
  auto format(const mf::TextoHash& h, Contexto& ctx) const {
    return fmt::formatter<std::string_view>::format(h.texto(), ctx);
  }
};
