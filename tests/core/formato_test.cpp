// Short text forms for messages.
#include "mf/core/formato.hpp"

#include <gtest/gtest.h>

namespace mf {
namespace {

using namespace std::chrono_literals;

// The unit follows the size of the value: 1500ms passes one second and prints as 1.5s, 60s does
// not turn into minutes, and zero takes the smallest unit.
TEST(Duracion, FormaCorta) {
  EXPECT_EQ(duracion_corta(500ms), "500ms");
  EXPECT_EQ(duracion_corta(1s), "1s");
  EXPECT_EQ(duracion_corta(2s), "2s");
  EXPECT_EQ(duracion_corta(4s), "4s");
  EXPECT_EQ(duracion_corta(8s), "8s");
  EXPECT_EQ(duracion_corta(60s), "60s");
  EXPECT_EQ(duracion_corta(1500ms), "1.5s");
  EXPECT_EQ(duracion_corta(250us), "250µs");
  EXPECT_EQ(duracion_corta(0ns), "0ns");
}

}  // namespace
}  // namespace mf
