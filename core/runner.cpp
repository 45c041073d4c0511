/*
 * Carries the program from its spec to its exit code and decides how a failed start is told.
 * `run_app` copies or moves the spec into a `SetupState` that it shares with the setup closure,
 * then stays in `platform.run` while the event loop lives. `setup` consumes that state there: a
 * step that fails leaves a `SetupFailure` in it and returns the error text for the log. The
 * window, shortcut and link handlers react to events meanwhile and lock weak pointers first where
 * they outlive the call that made them. After the loop `run_app` reads the failure back and picks
 * the dialog and the code.
 */
#include "core/runner.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>

#include <fmt/format.h>

#include "core/dialog.hpp"
#include "core/jobs.hpp"
#include "core/log.hpp"
#include "core/names.hpp"
#include "core/runtime.hpp"
#include "core/tray.hpp"
#include "core/windows.hpp"
#include "shell/application.hpp"
#include "shell/deep_link.hpp"
#include "shell/diagnostics.hpp"
#include "shell/platform.hpp"
#include "shell/window.hpp"

namespace zelmor_core {

namespace {
constexpr std::string_view kTarget = "zelmor_core";
// The framework's own messages (shell/diagnostics.hpp).
constexpr std::string_view kShellTarget = "shell";

bool is_link(const std::string& arg) {
  return arg.find("://") != std::string::npos;
}
}  // namespace

// Filled by `run_app` before the event loop starts and read by `setup` inside it. `schema` and
// `windows` hold views, so the texts they point to must stay alive until `setup` has used them.
struct SetupState {
  ProductInfo info;
  std::vector<std::string_view> schema;
  std::vector<std::string_view> windows;
  std::vector<ShortcutSpec> shortcuts;
  DeepLinkHook on_deep_link;
  sys::Platform facilities;
  // These two are moved in by `run_app` and taken out once by `setup`; after that the optional is
  // empty, so neither the jobs nor the ready hook can be started from here a second time.
  Guarded<std::optional<std::vector<JobSpec>>> jobs;
  Guarded<std::optional<std::move_only_function<void(shell::AppHandle)>>> on_ready;
  // Why the setup step failed, for the message once the event loop has ended (main thread).
  std::optional<SetupFailure> failure;
};

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    // The byte is read as unsigned so that the bytes of UTF-8 text, 0x80 and above, fail the `c <
    // 0x20` test below and are copied unchanged; a signed char would make them negative and escape
    // them.
    for (unsigned char c : items[i]) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    out += '"';
  }
  return out + "]";
}

namespace {

// Closing "main" only hides it; the program lives on in the tray. Where no tray host shows the
// icon, a hidden program could be reached only with `kill`: closing it then ends the program
// as the tray's Exit would.
void on_main_close(const shell::AppHandle& app, shell::Window& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEvent::Kind::kCloseRequested ||
      window.label() != names::window::kMain)
    return;
  // The close is cancelled on both paths: without a tray the program ends through `exit`, not
  // through the window's destruction. A null `app` falls through to hiding.
  event.prevent_close();
  if (app && !app->tray_shown()) {
    ZLOG_INFO(kTarget, "main window closed with no tray to return from: exiting");
    app->exit(0);
    return;
  }
  (void)window.hide();
}

// The handler is registered on the very window it hides, so it holds that window weakly; a strong
// pointer would let the window keep itself alive.
std::function<void(shell::WindowEvent&)> hide_on_blur(std::weak_ptr<shell::Window> window) {
  return [window](shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEvent::Kind::kFocusChanged || event.focused()) return;
    if (auto w = window.lock()) {
      ZLOG_DEBUG(kTarget, "window {} lost the focus: hidden", w->label());
      (void)w->hide();
    }
  };
}

shell::ShortcutHandler on_shortcut_pressed(std::weak_ptr<shell::App> app, AppCallback handler) {
  return [app, handler](const shell::AppHandle&, shell::ShortcutState state) {
    // Only the press acts, so the release of the same keys does not call the handler again. The
    // handler is called without a null check and must therefore be set.
    if (state != shell::ShortcutState::kPressed) return;
    ZLOG_DEBUG(kTarget, "shortcut pressed");
    if (auto a = app.lock()) (*handler)(a);
  };
}

