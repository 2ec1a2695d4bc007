// WebKit's script engine in this process: the window's page replies go through one, and WebKit drops
// it again after a while without messages. Its teardown must run clean in every build of ours.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>

namespace {

struct Soltar {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct Liberar {
  void operator()(gpointer p) const { g_free(p); }
};

TEST(MotorJs, UnaMaquinaPropiaSeUsaYSeSuelta) {
  // A context of its own has its own machine, so each release below tears a whole engine down.
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<JSCContext, Soltar> contexto(jsc_context_new());
    std::unique_ptr<JSCValue, Soltar> valor(
        jsc_context_evaluate(contexto.get(), "[1, 2, 3].map((x) => x * 2).join()", -1));
    std::unique_ptr<char, Liberar> texto(jsc_value_to_string(valor.get()));
    EXPECT_STREQ(texto.get(), "2,4,6");
  }
}

}  // namespace
