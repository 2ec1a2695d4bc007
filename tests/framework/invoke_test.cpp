// Argument reading and completion of a call.
#include "mf/framework/invoke.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace mf::framework {
namespace {

// Keeps every reply in order of arrival, with true for resolver and false for rechazar, so a test
// can check both how a call ended and how many replies it got.
struct CanalPrueba : CanalRespuesta {
  std::mutex m;
  std::vector<std::pair<bool, std::string>> completadas;
  void resolver(std::string json) override {
    std::lock_guard l(m);
    completadas.emplace_back(true, std::move(json));
  }
  void rechazar(std::string json) override {
    std::lock_guard l(m);
    completadas.emplace_back(false, std::move(json));
  }
};

// The channel may stay null in tests that only read an argument and send no reply.
Invoke invoke_de(std::string cmd, Carga c, std::shared_ptr<CanalPrueba> canal = nullptr) {
  return Invoke(std::move(cmd), std::move(c), std::move(canal), Aplicacion());
}

TEST(Invoke, TextosDeArgumento) {
  struct Caso {
    const char* args;
    std::expected<std::string, std::string> esperado;
  };
  const std::string pre = "invalid args `dir` for command `espacio`: ";
  // Blanks are kept and the last of two equal keys wins. A document that is not an object counts
  // as one without the key. Malformed text fails even when a good "dir" follows: in {"dir":5[] the
  // bracket is the ninth character, hence column 9.
  const Caso casos[] = {
      {R"({"dir":"D:/Juegos"})", "D:/Juegos"},
      {R"({"dir":"  con blancos  "})", "  con blancos  "},
      {R"({"otro":1,"dir":"a\"b\\c\u00e9\n"})", "a\"b\\c\xc3\xa9\n"},
      {R"({"dir":"\ud83c\udfae"})", "\xf0\x9f\x8e\xae"},
      {R"({"dir":"x","dir":"y"})", "y"},
      {R"({})", std::unexpected(pre + "command espacio missing required key dir")},
      {R"([1,2])", std::unexpected(pre + "command espacio missing required key dir")},
      {R"("dir")", std::unexpected(pre + "command espacio missing required key dir")},
      {R"({"dir":5})", std::unexpected(pre + "invalid type: integer `5`, expected a string")},
      {R"({"dir":-5})", std::unexpected(pre + "invalid type: integer `-5`, expected a string")},
      {R"({"dir":1.5})", std::unexpected(pre + "invalid type: floating point `1.5`, expected a string")},
      {R"({"dir":null})", std::unexpected(pre + "invalid type: null, expected a string")},
      {R"({"dir":true})", std::unexpected(pre + "invalid type: boolean `true`, expected a string")},
      {R"({"dir":["a"]})", std::unexpected(pre + "invalid type: sequence, expected a string")},
      {R"({"dir":{"a":1}})", std::unexpected(pre + "invalid type: map, expected a string")},
      {R"({"dir":5[],"dir":"x"})", std::unexpected(pre + "expected `,` or `}` at line 1 column 9")},
      {R"({"dir":"x")", std::unexpected(pre + "EOF while parsing an object at line 1 column 10")},
  };
  for (const auto& c : casos) EXPECT_EQ(invoke_de("espacio", CargaJson{c.args}).texto("dir"), c.esperado) << c.args;

  // A bytes payload has no keys to look up, so it is refused with a text of its own instead of the
  // missing key one.
  EXPECT_EQ(
      invoke_de("espacio", CargaBytes{1, 2}).texto("dir"),
      std::unexpected(pre + "command espacio expected a value for key dir but the IPC call used a bytes payload"));
}

TEST(Invoke, SeCompletaUnaVez) {
  auto canal = std::make_shared<CanalPrueba>();
  auto inv = invoke_de("x", CargaJson{"{}"}, canal);
  inv.rechazar("texto con \"comillas\"");
  // Stops the test here if the count is wrong, because the next lines index the first element.
  ASSERT_EQ(canal->completadas.size(), 1u);
  EXPECT_FALSE(canal->completadas[0].first);
  // The plain text reaches the channel as a JSON string, with its own quotes around it and the
  // inner ones escaped.
  EXPECT_EQ(canal->completadas[0].second, R"("texto con \"comillas\"")");
}

}  // namespace
}  // namespace mf::framework
