#include "mf/core/fallo.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace mf {

TEST(Fallo, FormasPlanaYCompleta) {
  Fallo f = Fallo("blocks/index.mf: HTTP 404 Not Found")
                .contexto("blocks/index.mf: agotados 5 intentos")
                .contexto("descargar el manifest del repo");
  EXPECT_EQ(f.plano(), "descargar el manifest del repo");
  EXPECT_EQ(f.raiz(), "blocks/index.mf: HTTP 404 Not Found");
  EXPECT_EQ(
      f.completo(),
      "descargar el manifest del repo: blocks/index.mf: agotados 5 intentos: blocks/index.mf: HTTP 404 Not Found");
}

TEST(Fallo, SinContextoEsSuPropioTexto) {
  Fallo f("ruta vacía en el manifest");
  EXPECT_EQ(f.plano(), f.completo());
}

TEST(Fallo, ContextoSobreResultado) {
  Resultado<int> bien = 3;
  EXPECT_EQ(*con_contexto(std::move(bien), "x"), 3);
  Resultado<int> mal = fallo("raiz");
  EXPECT_EQ(con_contexto(std::move(mal), "paso").error().completo(), "paso: raiz");
}

TEST(Fallo, DelSistema) { EXPECT_EQ(Fallo::del_sistema(ENOENT).plano(), "No such file or directory (os error 2)"); }

// A full, over-quota or read-only file system is the whole disk's failure, through any context; a
// refused permission is no more than the one path's, whatever mark it is given.
TEST(Fallo, DelDisco) {
  for (const int e : {ENOSPC, EDQUOT, EROFS}) {
    const Fallo f = Fallo::del_sistema(e).contexto("crear x.part");
    EXPECT_TRUE(f.sin_remedio()) << e;
    EXPECT_TRUE(f.del_disco()) << e;
  }
  for (const int e : {EACCES, EPERM, ENOENT, EIO}) EXPECT_FALSE(Fallo::del_sistema(e).del_disco()) << e;
  EXPECT_FALSE(Fallo::del_sistema(EACCES).marcar_sin_remedio().del_disco());
}

}  // namespace mf
