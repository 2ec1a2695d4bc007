/*
 * Makes a P-256 key and a certificate signed with it in memory, then serves HTTPS from a
 * background thread. The constructor keeps the certificate's PEM text, binds the port, starts the
 * thread and waits until the server reports that it is running, so base() gives a usable address
 * once construction ends. The destructor stops the server first, which lets the thread's loop
 * return and the join finish.
 */
#include "servidor_tls.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "plazos.hpp"

namespace mf::prueba {

namespace {

struct BorrarClave {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BorrarCertificado {
  void operator()(X509* x) const { X509_free(x); }
};

}  // namespace

ServidorTls::ServidorTls() {
  std::unique_ptr<EVP_PKEY, BorrarClave> clave(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, BorrarCertificado> cert(X509_new());
  if (!clave || !cert) throw std::runtime_error("ServidorTls: sin clave o certificado");
  X509* x = cert.get();
  // X.509 versions count from zero: 2 means v3, the version that can carry extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from a minute ago until an hour from now, so a small clock difference does not make it
  // "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, clave.get());
  X509_NAME* nombre = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(nombre, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(x, nombre);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers the fields and the extension set above, so it has to come after them.
  X509_sign(x, clave.get(), EVP_sha256());
  if (BIO* bio = BIO_new(BIO_s_mem())) {
    if (PEM_write_bio_X509(bio, x) == 1) {
      char* datos = nullptr;
      const long largo = BIO_get_mem_data(bio, &datos);
      if (largo > 0) pem_.assign(datos, static_cast<std::size_t>(largo));
    }
    BIO_free(bio);
  }
  if (pem_.empty()) throw std::runtime_error("ServidorTls: sin PEM del certificado");
  // The server takes its own references to the certificate and the key.
  servidor_ = std::make_unique<httplib::SSLServer>(x, clave.get());
  servidor_->Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("hola", "text/plain"); });
  puerto_ = servidor_->bind_to_any_port("127.0.0.1");
  hilo_ = std::thread([this] { servidor_->listen_after_bind(); });
  if (!esperar_hasta([this] { return servidor_->is_running(); })) {
    // The destructor does not run when a constructor throws, and destroying a thread not yet
    // joined ends the process.
    servidor_->stop();
    hilo_.join();
    throw std::runtime_error("ServidorTls: el servidor no arrancó");
  }
}

ServidorTls::~ServidorTls() {
  servidor_->stop();
  hilo_.join();
}

std::string ServidorTls::base() const { return fmt::format("https://127.0.0.1:{}", puerto_); }

}  // namespace mf::prueba
