// A real HTTP (or HTTPS) server on a free loopback port, run on its own thread for one test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <httplib.h>

namespace zelmor_core::testing {

template <class Server>
class BasicHttpServer {
 public:
  template <class... Args>
  explicit BasicHttpServer(Args&&... args) : server_(std::forward<Args>(args)...) {
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(1u << 20);
  }
  BasicHttpServer(const BasicHttpServer&) = delete;
  ~BasicHttpServer() { stop(); }

  Server& server() { return server_; }

  // Binds a free port and serves until the server is destroyed.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  std::string base() const {
    return std::string(kScheme) + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  static constexpr const char* kScheme = std::is_same_v<Server, httplib::Server> ? "http" : "https";
  Server server_;
  std::thread thread_;
  int port_ = 0;
};

using HttpServer = BasicHttpServer<httplib::Server>;
using HttpsServer = BasicHttpServer<httplib::SSLServer>;

// A loopback port that nothing listens on (bound, then released: a connection to it is
// refused at once). A server that is bound but never serves would still listen.
inline int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace zelmor_core::testing
