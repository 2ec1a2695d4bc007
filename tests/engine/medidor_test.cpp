#include "mf/engine/flujos/medidor.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "plazos.hpp"

namespace mf {
namespace {

// Records every report; waits for a number of them.
class Registro : public Notificador {
 public:
  void avance(const Progreso& p) override {
    std::lock_guard l(m_);
    avances_.push_back(p);
    cv_.notify_all();
  }
  void aviso(const std::string&) override {}
  Progreso esperar(size_t n) {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, prueba::PLAZO, [&] { return avances_.size() >= n; })) {
      ADD_FAILURE() << "report " << n << " did not come";
      return {};
    }
    return avances_[n - 1];
  }
  size_t cuantos() {
    std::lock_guard l(m_);
    return avances_.size();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Progreso> avances_;
};

// A sleep that ends only when the test lets one period pass; one the test never ends fails it and
// stops the ticker, so that joining it does not wait for ever.
class Reloj {
 public:
  explicit Reloj(std::shared_ptr<std::atomic<bool>> parar) : parar_(std::move(parar)) {}
  Dormir dormir() {
    return [this](std::chrono::nanoseconds d) {
      EXPECT_EQ(d, periodo_medidor);
      std::unique_lock l(m_);
      ++durmiendo_;
      cv_.notify_all();
      if (cv_.wait_for(l, prueba::PLAZO, [&] { return permisos_ > 0; })) {
        --permisos_;
      } else {
        ADD_FAILURE() << "the test let no period pass";
        parar_->store(true);
      }
      --durmiendo_;
    };
  }
  void esperar_dormido() {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, prueba::PLAZO, [&] { return durmiendo_ > 0; })) ADD_FAILURE() << "the ticker did not sleep";
  }
  void pasar() {
    std::lock_guard l(m_);
    ++permisos_;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::shared_ptr<std::atomic<bool>> parar_;
  int durmiendo_ = 0;
  int permisos_ = 0;
};

struct Ticker : ::testing::Test {
  std::shared_ptr<std::atomic<uint64_t>> contador = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> parar = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Registro> registro = std::make_shared<Registro>();
  Reloj reloj{parar};

  Progreso periodo(uint64_t valor, size_t n) {
    reloj.esperar_dormido();
    contador->store(valor);
    reloj.pasar();
    return registro->esperar(n);
  }
};

TEST_F(Ticker, VelocidadPorPeriodo) {
  auto lanzado = lanzar_medidor(9'000'000, contador, parar, registro, reloj.dormir());
  ASSERT_TRUE(lanzado);
  auto& m = *lanzado;
  EXPECT_EQ(periodo(3'000'000, 1),
            (Progreso{.archivo = "", .bajado = 3'000'000, .total = 9'000'000, .mbps = 10.0, .fase = Fase::blocks}));
  auto quieto = periodo(3'000'000, 2);  // nothing moved
  EXPECT_EQ(quieto.bajado, 3'000'000u);
  EXPECT_EQ(quieto.mbps, 0.0);
  // 5,000,000 taken off while 1,000,000 were written: not negative, and the next period measures from there.
  auto baja = periodo(6'000'000, 3);
  EXPECT_EQ(baja.mbps, 10.0);
  baja = periodo(2'000'000, 4);
  EXPECT_EQ(baja.bajado, 2'000'000u);
  EXPECT_EQ(baja.mbps, 0.0);
  EXPECT_EQ(periodo(5'000'000, 5).mbps, 10.0);

  // The flag set during a sleep: exactly one more report, with the final value.
  reloj.esperar_dormido();
  parar->store(true);
  contador->store(5'300'000);
  reloj.pasar();
  m.parar();
  EXPECT_EQ(registro->cuantos(), 6u);
  EXPECT_EQ(registro->esperar(6).bajado, 5'300'000u);
}

TEST_F(Ticker, ParadoAntesDeEmpezarNoInforma) {
  parar->store(true);
  auto m = lanzar_medidor(1, contador, parar, registro, reloj.dormir());
  ASSERT_TRUE(m);
  m->parar();
  EXPECT_EQ(registro->cuantos(), 0u);
}

// Dropped with its flag never set (a flow that leaves the block phase early): it stops and ends on
// its own.
TEST_F(Ticker, SoltadoSinPararTermina) {
  auto lanzado = lanzar_medidor(1, contador, parar, registro, [](std::chrono::nanoseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(lanzado);
  registro->esperar(1);
  auto soltado =
      std::async(std::launch::async, [m = std::move(*lanzado)]() mutable { const Medidor fuera = std::move(m); });
  const bool termino = soltado.wait_for(prueba::PLAZO) == std::future_status::ready;
  EXPECT_TRUE(termino) << "the dropped ticker never ended";
  parar->store(true);  // lets a ticker that waits for the flag end, so that the test does
}

}  // namespace
}  // namespace mf
