// libFuzzer target for the command dispatcher: each input is one page call, made on a
// headless app holding a real Core (a SQLite file in a temporary folder, the stand-in maker
// service on a loopback port), and the call's answer is awaited, whichever thread gives it.
//
// Input: the command name, a line feed, then the arguments as JSON text. Text that does not
// parse as JSON becomes the value of every argument key the commands read, so that bytes which
// are not UTF-8 reach the bodies as well. A call that is never answered aborts the run.
//
// When the arguments are followed by a line feed, the record separator (0x1E) and a line feed,
// the bytes after them are the service's answer: the call is made on a second Core, whose
// service (a loopback server of the harness) answers every request with those bytes, so that
// the web client reads, checks, stores and decodes what the fuzzer makes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "app/store.hpp"
#include "core/log.hpp"
#include "core/sys/platform.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/facilities.hpp"
#include "tests/support/http_server.hpp"
#include "tools/standin/service.hpp"

namespace zc = zelmor_core;
using namespace std::chrono_literals;

namespace {

constexpr auto kAnswerLimit = 30s;
// The watch list, cache and settings (and the stand-in's record of requests) are emptied this
// often, so that a long run keeps its speed and memory and its calls stay comparable.
constexpr unsigned kResetEvery = 1000;

constexpr std::string_view kArgumentKeys[] = {
    "level", "msg",     "path",  "maxAgeSec", "id",        "q",     "on",
    "label", "enabled", "query", "title",     "thumbnail", "price", "storeName",
    "link",  "key",     "value", "browser",   "profile",   "url",   "target"};

// What the system would do with a toast, a browser start, an opened address or an
// execution-state request, dropped: nothing of it may pile up over millions of calls.
struct DropToasts final : zc::sys::Notifier {
  std::expected<void, std::string> show(zc::sys::Toast, zc::sys::Activation) override { return {}; }
};
struct DropStarts final : zc::sys::ProcessLauncher {
  std::expected<void, std::string> start(const std::filesystem::path&,
                                         const std::vector<std::string>&) override {
    return {};
  }
};
struct DropOpens final : zc::sys::ShellOpen {
  std::expected<void, std::string> open(const std::string&) override { return {}; }
};
struct IgnoreExecutionState final : zc::sys::ExecutionState {
  std::uint32_t set_thread_execution_state(std::uint32_t) override {
    return zc::sys::kEsContinuous;
  }
};

shell::Builder with_dispatcher() {
  shell::Builder b;
  b.command_handler = quorvantis_lib::invoke_handler;
  return b;
}

constexpr std::string_view kAnswerMark = "\n\x1e\n";

// A service that answers every request with the current input's bytes.
struct EchoService {
  zc::testing::HttpServer server;
  std::mutex mutex;
  std::string body;

  EchoService() {
    server.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.set_content(body, "application/json");
    });
    server.start();
  }
  void answer_with(std::string_view bytes) {
    std::lock_guard lock(mutex);
    body.assign(bytes);
  }
};

// A Core for the two jobs, with two watched products, so that a price check has something to
// read the answer for.
std::unique_ptr<zc::testing::CoreFixture> make_core(const std::string& base,
                                                    const zc::sys::Platform& facilities) {
  auto fx = std::make_unique<zc::testing::CoreFixture>(
      facilities, base, quorvantis_lib::store::kSchema, 5s, with_dispatcher());
  // `run_job` finds the product's two jobs, as after start-up.
  fx->core->jobs.replace(quorvantis_lib::product_spec(facilities).jobs);
  return fx;
}

void watch_two(const zc::Db& db) {
  for (const char* query : {"ipad air", "kindle paperwhite"})
    (void)quorvantis_lib::store::upsert_tracked(db, query, {}, {});
}

void run_sql(const zc::Db& db, std::initializer_list<const char*> statements) {
  auto conn = db.lock();
  for (const char* sql : statements)
    if (auto stmt = conn->prepare(sql)) (void)stmt->run();
}

struct World {
  standin::Service service;
  std::unique_ptr<zc::testing::CoreFixture> fx;
  EchoService echo;
  std::unique_ptr<zc::testing::CoreFixture> echoed;
  unsigned calls = 0;

  World() {
    zc::log::configure("off", "never");
    // The test set's fakes, but for what would pile up over millions of calls.
    const zc::sys::Platform facilities =
        zc::testing::facilities({.execution_state = std::make_shared<IgnoreExecutionState>(),
                                 .processes = std::make_shared<DropStarts>(),
                                 .notifier = std::make_shared<DropToasts>(),
                                 .shell_open = std::make_shared<DropOpens>()});
    if (auto started = service.start(); !started) {
      std::fprintf(stderr, "the stand-in service did not start: %s\n", started.error().c_str());
      std::abort();
    }
    fx = make_core(service.base_url(), facilities);
    echoed = make_core(echo.server.base(), facilities);
    watch_two(echoed->core->db);
  }

  // The Core a call goes to, its service set up for it.
  zc::testing::CoreFixture& for_call(std::optional<std::string_view> answer) {
    if (!answer) return *fx;
    echo.answer_with(*answer);
    // Every call asks the service: a stored copy would answer instead.
    run_sql(echoed->core->db, {"DELETE FROM http_cache"});
    return *echoed;
  }

  void reset_now_and_then() {
    fx->app->clear_events();
    echoed->app->clear_events();
    if (++calls % kResetEvery != 0) return;
    service.reset();  // it keeps every request it answered
    for (const auto* f : {fx.get(), echoed.get()})
      run_sql(f->core->db,
              {"DELETE FROM tracked", "DELETE FROM http_cache", "DELETE FROM settings"});
    watch_two(echoed->core->db);
  }
};

World& world() {
  static World* w = new World();  // kept for the whole run: tasks of late answers still use it
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  const std::string name(input.substr(0, line_end));
  std::string_view rest =
      line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
  std::optional<std::string_view> answer;
  if (const auto mark = rest.find(kAnswerMark); mark != std::string_view::npos) {
    answer = rest.substr(mark + kAnswerMark.size());
    rest = rest.substr(0, mark);
  }

  zc::Json args = zc::Json::parse(rest, nullptr, false);
  if (args.is_discarded()) {
    args = zc::Json::object();
    for (auto key : kArgumentKeys) args[std::string(key)] = std::string(rest);
  }

  auto reply = w.for_call(answer).app->page_call("main", name, std::move(args));
  if (reply.wait_for(kAnswerLimit) != std::future_status::ready) {
    std::fprintf(stderr, "no answer to `%s` within %lld s\n", name.c_str(),
                 static_cast<long long>(kAnswerLimit.count()));
    std::abort();
  }
  auto [ok, value] = reply.get();
  (void)ok;
  // The answer is written for the page as the GTK shell writes it.
  (void)value.dump(-1, ' ', false, zc::Json::error_handler_t::replace);
  w.reset_now_and_then();
  return 0;
}
