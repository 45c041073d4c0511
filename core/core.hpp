// The records that cross the boundary between the product and the core (`ProductInfo`,
// `CoreSpec`, `ShortcutSpec`, `JobSpec`, `Schedule`), the one shared `Core` object with the
// run time it owns, the clock `now_ms` and the `product_info` answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/db.hpp"
#include "core/guarded.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/sys/platform.hpp"
#include "shell/types.hpp"

namespace zelmor_core {

// The maker's domain the product's web base is formed with (a build setting).
std::string_view maker_domain();

struct ProductInfo {
  std::string_view id;
  std::string_view brand;
  std::string base;
  std::string_view color;
  std::string_view emoji;
  std::string_view tagline;
  std::string_view scheme;
  bool packaged = false;
  std::string version;

  // base = "https://<id>.<maker domain>" (a development build may take a loopback base from
  // QUORVANTIS_DEV_WEB_BASE instead), version = the build's (product::kVersion), packaged
  // from the process's package identity as `package` answers it.
  static ProductInfo make(std::string_view id, std::string_view brand, std::string_view color,
                          std::string_view emoji, std::string_view tagline, std::string_view scheme,
                          sys::PackageIdentity& package);

  Json to_json() const;
};

using Duration = std::chrono::nanoseconds;

struct Interval {
  Duration every;
  Duration first;
};

struct Daily {
  std::string_view time_key;
  std::string_view default_time;
  std::optional<std::vector<std::uint8_t>> weekdays;  // Monday = 0 … Sunday = 6
};

using Schedule = std::variant<Interval, Daily>;

// How a run ended: done, or why it could not do its work, in plain words (the job has logged
// the details itself).
using JobOutcome = std::expected<void, std::string>;
// One run of a job: a new task each call, which may move between worker threads.
using JobRun = std::shared_ptr<const std::function<asio::awaitable<JobOutcome>(shell::AppHandle)>>;

struct JobSpec {
  std::string_view id;
  Schedule schedule;
  JobRun run;
};

using AppCallback = std::shared_ptr<const std::function<void(shell::AppHandle)>>;
using DeepLinkHook = std::shared_ptr<const std::function<void(shell::AppHandle, std::string)>>;

struct ShortcutSpec {
  std::string accelerator;  // e.g. "CmdOrCtrl+Shift+P"
  AppCallback handler;
};

struct CoreSpec {
  ProductInfo info;
  std::vector<std::string_view> schema;
  std::vector<JobSpec> jobs;
  std::vector<ShortcutSpec> shortcuts;
  std::vector<std::string_view> windows;  // labels that hide when they lose focus
  DeepLinkHook on_deep_link;              // may be empty
  std::move_only_function<void(shell::AppHandle)> on_ready;  // may be empty; called once
};

// The application object, made once by the setup step and shared for the life of the process.
// It holds the operating-system facilities the program was started with and the run time its
// tasks and blocking work run on: the core reaches them only through it.
struct Core {
  // First, so that it goes last: whatever the members below still hand its pools as they go
  // (an answer of the web client) finds them there.
  rt::Runtime runtime;
  ProductInfo info;
  Db db;
  Http http;
  std::filesystem::path data_dir;
  sys::Platform facilities;
  Guarded<std::vector<JobSpec>> jobs;
  Guarded<std::optional<std::string>> pending_route;

  Core(ProductInfo info, Db db, Http http, std::filesystem::path data_dir, sys::Platform facilities)
      : info(std::move(info)),
        db(std::move(db)),
        http(std::move(http)),
        data_dir(std::move(data_dir)),
        facilities(std::move(facilities)) {}
};

// Unix milliseconds, sub-second part truncated.
std::int64_t to_unix_ms(std::chrono::system_clock::time_point t);
std::int64_t now_ms();

}  // namespace zelmor_core
