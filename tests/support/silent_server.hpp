// A service that hangs: a loopback server that takes every connection and never answers, until
// the test lets the connections go (each client then sees its connection end with no answer).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zelmor_core::testing {

class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 1024) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0)
      throw std::runtime_error("the silent server could not listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { accept_all(); });
  }
  SilentServer(const SilentServer&) = delete;
  ~SilentServer() {
    (void)::write(wake_[1], "x", 1);
    thread_.join();
    release();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Waits until `n` connections are held or `limit` has passed; how many are held.
  std::size_t wait_for_connections(std::size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return held_.size() >= n; });
    return held_.size();
  }
  std::size_t accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

  // Closes every connection held, and every later one as it comes.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    for (int fd : held_) ::close(fd);
    held_.clear();
  }

 private:
  void accept_all() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      ++accepted_;
      if (released_) {
        ::close(fd);
      } else {
        held_.push_back(fd);
      }
      cv_.notify_all();
    }
  }

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> held_;
  std::size_t accepted_ = 0;
  bool released_ = false;
};

}  // namespace zelmor_core::testing
