// The packer: line ends, script hashes, and every asset of the program back through Brotli.
#include "mf/tools/empaquetado.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "mf/app/contexto_generado.hpp"
#include "mf/framework/activos.hpp"

namespace mf::tools {
namespace {

TEST(Empaquetado, HashSobreElTextoLf) {
  const std::string lf = "const a = 1;\nconsole.log(a);\n";
  const std::string crlf = "const a = 1;\r\nconsole.log(a);\r\n";
  // SHA-256 of the LF text, computed independently (sha256sum | base64 of the raw digest).
  EXPECT_EQ(hash_script(lf), "'sha256-08Y5rFL28YbnqWkgBMlVEBJ2pwQqTu6VHzO80ww1szs='");
  // The CRLF text is two bytes longer, yet hashes the same because line ends are brought to LF
  // first.
  EXPECT_EQ(hash_script(crlf), hash_script(lf));
  // 2 quotes, 7 characters of "sha256-" and 44 of Base64 for the 32-byte digest make 53.
  EXPECT_EQ(hash_script(lf).size(), 53u);
  EXPECT_NE(hash_script("const a = 2;\nconsole.log(a);\n"), hash_script(lf));
  EXPECT_EQ(hash_script(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(Empaquetado, FinesDeLinea) {
  // An existing CRLF pair stays as it is instead of growing a second \r.
  EXPECT_EQ(a_crlf("a\nb\r\nc"), "a\r\nb\r\nc");
  // Only a \r followed by \n is dropped, so the lone one at the end survives.
  EXPECT_EQ(a_lf("a\r\nb\nc\r"), "a\nb\nc\r");
  // The extension decides the stored form: scripts and styles get CRLF, pages get LF, and an image
  // keeps its bytes untouched.
  EXPECT_EQ(preparar("/app.js", "x\ny\n").guardado, "x\r\ny\r\n");
  EXPECT_EQ(preparar("/style.css", "x\r\ny\n").guardado, "x\r\ny\r\n");
  EXPECT_EQ(preparar("/index.html", "x\r\ny\n").guardado, "x\ny\n");
  EXPECT_EQ(preparar("/img.png", "x\r\ny\n").guardado, "x\r\ny\n");
  EXPECT_TRUE(preparar("/app.js", "").es_script);
  EXPECT_TRUE(preparar("/index.html", "").es_pagina);
}

TEST(Empaquetado, CarpetaConSubcarpetas) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time apart; remove_all clears what an earlier
  // process with that id may have left.
  auto dir = fs::temp_directory_path() / fmt::format("mf-empaquetado-{}", ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "index.html") << "<p>x</p>\r\n";
  std::ofstream(dir / "sub" / "b.js") << "b();\n";
  std::ofstream(dir / "a.js") << "a();\n";
  auto archivos = leer_carpeta(dir);
  ASSERT_TRUE(archivos);
  ASSERT_EQ(archivos->size(), 3u);
  // The files were created in another order: the result is sorted by key, and a key is the path
  // below the folder with a leading slash.
  EXPECT_EQ((*archivos)[0].clave, "/a.js");
  EXPECT_EQ((*archivos)[1].clave, "/index.html");
  EXPECT_EQ((*archivos)[2].clave, "/sub/b.js");
  fs::remove_all(dir);
  // A missing folder gives an empty list, not an error.
  auto nada = leer_carpeta(dir);
  ASSERT_TRUE(nada);
  EXPECT_TRUE(nada->empty());
}

// Every embedded file of the program is the page folder's file in its stored form, and each script's
// hash is admitted.
TEST(Empaquetado, CadaActivoDelPrograma) {
  auto archivos = leer_carpeta(MF_PAGINA);
  ASSERT_TRUE(archivos);
  auto conjunto = generado::activos_pagina();
  // With equal counts and each page file found below, the program embeds no extra file.
  ASSERT_EQ(conjunto.activos.size(), archivos->size());
  size_t scripts = 0;
  for (const auto& a : *archivos) {
    EXPECT_EQ(conjunto.leer(a.clave), a.guardado) << a.clave;
    if (a.es_script) {
      ++scripts;
      // The stored script has CRLF line ends, but hash_script reduces them to LF, so this is the
      // hash of the LF text.
      auto h = hash_script(a.guardado);
      EXPECT_NE(std::find(conjunto.hashes_script.begin(), conjunto.hashes_script.end(), h),
                conjunto.hashes_script.end());
    }
  }
  // One hash per script: an entry left over from a removed script would break the count.
  EXPECT_EQ(conjunto.hashes_script.size(), scripts);
  EXPECT_TRUE(conjunto.buscar("/index.html"));
}

}  // namespace
}  // namespace mf::tools
