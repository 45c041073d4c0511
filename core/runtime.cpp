#include "core/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "core/log.hpp"

namespace zelmor_core::rt {

namespace {
constexpr std::size_t kBlockingThreads = 16;
}

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : workers_(workers), blocking_(blocking) {}

Runtime::~Runtime() {
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

Runtime& runtime() {
  // Never destroyed: its threads may still run while the process exits.
  static Runtime* rt = [] {
    try {
      return new Runtime(std::max(2u, std::thread::hardware_concurrency()), kBlockingThreads);
    } catch (const std::exception& e) {
      fatal(std::string("cannot start the worker threads: ") + e.what());
    }
  }();
  return *rt;
}

void spawn_on(const asio::any_io_executor& ex, asio::awaitable<void> task,
              std::string_view target) {
  asio::co_spawn(ex, std::move(task), [target = std::string(target)](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      ZLOG_ERROR("zelmor_core", "task failed ({}): {}", target, ex.what());
    } catch (...) {
      ZLOG_ERROR("zelmor_core", "task failed ({})", target);
    }
  });
}

void spawn(asio::awaitable<void> task, std::string_view target) {
  spawn_on(runtime().workers(), std::move(task), target);
}

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace zelmor_core::rt
