// The request slots of a block set.
#include "mf/engine/deposito/cupos.hpp"

#include <gtest/gtest.h>

namespace mf {
namespace {

// Four slots, all in use. One download gives its slot back (its body is written) and a new one
// takes it; then that first download must try again and waits for a slot while two others give
// theirs back: it takes one, and the other goes to the next download at once, so four run again.
TEST(Cupos, LosLibresSeOfrecenTrasElQueEspera) {
  Bucle bucle;
  Cupos cupos(bucle, 4);
  std::size_t en_curso = 0, por_empezar = 10;
  cupos.al_liberar = [&] {
    while (por_empezar > 0 && cupos.tomar()) {
      --por_empezar;
      ++en_curso;
    }
  };
  cupos.al_liberar();
  ASSERT_EQ(en_curso, 4u);
  --en_curso;
  cupos.soltar();
  ASSERT_EQ(en_curso, 4u);

  bool vuelve = false;
  cupos.pedir([&] {
    vuelve = true;
    ++en_curso;
  });
  for (int i = 0; i < 2; ++i) {
    --en_curso;
    cupos.soltar();
  }
  EXPECT_EQ(en_curso, 2u);  // the waiter goes first: nothing new starts before it
  ASSERT_TRUE(bucle.correr([&] { return vuelve; }));
  EXPECT_EQ(en_curso, 4u);
  EXPECT_EQ(por_empezar, 4u);
  EXPECT_FALSE(cupos.tomar());
}

}  // namespace
}  // namespace mf
