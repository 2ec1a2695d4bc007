#pragma once
// An HTTPS server on 127.0.0.1 (ephemeral port) with a certificate made on the spot and signed by
// itself, so no root list trusts it. Answers "hola" to every GET.

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace mf::prueba {

class ServidorTls {
 public:
  ServidorTls();
  ~ServidorTls();
  ServidorTls(const ServidorTls&) = delete;
  ServidorTls& operator=(const ServidorTls&) = delete;

  // "https://127.0.0.1:PORT"
  std::string base() const;
  // Its certificate in PEM form (for a root list that would trust it).
  const std::string& certificado_pem() const { return pem_; }

 private:
  std::unique_ptr<httplib::SSLServer> servidor_;
  std::thread hilo_;
  int puerto_ = 0;
  std::string pem_;
};

}  // namespace mf::prueba
