// A real HTTP server on a free loopback port, run on its own thread for one test.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <httplib.h>

namespace zelmor_core::testing {

class HttpServer {
 public:
  HttpServer() {
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(1u << 20);
  }
  HttpServer(const HttpServer&) = delete;
  ~HttpServer() { stop(); }

  httplib::Server& server() { return server_; }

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
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// A loopback port that nothing listens on (bound, then released).
inline int closed_port() {
  httplib::Server s;
  int port = s.bind_to_any_port("127.0.0.1");
  return port;
}

}  // namespace zelmor_core::testing
