/*
 * Owns the threads that run coroutines and blocking work, and ends them without a thread ever
 * joining itself. The first request for either executor goes through `pools`, which builds both
 * pools together; `spawn` and `spawn_on` start detached tasks on them. `fatal` is the way out when
 * the threads cannot be made.
 */
#include "core/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "core/log.hpp"

namespace zelmor_core::rt {

namespace {
constexpr std::size_t kBlockingThreads = 16;
}

struct Runtime::Pools {
  asio::thread_pool workers;
  asio::thread_pool blocking;

  Pools(std::size_t worker_threads, std::size_t blocking_threads)
      : workers(worker_threads), blocking(blocking_threads) {}
  ~Pools() {
    // Both pools are told to stop before either is joined, so queued work is dropped and neither
    // keeps taking new tasks while the other is awaited. Handlers already running are waited for.
    workers.stop();
    blocking.stop();
    workers.join();
    blocking.join();
  }
  bool runs_this_thread() {
    return workers.get_executor().running_in_this_thread() ||
           blocking.get_executor().running_in_this_thread();
  }
};

Runtime::Runtime() : Runtime(std::max(2u, std::thread::hardware_concurrency()), kBlockingThreads) {}

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : worker_threads_(workers), blocking_threads_(blocking) {}

Runtime::~Runtime() {
  // Pools that were never used do not exist, and there is nothing to stop.
  if (!pools_ || !pools_->runs_this_thread()) return;  // pools_ stops and joins them
  // The last holder of the run time's owner let it go on one of the pools' threads: another
  // thread ends the pools once this one has left its task.
  Pools* pools = pools_.release();
  try {
    std::thread([pools] { delete pools; }).detach();
  } catch (const std::exception&) {
    // No thread to end them: they run until the process exits.
  }
}

Runtime::Pools& Runtime::pools() const {
  // Threads that arrive together wait here until one of them has built the pools, so all get the
  // same pair.
  std::call_once(started_, [this] {
    try {
      pools_ = std::make_unique<Pools>(worker_threads_, blocking_threads_);
    } catch (const std::exception& e) {
      fatal(std::string("cannot start the worker threads: ") + e.what());
    }
  });
  return *pools_;
}

asio::any_io_executor Runtime::workers() const {
  return pools().workers.get_executor();
}

asio::any_io_executor Runtime::blocking() const {
  return pools().blocking.get_executor();
}

void spawn_on(const asio::any_io_executor& ex, asio::awaitable<void> task,
              std::string_view target) {
  // The target is copied into a string because the task may end long after the caller's view has
  // become invalid.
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

void spawn(const Runtime& runtime, asio::awaitable<void> task, std::string_view target) {
  spawn_on(runtime.workers(), std::move(task), target);
}

void fatal(std::string_view message) {
  // A string view need not end in a zero byte, so the length is passed along.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace zelmor_core::rt