shell::App::Listener on_deep_link_event(std::weak_ptr<shell::App> app, DeepLinkHook hook) {
  return [app, hook](const Json& payload) {
    if (!payload.is_array()) return;
    for (const auto& url : payload)
      if (!url.is_string()) return;
    auto a = app.lock();
    if (!a) return;
    for (const auto& url : payload) (*hook)(a, shell::normalize_url(url.get<std::string>()));
  };
}

// Hands every argument after the program's path that is a link to `hook`, in order.
void pass_links(const shell::AppHandle& app, const DeepLinkHook& hook,
                const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (is_link(args[i])) (*hook)(app, args[i]);
}

void on_second_instance(const shell::AppHandle& app, const DeepLinkHook& hook,
                        const std::vector<std::string>& args) {
  // The framework sees the arguments even when the product has no hook. The main window is shown
  // before the links are passed on, so a hook finds it already requested, and the log line holds
  // the arguments as `redact_link` returns them.
  app->handle_deep_link_args(args);
  std::vector<std::string> shown;
  for (const auto& a : args) shown.push_back(log::redact_link(a));
  ZLOG_INFO(kTarget, "second instance: {}", debug_list(shown));
  show_main(app);
  if (!hook || args.size() < 2) return;
  pass_links(app, hook, args);
}

// The framework's messages while the program runs: lines of the log at their severity.
void log_shell_message(shell::Severity severity, std::string_view message) {
  switch (severity) {
    case shell::Severity::kError:
      ZLOG_ERROR(kShellTarget, "{}", message);
      return;
    case shell::Severity::kWarning:
      ZLOG_WARN(kShellTarget, "{}", message);
      return;
  }
}

// The database's own words for a file that is damaged or is no database at all.
bool names_damage(std::string_view error) {
  // The error arrives as text, so the kind is found by looking for SQLite's own wording anywhere
  // in it. The third sign is needed because a message such as "malformed database schema (t)" does
  // not contain the text for SQLITE_CORRUPT, "database disk image is malformed".
  for (std::string_view sign : {std::string_view(sqlite3_errstr(SQLITE_NOTADB)),
                                std::string_view(sqlite3_errstr(SQLITE_CORRUPT)),
                                std::string_view("malformed database schema")})
    if (error.find(sign) != std::string_view::npos) return true;
  return false;
}

// Why no file can be made in `dir`, or none when one can. Tried rather than worked out from
// permissions: a read-only file system or another user's folder refuses all the same.
std::optional<std::string> refuses_files(const std::filesystem::path& dir) {
  const auto probe = dir / ".write-check";
  errno = 0;
  std::FILE* file = std::fopen(probe.string().c_str(), "wb");
  if (file == nullptr) return std::string(std::strerror(errno));
  std::fclose(file);
  std::error_code ignored;
  // The probe must not stay behind in the user's folder. If removing it fails the answer is still
  // that files can be made, and the next probe simply opens the same name again.
  std::filesystem::remove(probe, ignored);
  return std::nullopt;
}

// Opens the database in the data folder, or says which of the ways it can fail this was. A
// damaged file is only reported: the user decides what becomes of it.
std::expected<Db, SetupFailure> open_database(const std::filesystem::path& dir,
                                              std::span<const std::string_view> schema,
                                              std::string& error) {
  using Kind = SetupFailure::Kind;
  const auto path = dir / kDatabaseFile;
  std::error_code ignored;
  // Tested before opening, so that a folder with the database's name gets its own kind of failure
  // instead of SQLite's general complaint.
  if (std::filesystem::is_directory(path, ignored)) {
    error = fmt::format("the database {} is a folder, not a file", path.string());
    return std::unexpected(SetupFailure{Kind::kDatabaseIsFolder, path, {}});
  }
  auto db = Db::open(path, schema);
  if (db) return std::move(*db);
  error = db.error();
  // Damage is looked for before the folder is probed: a damaged file in a read-only folder is
  // reported as damaged. The probe runs only after a failed open, so a normal start writes no
  // extra file.
  if (names_damage(error)) return std::unexpected(SetupFailure{Kind::kDatabaseDamaged, path, {}});
  if (auto refused = refuses_files(dir)) {
    error =
        fmt::format("cannot write to the data folder {}: {} ({})", dir.string(), *refused, error);
    return std::unexpected(SetupFailure{Kind::kDataFolderNotWritten, dir, *refused});
  }
  // The database's words without the path, which the message gives already.
  std::string reason = error;
  const std::string prefix = fmt::format("cannot open the database {}: ", path.string());
  // `error` keeps the full text for the log and only `reason` is shortened: "cannot open the
  // database /d/zelmor.sqlite: disk I/O error" leaves "disk I/O error". A text that starts
  // differently is kept whole.
  if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
  return std::unexpected(SetupFailure{Kind::kDatabaseNotOpened, path, reason});
}

}  // namespace

