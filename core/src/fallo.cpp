#include "mf/core/fallo.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace mf {

Fallo Fallo::del_sistema(int error) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* texto = strerror_r(error, buf, sizeof buf);
  Fallo f(fmt::format("{} (os error {})", texto, error));
  if (error == ENOSPC || error == EDQUOT || error == EROFS) f.sin_remedio_ = f.del_disco_ = true;
  return f;
}

std::string Fallo::completo() const {
  std::string s;
  for (auto it = cadena_.rbegin(); it != cadena_.rend(); ++it) {
    if (!s.empty() || it != cadena_.rbegin()) s += ": ";
    s += *it;
  }
  return s;
}

}  // namespace mf
