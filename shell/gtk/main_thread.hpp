// The GTK main thread: a FIFO of tasks handed to it from any thread, a blocking call that
// answers on the caller's thread, and the debug check that GTK and WebKit are touched only
// there.
//
// A task posted from the main thread itself runs at once, so a blocking call made there never
// waits for itself. Once the queue is closed (the event loop has ended) tasks are dropped and
// blocking calls answer an error instead of waiting for a loop that will never run them.
#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

typedef struct _GMainContext GMainContext;

namespace shell::gtk {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // Makes the calling thread the main thread of `context`.
  static std::shared_ptr<MainQueue> make(GMainContext* context);

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Runs `task` on the main thread: at once when called there, otherwise in arrival order.
  void run(std::function<void()> task);
  // Runs `task` on the main thread later, even when called there.
  void post(std::function<void()> task);

  // Runs `f` on the main thread and answers its result on the caller's thread.
  template <class F>
  auto call(F f) -> std::expected<typename std::invoke_result_t<F>::value_type, std::string>;

  // Drops the waiting tasks and every later one.
  void close();
  bool closed() const;

  explicit MainQueue(GMainContext* context);

 private:
  static int drain(void* self);
  void schedule_locked();

  GMainContext* context_;
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool closed_ = false;
};

// Debug builds abort when GTK or WebKit is reached from another thread than the one that runs
// the event loop; release builds check nothing.
void note_main_thread();
void check_main_thread(const char* where);
#ifdef NDEBUG
#define ZELMOR_GTK_MAIN() ((void)0)
#else
#define ZELMOR_GTK_MAIN() ::shell::gtk::check_main_thread(__func__)
#endif

inline constexpr const char* kLoopEnded = "the application has ended";

template <class F>
auto MainQueue::call(F f)
    -> std::expected<typename std::invoke_result_t<F>::value_type, std::string> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return f();
  if (closed()) return std::unexpected(std::string(kLoopEnded));
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  // The task alone owns the promise, so a task dropped by close() breaks it.
  run([promise = std::move(promise), f = std::move(f)]() mutable { promise->set_value(f()); });
  try {
    return future.get();
  } catch (const std::future_error&) {  // dropped by close(): the loop will not run it
    return std::unexpected(std::string(kLoopEnded));
  }
}

}  // namespace shell::gtk
