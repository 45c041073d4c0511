#include "tools/standin/server.hpp"

#include <algorithm>
#include <atomic>
#include <optional>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace standin {
namespace {

// One accepted connection, as the stream httplib parses requests from. Before each request
// the head is read here, so that a request line too long for httplib can be shortened first.
class Connection final : public httplib::Stream {
 public:
  Connection(socket_t sock, int read_timeout_ms, int write_timeout_ms)
      : sock_(sock), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {}

  // Waits for the next request of a kept-alive connection; false when the peer stays idle
  // for `idle_ms` or the server stops.
  bool await_request(int idle_ms, const std::atomic<socket_t>& server_socket) const {
    if (!pending_.empty()) return true;
    for (int waited = 0; waited < idle_ms; waited += kSlice) {
      if (server_socket == INVALID_SOCKET) return false;
      if (ready(POLLIN, kSlice)) return true;
    }
    return false;
  }

  // Reads the next request head into the buffer. A request line longer than httplib takes
  // loses its query, which is handed back in `long_target` together with the path.
  bool read_head(std::optional<std::string>& long_target) {
    long_target.reset();
    while (pending_.find("\r\n\r\n") == std::string::npos) {
      if (pending_.size() > kMaxHead || !ready(POLLIN, read_timeout_ms_)) return false;
      char chunk[16384];
      const ssize_t n = ::recv(sock_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
    const std::size_t line_end = pending_.find("\r\n");
    if (line_end <= kLongLine) return true;
    const std::string line = pending_.substr(0, line_end);
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (first == std::string::npos || last <= first) return true;
    std::string target = line.substr(first + 1, last - first - 1);
    const std::string path = target.substr(0, target.find('?'));
    if (path.size() > kLongLine) return true;  // httplib refuses it, as it should
    pending_.replace(0, line_end, line.substr(0, first + 1) + path + line.substr(last));
    long_target = std::move(target);
    return true;
  }

  bool is_readable() const override { return !pending_.empty() || ready(POLLIN, read_timeout_ms_); }
  bool is_writable() const override { return ready(POLLOUT, write_timeout_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (!pending_.empty()) {
      const std::size_t n = std::min(size, pending_.size());
      std::copy_n(pending_.data(), n, ptr);
      pending_.erase(0, n);
      return static_cast<ssize_t>(n);
    }
    if (!ready(POLLIN, read_timeout_ms_)) return -1;
    return ::recv(sock_, ptr, size, 0);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(::getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  static constexpr int kSlice = 50;
  static constexpr std::size_t kMaxHead = 4u << 20;
  static constexpr std::size_t kLongLine = 8000;  // httplib's limit is 8,192 bytes

  bool ready(short events, int timeout_ms) const {
    pollfd fd{sock_, events, 0};
    return ::poll(&fd, 1, timeout_ms) > 0 && (fd.revents & (events | POLLHUP | POLLERR));
  }

  template <typename Query>
  void address(Query query, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (query(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
      ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }

  socket_t sock_;
  int read_timeout_ms_;
  int write_timeout_ms_;
  std::string pending_;  // read from the socket, not yet taken by httplib
};

}  // namespace

bool Server::process_and_close_socket(socket_t sock) {
  const auto ms = [](time_t sec, time_t usec) {
    return static_cast<int>(sec * 1000 + usec / 1000);
  };
  Connection conn(sock, ms(read_timeout_sec_, read_timeout_usec_),
                  ms(write_timeout_sec_, write_timeout_usec_));
  bool ok = true;
  for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
    if (svr_sock_ == INVALID_SOCKET) break;
    if (left != keep_alive_max_count_ &&
        !conn.await_request(ms(keep_alive_timeout_sec_, 0), svr_sock_)) {
      break;
    }
    std::optional<std::string> long_target;
    if (!conn.read_head(long_target)) break;
    bool closed = false;
    ok = process_request(conn, left == 1, closed, [&long_target](httplib::Request& req) {
      if (!long_target) return;
      req.target = *long_target;
      req.params.clear();
      if (auto q = long_target->find('?'); q != std::string::npos) {
        httplib::detail::parse_query_text(long_target->substr(q + 1), req.params);
      }
    });
    if (!ok || closed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace standin
