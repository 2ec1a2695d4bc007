#pragma once
// A document given to the JSON reader a few bytes at a time. The bytes not yet given and those
// handed back hold another byte, so a reader that looked past its window or behind it would read
// something else; handing back bytes not yet given ends the process.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mf/core/json.hpp"

namespace mf::prueba {

class VentanasPrueba : public json::Ventanas {
 public:
  VentanasPrueba(std::string_view doc, std::size_t paso) : doc_(doc), buf_(doc.size(), '\x01'), paso_(paso) {}
  std::string_view disponibles() const override { return std::string_view(buf_).substr(0, listos_); }
  bool ampliar() override {
    if (listos_ == doc_.size()) return false;
    const std::size_t n = std::min(paso_, doc_.size() - listos_);
    buf_.replace(listos_, n, doc_, listos_, n);
    listos_ += n;
    return true;
  }
  void soltar(std::size_t hasta) override {
    if (hasta > listos_) std::abort();
    std::fill_n(buf_.begin(), hasta, '\x01');
  }
  std::size_t lote() const override { return 1; }  // every chance to hand back

 private:
  std::string doc_, buf_;
  std::size_t listos_ = 0, paso_;
};

}  // namespace mf::prueba
