// The asynchronous run time: a pool of workers for tasks (asynchronous commands, jobs, the
// clipboard watcher) and a separate pool for blocking work (system calls), both owned by one
// `Runtime`. Tasks are Asio coroutines. HTTP requests hold neither: the web client runs them on
// a thread of its own, and a task awaits the answer (core/http.hpp).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace zelmor_core::rt {

class Runtime {
 public:
  Runtime(std::size_t workers, std::size_t blocking);
  ~Runtime();  // stops both pools and joins their threads
  Runtime(const Runtime&) = delete;

  asio::any_io_executor workers() { return workers_.get_executor(); }
  asio::any_io_executor blocking() { return blocking_.get_executor(); }

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

// The process's run time, made on first use. If its threads cannot be created the process
// ends at once with a message on standard error.
Runtime& runtime();

// Starts a task on an executor (the process's workers by default); nobody waits for it. An
// exception that escapes the task is logged under `target` and dropped.
void spawn(asio::awaitable<void> task, std::string_view target = "zelmor_core");
void spawn_on(const asio::any_io_executor& ex, asio::awaitable<void> task,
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
asio::awaitable<std::invoke_result_t<F>> blocking(F f) {
  return blocking_on(runtime().blocking(), std::move(f));
}

// Ends the process at once with a message on standard error (for failures nothing can
// recover from, such as a thread that cannot be created).
[[noreturn]] void fatal(std::string_view message);

}  // namespace zelmor_core::rt