void announce_net_state(Http& http, const shell::AppHandle& app) {
  http.on_offline_changed([weak = std::weak_ptr<shell::App>(app)](bool offline) {
    auto app = weak.lock();
    if (!app) return;
    Json payload = Json::object();
    payload["offline"] = offline;
    (void)app->emit(names::event::kNetState, payload);
  });
}

shell::Result<> setup(const shell::AppHandle& app, SetupState& state) {
  using Kind = SetupFailure::Kind;
  // Each failure is told twice: the structured one stays in `state` for the message box after the
  // loop, the text goes back to the framework and reaches the log through `on_setup_failed`.
  auto fail = [&](SetupFailure failure, std::string error) -> shell::Result<> {
    state.failure = std::move(failure);
    return std::unexpected(std::move(error));
  };
  ProductInfo info = state.info;
  // The version comes from the application's configuration and replaces the one in the product's
  // info; the HTTP client and the `Core` below both get this changed copy.
  info.version = app->config().version;

  auto dir = app->data_dir();
  if (!dir) return fail({Kind::kOther, {}, dir.error()}, dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  // A folder that exists already is no error for `create_directories`, so later starts pass here
  // too.
  if (ec || !std::filesystem::is_directory(*dir)) {
    std::error_code ignored;
    // Tells a file that occupies the path from a folder that could not be made: the first gives
    // "it is not a folder", the second the system's own reason, for instance a parent without
    // write permission.
    const bool file_in_way =
        std::filesystem::exists(*dir, ignored) && !std::filesystem::is_directory(*dir, ignored);
    std::string reason = ec && !file_in_way ? ec.message() : "it is not a folder";
    auto error = fmt::format("cannot create the data folder {}: {}", dir->string(), reason);
    return fail({file_in_way ? Kind::kDataFolderIsFile : Kind::kDataFolderNotMade, *dir, reason},
                std::move(error));
  }
  ZLOG_INFO(kTarget, "{} data dir: {}", info.brand, dir->string());

  std::string db_error;
  auto db = open_database(*dir, state.schema, db_error);
  if (!db) return fail(db.error(), db_error);

  auto http = Http::make(info.base, info.version);
  // Unlike the other failures this one ends the process on the spot with exit code 1, so no
  // message box follows.
  if (!http) rt::fatal("cannot create the HTTP client: " + http.error());

  auto core =
      std::make_shared<Core>(info, std::move(*db), std::move(*http), *dir, state.facilities);
  announce_net_state(core->http, app);
  app->manage(core);
  // A "navigate" that a page sends (the quick window hands its query over) is kept as the
  // pending route too, so a main page that was not listening still reaches it when it starts.
  app->listen(names::event::kNavigate, [weak = std::weak_ptr<Core>(core)](const Json& route) {
    // Anything but a string is ignored, and a new route replaces the one still waiting, so the
    // page gets the latest.
    if (auto c = weak.lock(); c && route.is_string())
      c->pending_route.replace(route.get<std::string>());
  });

  if (auto built = tray::build(app, core); !built)
    return fail({Kind::kOther, {}, built.error()}, built.error());
  // Asked after `tray::build`, which can succeed without the icon being visible. A tray that
  // cannot be built fails the setup; one that is merely not shown is a warning, and
  // `on_main_close` asks again at each close.
  if (!app->tray_shown())
    ZLOG_WARN(kTarget,
              "no system tray: neither a StatusNotifier host nor an XEmbed tray is running, so "
              "the tray icon is not shown and closing the main window ends the program");

  for (std::string_view label : state.windows)
    if (auto w = app->window(label)) w->on_event(hide_on_blur(w));

  for (const auto& shortcut : state.shortcuts) {
    auto registered =
        app->register_shortcut(shortcut.accelerator, on_shortcut_pressed(app, shortcut.handler));
    // A shortcut that cannot be registered, perhaps because another program holds it, costs only
    // that shortcut: the loop and the setup go on.
    if (registered) {
      ZLOG_INFO(kTarget, "hotkey registered: {}", shortcut.accelerator);
    } else {
      ZLOG_WARN(kTarget, "hotkey {} failed: {}", shortcut.accelerator, registered.error());
    }
  }

  if (state.on_deep_link) {
    // A link that started this process stands in its own arguments and is passed on here; the
    // listener handles those that come as events.
    pass_links(app, state.on_deep_link, app->args());
    app->listen(shell::kDeepLinkEvent, on_deep_link_event(app, state.on_deep_link));
  }

  if (auto jobs = state.jobs.take()) jobs::start(*core, app, std::move(*jobs));

  // Two tests, for two kinds of empty: the optional when the hook was already taken, and the
  // callable when the product gave none.
  if (auto ready = state.on_ready.take(); ready && *ready) (*ready)(app);

  const auto& args = app->args();
  // "--minimized" is the argument the start-up entry passes, so a program started at sign-in stays
  // in the tray.
  if (std::find(args.begin(), args.end(), "--minimized") == args.end()) show_main(app);

  (void)app->emit(names::event::kCoreReady, nullptr);
  return {};
}

int run_app(CoreSpec spec, shell::Config config, shell::CommandHandler dispatcher,
            shell::Platform& platform, sys::Platform facilities, std::vector<std::string> args) {
  log::install();
  const std::string brand(spec.info.brand);

  // Shared, because the builder and the closure in it are moved into `platform.run`, while
  // `failure` must still be readable here afterwards.
  auto state = std::make_shared<SetupState>();
  state->info = spec.info;
  state->schema = spec.schema;
  state->windows = spec.windows;
  state->shortcuts = spec.shortcuts;
  state->on_deep_link = spec.on_deep_link;
  state->facilities = facilities;
  state->jobs.replace(std::move(spec.jobs));
  state->on_ready.replace(std::move(spec.on_ready));
  DeepLinkHook hook = spec.on_deep_link;

  shell::Builder builder;
  builder.on_second_instance = [hook](const shell::AppHandle& app, std::vector<std::string> argv,
                                      std::string) { on_second_instance(app, hook, argv); };
  builder.deep_link = true;
  builder.opener = true;
  builder.global_shortcuts = true;
  builder.window_state = true;
  builder.command_handler = std::move(dispatcher);
  builder.clipboard = true;
  builder.setup = [state](const shell::AppHandle& app) { return setup(app, *state); };
  builder.on_setup_failed = [](const std::string& error) {
    ZLOG_ERROR(kTarget, "startup failed: {}", error);
  };
  builder.on_window_event = on_main_close;

  // The former receiver of diagnostics is put back as soon as the loop has ended, whatever the
  // outcome, and before any dialog opens.
  auto before = shell::set_diagnostics(log_shell_message);
  auto ran = platform.run(std::move(builder), std::move(config), std::move(args));
  shell::set_diagnostics(std::move(before));
  if (!ran) {
    ZLOG_ERROR(kTarget, "startup failed: {}", ran.error());
    startup_failure_dialog(facilities, brand, ran.error());
    return 1;
  }
  // Told once the windows are gone and nothing else runs: the box is the only thing on screen.
  if (state->failure) {
    // A failed setup answers 1 whatever code the event loop returned.
    setup_failure_dialog(facilities, brand, *state->failure);
    return 1;
  }
  return *ran;
}

void run(CoreSpec spec, shell::Config config, shell::CommandHandler dispatcher,
         shell::Platform& platform, sys::Platform facilities, std::vector<std::string> args) {
  int code = run_app(std::move(spec), std::move(config), std::move(dispatcher), platform,
                     std::move(facilities), std::move(args));
  // `_Exit` does not flush the standard streams, so text still buffered would be lost without
  // these calls.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace zelmor_core
