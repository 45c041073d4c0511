#include "core/startup.hpp"

#include <exception>

#include "core/runtime.hpp"
#include "core/tray.hpp"

namespace zelmor_core::startup {

namespace {

std::string autostart_name(std::string_view id) {
  return "com.zelmor." + std::string(id);
}

bool counts_as_on(sys::StartupTaskState state) {
  return state == sys::StartupTaskState::kEnabled ||
         state == sys::StartupTaskState::kEnabledByPolicy;
}

std::expected<bool, std::string> task_is_enabled(const sys::Platform& p) {
  auto task = p.startup_tasks->lookup(kTaskId);
  if (!task) return std::unexpected(task.error());
  auto state = (*task)->state();
  if (!state) return std::unexpected(state.error());
  return counts_as_on(*state);
}

std::expected<bool, std::string> task_set_enabled(const sys::Platform& p, bool on) {
  auto task = p.startup_tasks->lookup(kTaskId);
  if (!task) return std::unexpected(task.error());
  if (!on) {
    if (auto off = (*task)->disable(); !off) return std::unexpected(off.error());
    return false;
  }
  auto state = (*task)->request_enable();
  if (!state) return std::unexpected(state.error());
  switch (*state) {
    case sys::StartupTaskState::kEnabled:
    case sys::StartupTaskState::kEnabledByPolicy:
      return true;
    case sys::StartupTaskState::kDisabledByUser:
      return std::unexpected(std::string(kDisabledByUserError));
    case sys::StartupTaskState::kDisabledByPolicy:
      return std::unexpected(std::string(kDisabledByPolicyError));
    default:
      return false;
  }
}

std::expected<bool, std::string> run_value_is_set(const sys::Platform& p, std::string_view id) {
  // Where the desktop's own entry starts the program, that entry is the state: another tool
  // may have removed or switched it off while the Run value stayed.
  auto entry = p.autostart->is_enabled(autostart_name(id));
  if (!entry) return std::unexpected(entry.error());
  if (entry->has_value()) return **entry;
  auto key = p.registry->open_key(sys::Hive::kCurrentUser, kRunKey, sys::Access::kRead);
  if (!key) return std::unexpected(key.error());
  auto value = (*key)->get_value(value_name(id));
  return value && sys::value_text(*value).has_value();
}

std::expected<bool, std::string> run_value_set(const sys::Platform& p, std::string_view id,
                                               bool on) {
  auto key = p.registry->create_key(sys::Hive::kCurrentUser, kRunKey);
  if (!key) return std::unexpected(key.error());
  if (!on) {
    // The entry goes first: if it cannot, the value stays and both still say on.
    if (auto removed = p.autostart->disable(autostart_name(id)); !removed)
      return std::unexpected(removed.error());
    (void)(*key)->delete_value(value_name(id));
    return false;
  }
  auto exe = p.environment->current_exe();
  if (!exe) return std::unexpected(exe.error());
  auto written = (*key)->set_value(value_name(id), sys::Value::sz(run_command(exe->string())));
  if (!written) return std::unexpected(written.error());
  if (auto entry = p.autostart->enable(autostart_name(id), *exe, {"--minimized"}); !entry) {
    // Without the entry nothing starts at sign-in: take the value back so both say off.
    (void)(*key)->delete_value(value_name(id));
    return std::unexpected(entry.error());
  }
  return true;
}

}  // namespace

std::string value_name(std::string_view id) {
  return "Zelmor_" + std::string(id);
}

std::string run_command(std::string_view exe) {
  return "\"" + std::string(exe) + "\" --minimized";
}

std::expected<bool, std::string> is_enabled(const sys::Platform& p, std::string_view id) {
  return sys::is_packaged(*p.package) ? task_is_enabled(p) : run_value_is_set(p, id);
}

std::expected<bool, std::string> set_enabled(const sys::Platform& p, std::string_view id, bool on) {
  return sys::is_packaged(*p.package) ? task_set_enabled(p, on) : run_value_set(p, id, on);
}

}  // namespace zelmor_core::startup

namespace zelmor_core::commands {

namespace {

// The job's result, or the text of what ended it without one.
template <class F>
asio::awaitable<Answer> on_blocking_pool(const rt::Runtime& runtime, F f) {
  try {
    co_return co_await rt::blocking(runtime, [&f]() -> Answer {
      auto result = f();
      if (!result) return std::unexpected(result.error());
      return Json(*result);
    });
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

// The jobs capture only references into this frame, which outlives them: g++ 12 destroys a
// job's by-value captures twice once it has run on the pool.
asio::awaitable<Answer> startup_get(shell::AppHandle app, std::shared_ptr<Core> core) {
  std::string id(core->info.id);
  const sys::Platform& facilities = core->facilities;
  auto answer = co_await on_blocking_pool(
      core->runtime, [&facilities, &id] { return startup::is_enabled(facilities, id); });
  if (answer && answer->is_boolean()) tray::show_autostart(app, answer->get<bool>());
  co_return answer;
}

asio::awaitable<Answer> startup_set(shell::AppHandle app, std::shared_ptr<Core> core,
                                    bool enabled) {
  std::string id(core->info.id);
  const sys::Platform& facilities = core->facilities;
  auto answer = co_await on_blocking_pool(core->runtime, [&facilities, &id, enabled] {
    return startup::set_enabled(facilities, id, enabled);
  });
  if (answer && answer->is_boolean()) tray::show_autostart(app, answer->get<bool>());
  co_return answer;
}

}  // namespace zelmor_core::commands
