/*
 * Assembles the product's description, starts the core with it and supplies the callbacks the core
 * calls back into. `run` answers a lone `--version` itself; otherwise it builds the `CoreSpec`,
 * uses its base address to build the framework configuration on a separate thread, and moves both
 * into `zc::run` together with `invoke_handler`. The jobs, shortcut and hooks in the description
 * are closures that receive the application handle when they fire, so nothing here keeps global
 * state. Callbacks that need the `Core` look it up through that handle and do nothing when it is
 * absent.
 */
#include "app/lib.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/clipboard.hpp"
#include "app/config/config.hpp"
#include "app/dispatch.hpp"
#include "app/jobs.hpp"
#include "app/names.hpp"
#include "app/store.hpp"
#include "core/log.hpp"
#include "core/runner.hpp"
#include "core/windows.hpp"
#include "shell/application.hpp"

namespace quorvantis_lib {

namespace zc = zelmor_core;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it.
shell::Config build_config_on_big_stack(std::string web_base) {
  // Lives on the caller's stack and is shared with the thread by pointer. That holds because the
  // function joins the thread before it returns; no lock is needed, since the caller touches
  // `work` again only after the join.
  struct Work {
    std::string web_base;
    std::optional<shell::Config> config;
  } work{std::move(web_base), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* w = static_cast<Work*>(p);
        // The result is left in the optional because the thread's own return value is just a
        // pointer.
        w->config = config::generated_context(config::embedded_assets(), w->web_base);
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attr);
  // `pthread_create` returns the error number and does not set `errno`, so `rc` is what `strerror`
  // needs. `_Exit` runs no exit handlers or static destructors and need not flush streams, hence
  // the explicit flush before it.
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::fflush(stderr);
    std::_Exit(1);
  }
  pthread_join(thread, nullptr);
  return std::move(*work.config);
}

#ifndef ZELMOR_DEV_BUILD
#error "ZELMOR_DEV_BUILD must be set by the build"
#endif

// The price refresh first runs 45 s after start. A development build lets end-to-end tests
// shorten that with QUORVANTIS_TEST_FIRST_REFRESH_MS (whole milliseconds).
std::chrono::nanoseconds first_refresh_delay() {
#if ZELMOR_DEV_BUILD
  if (const char* text = std::getenv("QUORVANTIS_TEST_FIRST_REFRESH_MS")) {
    char* end = nullptr;
    long long ms = std::strtoll(text, &end, 10);
    // The whole text must be a number: "250" gives 250 ms, while an empty text, "250ms" and "-1"
    // fall through to the default. Zero is accepted and means no delay.
    if (end != text && *end == '\0' && ms >= 0) return std::chrono::milliseconds(ms);
  }
#endif
  return 45s;
}

template <class F>
zc::JobRun launcher(F body) {
  // The inner lambda is no coroutine: it calls `body`, which returns an awaitable owning its
  // handle in its own frame. The job therefore does not depend on this closure staying alive while
  // it runs.
  return std::make_shared<std::function<asio::awaitable<zc::JobOutcome>(shell::AppHandle)>>(
      [body](shell::AppHandle app) { return body(std::move(app)); });
}

}  // namespace

zc::JobRun price_refresh_launcher() {
  return launcher(jobs::price_refresh);
}
zc::JobRun watch_digest_launcher() {
  return launcher(jobs::watch_digest);
}

