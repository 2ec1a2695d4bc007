// The window icon and the 16-pixel image of the icon set have the same pixels.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "mf/app/contexto_generado.hpp"

namespace mf::app {
namespace {

TEST(Icono, VentanaIgualAlPngDe16) {
  GError* error = nullptr;
  GdkPixbuf* png = gdk_pixbuf_new_from_file(MF_ICONO_16, &error);
  ASSERT_TRUE(png) << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(png), 16);
  EXPECT_EQ(gdk_pixbuf_get_height(png), 16);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png));
  auto icono = generado::icono_ventana();
  const guchar* px = gdk_pixbuf_read_pixels(png);
  int paso = gdk_pixbuf_get_rowstride(png);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16 * 4; ++x)
      ASSERT_EQ(px[y * paso + x], icono[static_cast<size_t>(y * 64 + x)]) << y << "," << x;
  g_object_unref(png);
}

}  // namespace
}  // namespace mf::app
