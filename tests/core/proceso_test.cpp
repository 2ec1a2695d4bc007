// Child processes: the variables the program set for itself only are not handed on.
#include "mf/core/proceso.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mf/core/archivo.hpp"

namespace mf {
namespace {

// What a child sees of the variable: its value, or "-" when it has none.
std::string visto_por_un_hijo(const char* nombre) {
  const auto salida = std::filesystem::temp_directory_path() / ("mf-proceso-" + std::to_string(::getpid()));
  Orden orden;
  orden.programa = "sh";
  orden.argumentos = {"-c", std::string("printf %s \"${") + nombre + "--}\" > \"$0\"", salida.string()};
  auto rc = ejecutar(orden);
  EXPECT_TRUE(rc && *rc == 0);
  auto texto = leer_archivo(salida);
  std::filesystem::remove(salida);
  return texto ? *texto : "(no output)";
}

TEST(Proceso, LasVariablesPropiasNoPasanALosHijos) {
  ::unsetenv("MF_PRUEBA_SIN_VALOR");
  ::setenv("MF_PRUEBA_CON_VALOR", "del usuario", 1);
  ::setenv("MF_PRUEBA_RESPETADA", "del usuario", 1);
  ::setenv("MF_PRUEBA_AJENA", "de otro", 1);

  variable_propia("MF_PRUEBA_SIN_VALOR", "propio");
  variable_propia("MF_PRUEBA_CON_VALOR", "propio");
  variable_propia("MF_PRUEBA_RESPETADA", "propio", false);  // the user's value is kept

  EXPECT_STREQ(std::getenv("MF_PRUEBA_SIN_VALOR"), "propio");
  EXPECT_STREQ(std::getenv("MF_PRUEBA_CON_VALOR"), "propio");
  EXPECT_STREQ(std::getenv("MF_PRUEBA_RESPETADA"), "del usuario");
  EXPECT_EQ(visto_por_un_hijo("MF_PRUEBA_SIN_VALOR"), "-");
  EXPECT_EQ(visto_por_un_hijo("MF_PRUEBA_CON_VALOR"), "del usuario");
  EXPECT_EQ(visto_por_un_hijo("MF_PRUEBA_RESPETADA"), "del usuario");
  EXPECT_EQ(visto_por_un_hijo("MF_PRUEBA_AJENA"), "de otro");

  // Set again: the value from before the first time is still what children get.
  variable_propia("MF_PRUEBA_CON_VALOR", "otro propio");
  EXPECT_STREQ(std::getenv("MF_PRUEBA_CON_VALOR"), "otro propio");
  EXPECT_EQ(visto_por_un_hijo("MF_PRUEBA_CON_VALOR"), "del usuario");
}

}  // namespace
}  // namespace mf
