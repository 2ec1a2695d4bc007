/*
 * Accepts connections on one background thread and serves them one at a time: it reads the request
 * head, asks `respuesta_` for the bytes by connection number, sends them whole or line by line,
 * and closes. The destructor raises `parar_`, which the thread looks at between its bounded waits.
 */
#include "servidor_crudo.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace mf::prueba {

ServidorCrudo::ServidorCrudo(std::string respuesta, bool reiniciar, std::chrono::milliseconds goteo)
    : ServidorCrudo([r = std::move(respuesta)](std::size_t) { return r; }, reiniciar, goteo) {}

ServidorCrudo::ServidorCrudo(std::function<std::string(std::size_t)> respuesta, bool reiniciar,
                             std::chrono::milliseconds goteo)
    : respuesta_(std::move(respuesta)), reiniciar_(reiniciar), goteo_(goteo) {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one, which getsockname reads back below.
  dir.sin_port = 0;
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 || ::listen(socket_, 16) != 0)
    throw std::runtime_error("ServidorCrudo: no se pudo escuchar");
  socklen_t largo = sizeof dir;
  ::getsockname(socket_, reinterpret_cast<sockaddr*>(&dir), &largo);
  puerto_ = ntohs(dir.sin_port);
  // Started last, once the socket is listening and the port is known.
  hilo_ = std::thread([this] {
    while (!parar_) {
      pollfd p{socket_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      int c = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string pedido;
      char buf[4096];
      // The head may come in several reads. Two seconds of silence or a closed connection ends the
      // wait, and the answer is still sent.
      while (pedido.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        pedido.append(buf, static_cast<size_t>(n));
      }
      // Counted before the answer goes out: a client that has read it may look at the count at once.
      const std::string respuesta = respuesta_(conexiones_++);
      std::string_view resto = respuesta;
      while (!resto.empty() && !parar_) {
        std::string_view pieza = resto;
        if (goteo_.count() > 0) {
          // The piece includes its line break; a last stretch without one goes out whole.
          if (const auto fin = resto.find('\n'); fin != resto.npos) pieza = resto.substr(0, fin + 1);
          // The pause, cut short when the server ends or the client has left.
          pollfd q{c, POLLIN, 0};
          // Readable with nothing to receive means the client closed; further request bytes are
          // read and dropped.
          if (::poll(&q, 1, int(goteo_.count())) > 0 && ::recv(c, buf, sizeof buf, MSG_DONTWAIT) <= 0) break;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process. A send may take only part of the piece, so `resto`
        // advances by what was sent.
        ssize_t n = ::send(c, pieza.data(), pieza.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        resto.remove_prefix(static_cast<size_t>(n));
      }
      if (reiniciar_) {
        linger l{1, 0};  // closing with a zero linger time sends RST
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      } else {
        ::shutdown(c, SHUT_WR);
      }
      ::close(c);
    }
  });
}

ServidorCrudo::~ServidorCrudo() {
  parar_ = true;
  // Joined before the socket closes, since the thread still polls it.
  hilo_.join();
  ::close(socket_);
}

std::string ServidorCrudo::base() const { return fmt::format("http://127.0.0.1:{}", puerto_); }

}  // namespace mf::prueba
