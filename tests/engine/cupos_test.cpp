// The request slots of a block set.
#include "mf/engine/deposito/cupos.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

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

// Drives the loop until `hecho`, for 30 s at most.
bool correr_hasta(Bucle& bucle, const std::function<bool()>& hecho) {
  bool vencido = false;
  const Bucle::Id plazo = bucle.despues(std::chrono::seconds(30), [&] { vencido = true; });
  bucle.correr([&] { return hecho() || vencido; });
  bucle.cancelar(plazo);
  return hecho();
}

// Downloads that ask again for a slot are served in the order they asked, each once, whatever
// order the slots come back in; none is served while no slot is free.
TEST(Cupos, LosQueEsperanSeAtiendenEnOrden) {
  Bucle bucle;
  Cupos cupos(bucle, 2);
  ASSERT_TRUE(cupos.tomar());
  ASSERT_TRUE(cupos.tomar());
  std::vector<char> atendidos;
  for (char c : {'a', 'b', 'c'}) cupos.pedir([&atendidos, c] { atendidos.push_back(c); });
  bool un_rato = false;
  bucle.despues(std::chrono::milliseconds(20), [&] { un_rato = true; });
  ASSERT_TRUE(correr_hasta(bucle, [&] { return un_rato; }));
  EXPECT_TRUE(atendidos.empty());
  for (std::size_t i = 1; i <= 3; ++i) {
    cupos.soltar();
    ASSERT_TRUE(correr_hasta(bucle, [&] { return atendidos.size() == i; })) << "waiter " << i << " never served";
  }
  EXPECT_EQ(atendidos, (std::vector<char>{'a', 'b', 'c'}));
  EXPECT_FALSE(cupos.tomar());
  cupos.soltar();
  EXPECT_TRUE(cupos.tomar());
}

}  // namespace
}  // namespace mf
