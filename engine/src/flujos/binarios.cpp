/*
 * Decides which loose game files need downloading, which are indispensable and which carry a
 * pinned hash. The status query asks hay_que_bajar about each published file and attaches the pin
 * to those it will fetch. Names are compared exactly, case included.
 */
#include "mf/engine/flujos/binarios.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "mf/engine/pines.hpp"

namespace mf {

namespace {

constexpr std::array<std::string_view, 7> IMPRESCINDIBLES = {
    "hub.exe", "mfrt.dll", "render9.dll", "corevid.dll", "mf-session.exe", "Marl & Flint.exe", "PakVault.dll"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> PINES = {{
    {"PakVault.dll", MF_PIN_PAKVAULT},
    {"mfrt.dll", MF_PIN_MFRT},
    {"render9.dll", MF_PIN_RENDER9},
    {"hub.exe", MF_PIN_HUB},
    {"mf-session.exe", MF_PIN_SESSION},
}};

}  // namespace

bool es_imprescindible(std::string_view nombre) {
  return std::find(IMPRESCINDIBLES.begin(), IMPRESCINDIBLES.end(), nombre) != IMPRESCINDIBLES.end();
}

std::vector<std::string> imprescindibles(const std::vector<std::string>& nombres) {
  std::vector<std::string> r;
  for (const auto& n : nombres)
    if (es_imprescindible(n)) r.push_back(n);
  return r;
}

// Empty means the name has no pin, which can be so even for an indispensable file such as
// corevid.dll.
std::optional<std::string> hash_esperado(std::string_view nombre) {
  for (auto [n, pin] : PINES)
    if (n == nombre) return std::string(pin);
  return std::nullopt;
}

// Sizes are checked first, then etags if both sides have one; otherwise the recorded size must be
// non-zero and equal the remote one. With 100 bytes on disk, recorded and announced, and no etags,
// the file is kept.
bool hay_que_bajar(const std::filesystem::path& carpeta, std::string_view nombre, const Huella& remota,
                   const std::optional<Huella>& registrada) {
  // The length the file system reports for the path, whatever it is (a folder has one too).
  struct stat st {};
  if (::stat((carpeta / std::filesystem::path(nombre)).c_str(), &st) != 0) return true;
  auto largo = static_cast<std::uint64_t>(st.st_size);
  if (!registrada) return true;
  if (remota.tam != 0 && remota.tam != largo) return true;
  if (!registrada->etag.empty() && !remota.etag.empty()) return registrada->etag != remota.etag;
  return !(registrada->tam != 0 && registrada->tam == remota.tam);
}

}  // namespace mf
