// Fixed knowledge of the game files and the change test.
#include "mf/engine/flujos/binarios.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace mf {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

TEST(Binarios, ListasFijas) {
  EXPECT_EQ(V(binarios_conocidos().begin(), binarios_conocidos().end()),
            (V{"PakVault.dll", "mfrt.dll", "render9.dll", "corevid.dll", "Marl & Flint.exe", "MarlAndFlint.ico",
               "clientcfg.dat", "setting/ChatMuteList.dat", "setting/QuickSlotExt.dat", "setting/OptionSet.dat",
               "setting/winplace.dat"}));
  for (const char* n :
       {"hub.exe", "mfrt.dll", "render9.dll", "corevid.dll", "mf-session.exe", "Marl & Flint.exe", "PakVault.dll"})
    EXPECT_TRUE(es_imprescindible(n)) << n;
  for (const char* n : {"Hub.exe", "MarlAndFlint.ico", "clientcfg.dat", "", "hub.exe ", "pakvault.dll"})
    EXPECT_FALSE(es_imprescindible(n)) << n;
  EXPECT_EQ(imprescindibles({"clientcfg.dat", "hub.exe", "PakVault.dll", "hub.exe"}),
            (V{"hub.exe", "PakVault.dll", "hub.exe"}));
}

TEST(Binarios, Pines) {
  for (const char* n : {"PakVault.dll", "mfrt.dll", "render9.dll", "hub.exe", "mf-session.exe"}) {
    auto h = hash_esperado(n);
    ASSERT_TRUE(h) << n;
    EXPECT_EQ(h->size(), 64u);
    EXPECT_EQ(h->find_first_not_of("0123456789abcdef"), std::string::npos) << *h;
  }
  for (const char* n : {"corevid.dll", "Marl & Flint.exe", "setting/OptionSet.dat", "HUB.EXE"})
    EXPECT_FALSE(hash_esperado(n)) << n;
}

TEST(Binarios, HayQueBajar) {
  fs::path dir = fs::temp_directory_path() / ("mf-binarios-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir / "setting");
  std::ofstream(dir / "hub.exe") << "0123456789";  // 10 bytes
  std::ofstream(dir / "setting/OptionSet.dat") << "";
  // Plain fields: a table of std::string and std::optional members trips GCC 12's
  // -Wmaybe-uninitialized in optimised builds.
  struct Caso {
    const char* nombre;
    std::uint64_t tam_remoto;
    const char* etag_remoto;
    bool registrada;
    std::uint64_t tam_registrado;
    const char* etag_registrado;
    bool bajar;
  };
  constexpr Caso casos[]{
      {"falta.exe", 10, "e", true, 10, "e", true},      // missing file
      {"sub/falta.dll", 10, "e", true, 10, "e", true},  // missing folder on the way
      {"hub.exe", 10, "e", false, 0, "", true},         // nothing recorded
      {"hub.exe", 10, "e", true, 10, "e", false},       // same ETag and length
      {"hub.exe", 11, "e", true, 11, "e", true},        // local length differs from remote size
      {"hub.exe", 0, "e", true, 99, "e", false},        // remote size 0: length not compared
      {"hub.exe", 10, "e2", true, 10, "e", true},       // ETags differ
      {"hub.exe", 10, "", true, 10, "e", false},        // an empty ETag: sizes decide
      {"hub.exe", 10, "e", true, 10, "", false},       {"hub.exe", 10, "", true, 9, "", true},
      {"hub.exe", 0, "", true, 0, "", true},  // recorded size 0 always downloads
      {"hub.exe", 0, "", true, 5, "", true},           {"setting/OptionSet.dat", 0, "x", true, 0, "x", false},
  };
  for (const auto& c : casos) {
    const Huella remota{c.tam_remoto, c.etag_remoto};
    const std::optional<Huella> registrada =
        c.registrada ? std::optional<Huella>(Huella{c.tam_registrado, c.etag_registrado}) : std::nullopt;
    EXPECT_EQ(hay_que_bajar(dir, c.nombre, remota, registrada), c.bajar)
        << c.nombre << " " << c.tam_remoto << "/" << c.etag_remoto;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace mf
