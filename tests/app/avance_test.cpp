// The payload of the event "avance".
#include "mf/app/avance.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mf::app {
namespace {

TEST(Avance, Aviso) {
  // A notice carries the same keys as a progress report, with the counters at zero, and its
  // non-ASCII text stays unescaped.
  EXPECT_EQ(aviso_json("el repo no publica «hub.exe»"),
            R"({"fase":"aviso","bajado":0,"total":0,"mbps":0.0,"archivo":"","aviso":"el repo no publica «hub.exe»"})");
}

TEST(Avance, Fases) {
  const char* nombres[] = {"manifest", "binaries", "blocks", "shortcut", "done"};
  // The index is cast to Fase, so this array must keep the enumerators' order.
  for (int i = 0; i < 5; ++i) {
    auto j = avance_json({"", 0, 0, 0.0, static_cast<Fase>(i)});
    EXPECT_EQ(j,
              fmt::format(R"({{"fase":"{}","bajado":0,"total":0,"mbps":0.0,"archivo":"","aviso":null}})", nombres[i]));
  }
}

TEST(Avance, Mbps) {
  struct Caso {
    double v;
    const char* texto;
  };
  // Whole numbers keep a ".0" and negative zero keeps its sign; NaN and the infinities become
  // null, since JSON has no number for them.
  const Caso casos[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456789.0, "123456789.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : casos) {
    auto j = avance_json({"b/00000001.mfb", 5, 10, c.v, Fase::blocks});
    EXPECT_EQ(
        j, fmt::format(R"({{"fase":"blocks","bajado":5,"total":10,"mbps":{},"archivo":"b/00000001.mfb","aviso":null}})",
                       c.texto));
  }
  // Read back: the shortest form is the same double.
  double v = 0.1 + 0.2;
  // 0.1 + 0.2 is 0.30000000000000004, so output rounded to 0.3 would read back as a different
  // double.
  auto j = avance_json({"", 0, 0, v, Fase::blocks});
  auto ini = j.find("\"mbps\":") + 7;
  EXPECT_EQ(std::stod(j.substr(ini, j.find(',', ini) - ini)), v);
}

TEST(Avance, Escapes) {
  // The byte count is the largest 64-bit unsigned value, which a detour through a double or a
  // signed integer would change.
  auto j = avance_json({"dir \"x\"\\y\x01", 18446744073709551615ull, 1, 2.0, Fase::binaries});
  EXPECT_EQ(
      j,
      R"({"fase":"binaries","bajado":18446744073709551615,"total":1,"mbps":2.0,"archivo":"dir \"x\"\\y\u0001","aviso":null})");
}

// Without a window, reports are dropped where they are made: nothing is queued for a UI loop that
// would never run it.
TEST(Avance, SinVentanaNoPasaNada) {
  // Work already pending is drained first, so anything pending at the end comes from the reports.
  // The cap of 1000 turns keeps a source that is always ready from hanging the test, and FALSE
  // keeps each turn from blocking.
  for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_FALSE(g_main_context_pending(nullptr));
  NotificadorPagina n{framework::Aplicacion()};
  n.avance({"x", 1, 2, 3.0, Fase::done});
  n.aviso("y");
  EXPECT_FALSE(g_main_context_pending(nullptr));
}

}  // namespace
}  // namespace mf::app
