#pragma once
// One install run per folder at a time, across processes: a lock on the install folder itself.

#include <filesystem>
#include <string_view>

#include "mf/core/fallo.hpp"

namespace mf {

// The text of a run refused because another one holds the folder (or, in the application, because
// another install runs in the same program).
inline constexpr std::string_view INSTALACION_EN_CURSO = "ya hay una instalación en curso; espera a que termine";

class CerrojoCarpeta {
 public:
  // Locks the existing folder `carpeta` for this run, or fails with INSTALACION_EN_CURSO when
  // another run holds it. The lock sits on the folder's own open descriptor: it creates nothing in
  // or beside the folder, and the kernel drops it when the process ends, however it ends. A folder
  // that cannot be opened, or a file system without locks, gives no lock: the run goes on, as
  // before, and meets its own failures.
  static Resultado<CerrojoCarpeta> tomar(const std::filesystem::path& carpeta);

  CerrojoCarpeta(CerrojoCarpeta&& o) noexcept;
  CerrojoCarpeta& operator=(CerrojoCarpeta&&) = delete;
  CerrojoCarpeta(const CerrojoCarpeta&) = delete;
  ~CerrojoCarpeta();

 private:
  explicit CerrojoCarpeta(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace mf
