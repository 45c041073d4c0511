// The asynchronous run time: a pool of workers for tasks (asynchronous commands, jobs, the
// clipboard watcher) and a separate pool for blocking work (system calls), both owned by one
// `Runtime`, which the `Core` holds: code reaches the pools through the `Core` (or the
// `Runtime`) it is given. Tasks are Asio coroutines. HTTP requests hold neither: the web client
// runs them on a thread of its own, and a task awaits the answer (core/http.hpp).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

namespace zelmor_core::rt {

// Both pools' threads are made on first use of either: a worker for each hardware thread (at
// least two) and 16 for blocking work. If they cannot be created the process ends at once with
// a message on standard error.
class Runtime {
 public:
  Runtime();
  Runtime(std::size_t workers, std::size_t blocking);
  // Stops both pools and joins their threads. Where that happens on one of those threads,
  // another thread does it once this one is back in its pool: a thread cannot join itself.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor workers() const;
  asio::any_io_executor blocking() const;

 private:
  struct Pools;
  Pools& pools() const;

  std::size_t worker_threads_;
  std::size_t blocking_threads_;
  mutable std::once_flag started_;
  mutable std::unique_ptr<Pools> pools_;
};

// Starts a task on an executor (a run time's workers); nobody waits for it. An exception that
// escapes the task is logged under `target` and dropped.
void spawn_on(const asio::any_io_executor& ex, asio::awaitable<void> task,
              std::string_view target = "zelmor_core");
void spawn(const Runtime& runtime, asio::awaitable<void> task,
           std::string_view target = "zelmor_core");

namespace detail {
// Plain coroutine functions, not lambdas with captures: g++ 12 destroys a coroutine lambda's
// captured values twice.
template <class F>
asio::awaitable<void> call_void(F f) {
  f();
  co_return;
}
// co_spawn needs a default-constructible result, which R need not be.
template <class F>
asio::awaitable<std::shared_ptr<std::invoke_result_t<F>>> call_boxed(F f) {
  co_return std::make_shared<std::invoke_result_t<F>>(f());
}
}  // namespace detail

// Runs `f` on a blocking pool and resumes the caller on its own executor with the result.
template <class F>
asio::awaitable<std::invoke_result_t<F>> blocking_on(asio::any_io_executor pool, F f) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    co_await asio::co_spawn(pool, detail::call_void(std::move(f)), asio::use_awaitable);
  } else {
    auto boxed =
        co_await asio::co_spawn(pool, detail::call_boxed(std::move(f)), asio::use_awaitable);
    co_return std::move(*boxed);
  }
}

template <class F>
asio::awaitable<std::invoke_result_t<F>> blocking(const Runtime& runtime, F f) {
  return blocking_on(runtime.blocking(), std::move(f));
}

// Ends the process at once with a message on standard error (for failures nothing can
// recover from, such as a thread that cannot be created).
[[noreturn]] void fatal(std::string_view message);

}  // namespace zelmor_core::rt
