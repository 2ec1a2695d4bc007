#pragma once
// A text as a JSON string, for replies and rejections.

#include <string>
#include <string_view>

#include "mf/core/formato.hpp"

namespace mf::framework {

inline std::string cadena_json(std::string_view texto) {
  std::string s;
  escribir_cadena_json(s, texto);
  return s;
}

}  // namespace mf::framework