zc::CoreSpec product_spec(const zc::sys::Platform& facilities) {
  zc::CoreSpec spec;
  // `facilities.package` is dereferenced here, so the caller must have set it.
  spec.info = zc::ProductInfo::make("quorvantis", "Quorvantis", "#0E6B4F", kEmoji,
                                    "Know when the price is right.", "zelmor-quorvantis",
                                    *facilities.package);
  spec.schema = {store::kSchema.begin(), store::kSchema.end()};
  // The refresh repeats every 21,600 s, which is six hours, after its own first delay. The digest
  // is a daily job tied to a setting key and the time "10:00".
  spec.jobs = {
      zc::JobSpec{names::job::kPriceRefresh, zc::Interval{21'600s, first_refresh_delay()},
                  price_refresh_launcher()},
      zc::JobSpec{names::job::kWatchDigest,
                  zc::Daily{names::setting::kDigestTime, "10:00", std::nullopt},
                  watch_digest_launcher()},
  };
  spec.shortcuts = {zc::ShortcutSpec{"CmdOrCtrl+Shift+P",
                                     std::make_shared<std::function<void(shell::AppHandle)>>(
                                         [](shell::AppHandle app) { on_quick_shortcut(app); })}};
  spec.windows = {names::window::kQuick};
  spec.on_deep_link = std::make_shared<std::function<void(shell::AppHandle, std::string)>>(
      [](shell::AppHandle app, std::string url) { on_deep_link(app, url); });
  spec.on_ready = [](shell::AppHandle app) { on_ready(app); };
  return spec;
}

void run(shell::Platform& platform, zc::sys::Platform facilities, std::vector<std::string> args) {
  // Answered at once, before anything starts: no display, session bus or running instance is
  // needed to ask an installed program what it is.
  if (args.size() == 2 && args[1] == "--version") {
    std::printf("%s %s\n", std::string(config::kProductName).c_str(),
                std::string(config::kVersion).c_str());
    std::fflush(stdout);
    std::exit(0);
  }
  // The order of these steps matters: `product_spec` reads `facilities` and the configuration
  // reads `spec.info.base`, and both objects are moved away in the `zc::run` call.
  zc::CoreSpec spec = product_spec(facilities);
  shell::Config config = build_config_on_big_stack(spec.info.base);
  zc::run(std::move(spec), std::move(config), invoke_handler, platform, std::move(facilities),
          std::move(args));
}

void on_deep_link(const shell::AppHandle& app, const std::string& url) {
  // The log gets the redacted form of the link, while routing works on the full one.
  ZLOG_INFO("quorvantis_lib", "deep link: {}", zc::log::redact_link(url));
  zc::navigate(app, zc::route_from_url(url));
}

void on_quick_shortcut(const shell::AppHandle& app) {
  // The window is toggled before the event goes out, and the event is sent whichever way the
  // toggle went. Its result is dropped, so a failed delivery has no effect here.
  zc::toggle_window(app, names::window::kQuick);
  (void)app->emit_to(names::window::kQuick, names::event::kQuickFocus, nullptr);
}

void on_ready(const shell::AppHandle& app) {
  auto core = app->try_state<zc::Core>();
  // The null test comes first because `start_watcher` is given `*core`. The setting is consulted
  // here once, when the application becomes ready.
  if (core && clipboard::is_enabled(app)) clipboard::start_watcher(app, *core);
}

bool notify(const shell::AppHandle& app, std::string title, std::string body, std::string link) {
  auto core = app->try_state<zc::Core>();
  // False here means that no toast was attempted, as there is no `Core` to raise it with.
  if (!core) return false;
  return zc::toast::notify(app, *core, std::move(title), std::move(body), std::move(link));
}

zc::toast::ClickAction on_compare_toast_activated(shell::AppHandle app, std::string candidate) {
  // Weakly, as every toast's click (see toast::route_click).
  return [weak = std::weak_ptr<shell::App>(app), candidate = std::move(candidate)] {
    // The action may be kept longer than the application; a strong handle in it would keep the
    // application alive. The lock yields a strong handle for the length of the click, or null once
    // the application is gone, and then the click does nothing.
    auto app = weak.lock();
    if (!app) return;
    zc::show_window(app, names::window::kQuick);
    (void)app->emit_to(names::window::kQuick, names::event::kQuickQuery, zc::Json(candidate));
  };
}

}  // namespace quorvantis_lib
