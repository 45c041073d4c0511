/*
 * Turns a page's named call into a C++ function call, and the result back into a resolve or a
 * reject. `invoke_handler` finds the name in `table()`, whose rows `row` built from a body and a
 * list of parameter readers. The stored closure runs `read_all` over the readers, applies the body
 * to the resulting tuple and passes the outcome to `answer`, or to `answer_fault` after an
 * exception. Main rows finish this before `invoke_handler` returns; task rows copy the call into a
 * coroutine for `start_task`, so their answer may come later.
 */
#include "app/dispatch.hpp"

#include <functional>
#include <tuple>
#include <type_traits>

#include <asio/io_context.hpp>

#include "app/clipboard.hpp"
#include "app/commands.hpp"
#include "app/dispatch_kinds.hpp"
#include "app/jobs.hpp"
#include "core/awake.hpp"
#include "core/browser.hpp"
#include "core/commands.hpp"
#include "core/jobs.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/startup.hpp"
#include "core/toast.hpp"
#include "core/windows.hpp"

namespace quorvantis_lib {

namespace {

using namespace dispatch;
namespace zc = zelmor_core;

// A `kMain` body holds up the caller of `invoke_handler` until it has answered, and it cannot be a
// coroutine, because that branch of `row` has nothing to await it with. A body that awaits has to
// be `kTask`.
enum class Runs { kMain, kTask };

// The closure hides the differing body and parameter types, so rows of unrelated signatures fit in
// one vector. `name` does not own its text and must point at something that outlives the table;
// the rows here use string literals.
struct Row {
  std::string_view name;
  std::function<void(const shell::AppHandle&, const shell::Invocation&)> start;
};

// Reads every parameter in order; the first failure is the call's answer.
template <class... P>
Read<std::tuple<typename P::Type...>> read_all(const Call& c, const P&... params) {
  // Once this is set the remaining readers are not called, but `one` must still fill their tuple
  // slots, hence the empty `T{}`. That makes default construction a requirement on a reader's
  // `Type`. The half-filled tuple never reaches a body, because `failure` is tested before the
  // tuple is returned.
  std::optional<std::string> failure;
  auto one = [&](const auto& p) {
    using T = typename std::decay_t<decltype(p)>::Type;
    if (failure) return T{};
    auto v = p.read(c);
    if (!v) {
      failure = v.error();
      return T{};
    }
    return std::move(*v);
  };
  // Braced initialisation evaluates left to right: the reading order is the row's.
  std::tuple<typename P::Type...> values{one(params)...};
  if (failure) return std::unexpected(*failure);
  return values;
}

// Lets a task row take plain functions as well as coroutines: `row` tests the body's return type
// at compile time and awaits it only when it is an `asio::awaitable`.
template <class T>
struct IsAwaitable : std::false_type {};
template <class T>
struct IsAwaitable<asio::awaitable<T>> : std::true_type {};

// The overload pair lets a body's return type decide: plain `Json` always resolves, while a
// `std::expected` can also reject.
void answer(const shell::Responder& r, Json value) {
  r.resolve(std::move(value));
}
void answer(const shell::Responder& r, std::expected<Json, std::string> result) {
  if (result) {
    r.resolve(std::move(*result));
  } else {
    // The error text becomes a JSON string, the same shape in which argument errors and faults are
    // rejected.
    r.reject(Json(std::move(result.error())));
  }
}

// A page's asynchronous command runs on the workers of the `Core` the application holds. With no
// `Core` (a setup step that failed before it was made) there is no pool: the call runs here to
// its end, which comes at once, its first read or its body answering that nothing is there.
void start_task(const shell::AppHandle& app, asio::awaitable<void> task) {
  if (auto core = app->try_state<zc::Core>()) {
    zc::rt::spawn(core->runtime, std::move(task), "quorvantis_lib");
    return;
  }
  // The context is local, so `run()` has to finish the task before this function returns;
  // otherwise the task would be destroyed with the context and the page would get no answer. The
  // caller is blocked meanwhile.
  asio::io_context here;
  zc::rt::spawn_on(here.get_executor(), std::move(task), "quorvantis_lib");
  here.run();
}

// A thrown exception is a fault of the body; the page still gets an answer.
void answer_fault(const shell::Responder& r, const char* what) {
  // The exception text goes to the log and to the page alike. The prefix sets it apart from an
  // error that the body returned itself.
  ZLOG_ERROR("quorvantis_lib", "command failed: {}", what);
  r.reject(Json(std::string("internal error: ") + what));
}

template <Runs kRuns, class Body, class... P>
Row row(std::string_view name, Body body, P... params) {
  // Body and readers are copied into the closure because the arguments of `row` are gone when it
  // returns, while the closure serves later calls of the command.
  return Row{name, [body, params...](const shell::AppHandle& app, const shell::Invocation& inv) {
               if constexpr (kRuns == Runs::kMain) {
                 auto args = read_all(Call{app, inv}, params...);
                 if (!args) return inv.responder.reject(Json(args.error()));
                 try {
                   answer(inv.responder, std::apply(body, std::move(*args)));
                 } catch (const std::exception& e) {
                   answer_fault(inv.responder, e.what());
                 }
               } else {
                 // The coroutine lambda captures nothing and takes what it needs as by-value
                 // parameters, which live in the coroutine frame. Captures would belong to the
                 // lambda object, a temporary that ends with this statement, while the task may
                 // still be waiting to run.
                 start_task(app,
                            [](shell::AppHandle app, shell::Invocation inv, Body body,
                               P... params) -> asio::awaitable<void> {
                              // `args` stays in the frame until the coroutine ends. A body that
                              // takes references depends on this: they point into this tuple, or
                              // at the `Core` its `HeldCore` keeps alive, across the `co_await`
                              // below.
                              auto args = read_all(Call{app, inv}, params...);
                              if (!args) {
                                inv.responder.reject(Json(args.error()));
                                co_return;
                              }
                              try {
                                // For a coroutine body this only creates the awaitable; its code
                                // starts at the `co_await`. Both steps are inside the `try`, so an
                                // exception from either is answered.
                                auto result = std::apply(body, std::move(*args));
                                if constexpr (IsAwaitable<decltype(result)>::value) {
                                  answer(inv.responder, co_await std::move(result));
                                } else {
                                  answer(inv.responder, std::move(result));
                                }
                              } catch (const std::exception& e) {
                                answer_fault(inv.responder, e.what());
                              }
                            }(app, inv, body, params...));
               }
             }};
}

const std::vector<Row>& table() {
  // Readers must stand in the order of the body's parameters, since `std::apply` passes them by
  // position. The order also decides which error is reported: `browser_open` with an unknown
  // browser and no `url` complains about the browser only.
  static const std::vector<Row> rows = {
      row<Runs::kMain>("js_log", zc::commands::js_log, Str{"level"}, Str{"msg"}),
      row<Runs::kTask>("api_get", zc::commands::api_get, CoreRef{}, Str{"path"},
                       OptUInt{"maxAgeSec"}),
      row<Runs::kTask>("run_job", zc::jobs::run_job, Handle{}, CoreRef{}, Str{"id"}),
      row<Runs::kTask>("compare", commands::compare, CoreRef{}, Str{"q"}),
      row<Runs::kMain>("test_toast", zc::commands::test_toast, Handle{}, CoreRef{}),
      row<Runs::kMain>("keep_awake", zc::commands::keep_awake, CoreRef{}, Bool{"on"}),
      row<Runs::kMain>("window_show", zc::commands::window_show, Handle{}, Str{"label"}),
      row<Runs::kMain>("window_hide", zc::commands::window_hide, Handle{}, Str{"label"}),
      row<Runs::kTask>("startup_get", zc::commands::startup_get, Handle{}, CoreRef{}),
      row<Runs::kTask>("startup_set", zc::commands::startup_set, Handle{}, CoreRef{},
                       Bool{"enabled"}),
      row<Runs::kTask>("tracked_add", commands::tracked_add, Handle{}, CoreRef{}, Str{"query"},
                       OptStr{"title"}, OptStr{"thumbnail"}, OptNum{"price"}, OptStr{"storeName"},
                       OptStr{"link"}),
      row<Runs::kMain>("product_info", zc::commands::product_info, CoreRef{}),
      row<Runs::kMain>("settings_all", zc::commands::settings_all, CoreRef{}),
      row<Runs::kMain>("settings_set", zc::commands::settings_set, CoreRef{}, Str{"key"},
                       Str{"value"}),
      row<Runs::kMain>("browser_open", zc::commands::browser_open, CoreRef{},
                       Variant<zc::browser::Kind, decltype(&zc::browser::parse_kind)>{
                           "browser", "`chrome` or `edge`", &zc::browser::parse_kind},
                       OptStr{"profile"}, Str{"url"}),
      row<Runs::kMain>("tracked_list", commands::tracked_list, CoreRef{}),
      row<Runs::kMain>("price_history", commands::price_history, CoreRef{}, Int{"id"}),
      row<Runs::kTask>("simulate_drop", commands::simulate_drop, Handle{}, Int{"id"}),
      row<Runs::kMain>(
          "frontend_ready",
          [](const zc::Core&, const shell::AppHandle& app) {
            // The call needs only the handle; the wrapper lets `CoreRef` stand first in the row,
            // so that without a `Core` the page gets the state error and this line is not reached.
            return zc::commands::frontend_ready(app);
          },
          CoreRef{}, Handle{}),
      row<Runs::kTask>("browser_status", zc::commands::browser_status, CoreRef{}),
      row<Runs::kMain>("tracked_remove", commands::tracked_remove, Handle{}, CoreRef{}, Int{"id"}),
      row<Runs::kMain>("clipboard_enabled", clipboard::commands::clipboard_enabled, CoreRef{}),
      row<Runs::kMain>("tracked_set_target", commands::tracked_set_target, Handle{}, CoreRef{},
                       Int{"id"}, OptNum{"target"}),
      row<Runs::kMain>("set_clipboard_enabled", clipboard::commands::set_clipboard_enabled,
                       Handle{}, CoreRef{}, Bool{"enabled"}),
  };
  return rows;
}

}  // namespace

bool invoke_handler(const shell::AppHandle& app, shell::Invocation& call) {
  for (const auto& r : table()) {
    if (r.name == call.command) {
      r.start(app, call);
      // True means that the name was found, not that the command succeeded: a bad argument is
      // reported through the responder, and a task may not have answered yet.
      return true;
    }
  }
  return false;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& r : table()) names.push_back(r.name);
  return names;
}

}  // namespace quorvantis_lib
