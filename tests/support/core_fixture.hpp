// A real `Core` for tests: a SQLite file in a temporary folder, an HTTP client for a base
// (by default a loopback port nobody listens on), the operating-system facilities the test
// gives (tests/support/facilities.hpp: fakes where it gives none) and a headless
// application holding it, the client's offline changes announced to its pages as the setup
// step has them announced. Its tasks run on the run time the `Core` owns.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/core.hpp"
#include "core/runner.hpp"
#include "shell/headless/app.hpp"
#include "tests/support/facilities.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmor_core::testing {

// The product's two windows, as far as the core's tests need them.
inline shell::Config test_config() {
  shell::Config c;
  c.product_name = "Quorvantis";
  c.identifier = "com.zelmor.quorvantis";
  c.version = "0.2.3";
  c.deep_link_schemes = {"zelmor-quorvantis"};
  c.windows = {shell::WindowConfig{.label = "main", .url = "index.html", .title = "Quorvantis"},
               shell::WindowConfig{.label = "quick", .url = "quick.html", .title = "Quick"}};
  c.capability = {
      .windows = {"main", "quick"},
      .commands = {"listen", "unlisten", "emit", "emit_to", "open_url", "start_dragging"},
      .opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"}};
  c.default_icon = {.width = 1, .height = 1, .rgba = {14, 107, 79, 255}};
  return c;
}

struct CoreFixture {
  TempDir dir;
  std::shared_ptr<shell::headless::App> app;
  std::shared_ptr<Core> core;

  // The web client's time-out is generous unless a test of the time-out gives its own: a
  // loopback answer on a busy machine under the sanitizers may take seconds.
  explicit CoreFixture(std::string base = "http://127.0.0.1:9",
                       std::span<const std::string_view> schema = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(30),
                       shell::Builder builder = {})
      : CoreFixture(sys::Platform{}, std::move(base), schema, timeout, std::move(builder)) {}

  // `given`: the facilities the core holds, in place of the Linux ones.
  explicit CoreFixture(sys::Platform given, std::string base = "http://127.0.0.1:9",
                       std::span<const std::string_view> schema = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(30),
                       shell::Builder builder = {})
      : app(shell::headless::App::make(test_config(), std::move(builder))) {
    auto set = facilities(std::move(given));
    auto db = Db::open(dir / "zelmor.sqlite", schema);
    if (!db) throw std::runtime_error(db.error());
    auto http = Http::make(base, "9.9.9", timeout);
    if (!http) throw std::runtime_error(http.error());
    auto info =
        ProductInfo::make("quorvantis", "Quorvantis", "#0E6B4F", "\xF0\x9F\x8F\xB7",
                          "Know when the price is right.", "zelmor-quorvantis", *set.package);
    info.base = base;
    core = std::make_shared<Core>(std::move(info), std::move(*db), std::move(*http), dir.path(),
                                  std::move(set));
    // As the setup step wires them: the client's offline changes reach the pages.
    announce_net_state(core->http, app);
    app->manage(core);
  }

  // Runs `task` on the core's workers, as a page's asynchronous command runs, and answers its
  // result once it has ended.
  template <class T>
  T run_on_workers(asio::awaitable<T> task) {
    return asio::co_spawn(core->runtime.workers(), std::move(task), asio::use_future).get();
  }
};

}  // namespace zelmor_core::testing
