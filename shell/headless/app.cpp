/*
 * Runs an application without a real desktop: windows, tray, menus, shortcuts and clipboard are
 * plain fields, and what the program asks of the system is recorded so that it can be read back.
 * Calls that stand for the user or the desktop change those fields or copy the handlers under a
 * lock, then run the handlers through run_on_main with the lock released. Two mutexes split the
 * state: mutex_ guards the recorded state and the windows, queue_mutex_ the task queue and the
 * loop's thread. Platform::run claims the calling thread as the main one, runs setup, publishes
 * the app to waiters and then drains the queue until exit is called.
 */
#include "shell/headless/app.hpp"

#include <fmt/format.h>

namespace shell::headless {

namespace {

// An item that is nothing but its data. The mutex guards only the mark, since the kind, id and
// text do not change after construction, so the mark can be read and flipped from different
// threads.
class HeadlessMenuItem final : public MenuItem {
 public:
  HeadlessMenuItem(Kind kind, std::string id, std::string text, bool checked)
      : kind_(kind), id_(std::move(id)), text_(std::move(text)), checked_(checked) {}
  Kind kind() const override { return kind_; }
  const std::string& id() const override { return id_; }
  std::string text() const override { return text_; }
  Result<bool> is_checked() override {
    // Only check items have a mark; a normal item or a separator gives an error here, not false.
    if (kind_ != Kind::kCheck) return std::unexpected(std::string("not a check item"));
    std::lock_guard lock(mutex_);
    return checked_;
  }
  Result<> set_checked(bool checked) override {
    if (kind_ != Kind::kCheck) return std::unexpected(std::string("not a check item"));
    std::lock_guard lock(mutex_);
    checked_ = checked;
    return {};
  }

 private:
  Kind kind_;
  std::string id_, text_;
  std::mutex mutex_;
  bool checked_;
};

}  // namespace

// ---- Window ----------------------------------------------------------------------------

Window::Window(App& app, WindowConfig config) : app_(app), config_(std::move(config)) {
  visible_ = config_.visible;
}

// Under the app's lock, so that a hook sees and changes the window's state at once; a focus
// change a hook asks for is made once the lock is released (it runs the windows' handlers).
Result<> Window::enter(std::string_view operation, const std::function<void()>& body) {
  // Two levels of emptiness matter here: no value means no focus change was asked for, while a
  // null pointer means that no window is to have the focus. Hiding the focused window yields the
  // null pointer, which still passes the `if (focus)` below.
  std::optional<Window*> focus;
  {
    std::lock_guard lock(app_.mutex_);
    // Recorded before the closed check, so an operation on a closed window shows up in the list
    // even though it fails. An empty name leaves no record.
    if (!operation.empty()) operations_.push_back(std::string(operation));
    if (closed_) return std::unexpected(closed_error());
    body();
    // The request is taken and reset in one step; otherwise the next operation would repeat it.
    focus = std::exchange(focus_change_, std::nullopt);
  }
  if (focus) app_.focus_changed(*focus);
  return {};
}

Result<> Window::do_show() {
  visible_ = true;
  return {};
}

Result<> Window::do_hide() {
  visible_ = false;
  // focused_ stays as it is here: focus_changed finds the windows to notify by comparing it with
  // the new state, and clearing it early would swallow the focus-lost event.
  if (focused_) focus_change_ = nullptr;
  return {};
}

Result<> Window::do_unminimize() {
  minimized_ = false;
  return {};
}

Result<> Window::do_set_focus() {
  // This still counts as success, so the caller sees no error and no focus event follows.
  if (!visible_ || minimized_) return {};  // a hidden window cannot take the focus
  focus_change_ = this;
  return {};
}

Result<bool> Window::do_is_visible() {
  return visible_;
}

Result<bool> Window::do_is_focused() {
  return focused_;
}

Result<bool> Window::do_is_minimized() {
  return minimized_;
}

void Window::on_event(std::function<void(WindowEvent&)> handler) {
  std::lock_guard lock(app_.mutex_);
  handlers_.push_back(std::move(handler));
}

// Stands for the user minimizing the window, so it bypasses enter and is not recorded as an
// operation. visible_ is left alone: a minimized window still reports itself visible.
void Window::minimize() {
  bool lost = false;
  {
    std::lock_guard lock(app_.mutex_);
    minimized_ = true;
    lost = focused_;
  }
  if (lost) app_.focus_changed(nullptr);
}

// Marks the window closed, after which enter refuses further operations. The window is not taken
// out of the app's list here; destroy_window does that.
void Window::close() {
  bool lost = false;
  {
    std::lock_guard lock(app_.mutex_);
    closed_ = true;
    visible_ = false;
    lost = focused_;
  }
  if (lost) app_.focus_changed(nullptr);
}

std::vector<std::string> Window::operations() const {
  std::lock_guard lock(app_.mutex_);
  return operations_;
}

void Window::clear_operations() {
  std::lock_guard lock(app_.mutex_);
  operations_.clear();
}

// ---- App ------------------------------------------------------------------------------------

App::App(Config config, Builder builder, std::vector<std::string> args)
    : BasicApp(std::move(config), std::move(builder), std::move(args)) {
  // The config parameter has been moved into the base class by now, so the windows are made from
  // the stored copy.
  for (const auto& w : this->config().windows) add_window(std::make_shared<Window>(*this, w));
}

std::shared_ptr<App> App::make(Config config, Builder builder, std::vector<std::string> args) {
  return std::make_shared<App>(std::move(config), std::move(builder), std::move(args));
}

std::shared_ptr<Window> App::headless_window(std::string_view label) {
  // The unchecked cast relies on the app's windows all being headless ones, as those added by the
  // constructor are. An unknown label must come back from window() as null.
  return std::static_pointer_cast<Window>(window(label));
}

// Moves the focus to `gained`, or away from all windows when it is null. If A has the focus and B
// gains it, the changes are (A, false) and (B, true); a window that already has the focus yields
// no change and no event. Must be called without mutex_ held, as it takes the lock itself.
void App::focus_changed(Window* gained) {
  // Work out who lost and who gained the focus, then tell them on the main thread.
  std::vector<std::pair<std::shared_ptr<Window>, bool>> changes;
  const auto all = windows();
  {
    std::lock_guard lock(mutex_);
    for (const auto& any : all) {
      auto w = std::static_pointer_cast<Window>(any);
      bool now = w.get() == gained;
      if (w->focused_ != now) {
        w->focused_ = now;
        changes.emplace_back(w, now);
      }
    }
  }
  if (changes.empty()) return;
  // The task may run later on the loop's thread, so it holds shared ownership of the app and,
  // through `changes`, of the windows.
  auto self = std::static_pointer_cast<App>(shared_from_this());
  run_on_main([self, changes = std::move(changes)] {
    // Losses first, as a real window system reports them.
    for (bool gained_pass : {false, true}) {
      for (const auto& [w, focused] : changes) {
        if (focused != gained_pass) continue;
        WindowEvent e(WindowEvent::Kind::kFocusChanged, focused);
        std::vector<std::function<void(WindowEvent&)>> own;
        {
          // The handlers are copied under the lock and called outside it, so a handler may itself
          // call methods that lock, such as on_event.
          std::lock_guard lock(self->mutex_);
          own = w->handlers_;
        }
        self->dispatch_window_event(*w, e, own);
      }
    }
  });
}

void App::blur_all() {
  focus_changed(nullptr);
}

// The unnamed flag is ignored; these items keep no enabled state.
Result<MenuItemHandle> App::menu_item(std::string id, std::string text, bool) {
  return std::make_shared<HeadlessMenuItem>(MenuItem::Kind::kNormal, std::move(id), std::move(text),
                                            false);
}

Result<MenuItemHandle> App::check_menu_item(std::string id, std::string text, bool, bool checked) {
  return std::make_shared<HeadlessMenuItem>(MenuItem::Kind::kCheck, std::move(id), std::move(text),
                                            checked);
}

Result<MenuItemHandle> App::separator() {
  return std::make_shared<HeadlessMenuItem>(MenuItem::Kind::kSeparator, "", "", false);
}

Result<> App::create_tray(TraySpec spec) {
  std::lock_guard lock(mutex_);
  // One tray per app: a second request fails and leaves the first in place, whatever its id.
  if (tray_) return std::unexpected(fmt::format("a tray icon with id {} exists already", spec.id));
  tray_ = Tray{std::move(spec)};
  return {};
}

bool App::tray_shown() {
  std::lock_guard lock(mutex_);
  return tray_.has_value() && tray_host_;
}

void App::set_tray_host(bool present) {
  std::lock_guard lock(mutex_);
  tray_host_ = present;
}

Result<> App::register_shortcut(const std::string& accelerator, ShortcutHandler handler) {
  std::lock_guard lock(mutex_);
  // Checked first, so with shortcuts not set up even a refused accelerator reports this error. The
  // same accelerator may be registered more than once; each handler is then kept.
  if (!builder().global_shortcuts)
    return std::unexpected(std::string("global shortcuts are not set up"));
  if (refused_shortcuts_.contains(accelerator))
    return std::unexpected(fmt::format("{} is already taken by another program", accelerator));
  shortcuts_.emplace_back(accelerator, std::move(handler));
  return {};
}

Result<std::string> App::read_clipboard_text() {
  std::lock_guard lock(mutex_);
  if (!clipboard_) return std::unexpected(std::string("the clipboard holds no text"));
  return *clipboard_;
}

Result<> App::write_clipboard_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  clipboard_ = text;
  return {};
}

Result<> App::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (fail_open_url_) return std::unexpected(std::string("no handler for the address"));
  opened_.push_back(url);
  return {};
}

// Queues the task only when the loop is running and the caller is on another thread; otherwise the
// task runs at once in the caller. A task started from the loop's own thread therefore runs ahead
// of those already queued.
void App::run_on_main(std::function<void()> task) {
  {
    std::lock_guard lock(queue_mutex_);
    if (loop_running_ && std::this_thread::get_id() != loop_thread_) {
      queue_.push_back(std::move(task));
      queue_cv_.notify_one();
      return;
    }
  }
  // Outside the lock, so that the task can call run_on_main again.
  task();
}

bool App::on_main_thread() const {
  auto* self = const_cast<App*>(this);
  std::lock_guard lock(self->queue_mutex_);
  return !loop_running_ || std::this_thread::get_id() == loop_thread_;
}

// Waits for the task to finish, which is why callers can capture locals by reference. On the
// loop's thread the task runs inline and the promise is already set when get is reached, so it
// does not wait for itself.
void App::call_on_main(std::function<void()> task) {
  std::promise<void> done;
  auto fut = done.get_future();
  run_on_main([&] {
    task();
    done.set_value();
  });
  fut.get();
}

void App::exit(int code) {
  if (builder().window_state) {
    GeometryMap geometry;
    for (const auto& w : windows()) {
      auto* hw = static_cast<Window*>(w.get());
      // There is no real placement to save, so each window gets position 0, 0 and its configured
      // size.
      geometry[w->label()] = {0, 0, hw->config().width, hw->config().height};
    }
    (void)save_geometry(geometry);
  }
  // queue_mutex_ is taken before mutex_. Code that holds mutex_ must therefore not call
  // run_on_main, which takes queue_mutex_, or two threads could block each other.
  std::lock_guard qlock(queue_mutex_);
  {
    std::lock_guard lock(mutex_);
    // The first code wins: exit(3) followed by exit(0) leaves 3.
    if (!exit_code_) exit_code_ = code;
  }
  // Set under queue_mutex_, so the loop cannot miss the wake-up between testing its condition and
  // going to sleep.
  stop_ = true;
  queue_cv_.notify_all();
}

std::optional<int> App::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// Separate from run_loop so that setup can run before the loop does: from here on this thread
// counts as the main one and tasks from others wait in the queue.
void App::start_loop_here() {
  std::lock_guard lock(queue_mutex_);
  loop_running_ = true;
  loop_thread_ = std::this_thread::get_id();
}

void App::run_loop() {
  start_loop_here();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue_mutex_);
      queue_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      // stop_ alone does not end the loop; tasks queued before the exit still run.
      if (queue_.empty()) break;  // stopped and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
  std::lock_guard lock(queue_mutex_);
  loop_running_ = false;
}

Result<> App::deliver_to_pages(std::string_view label, std::string_view event,
                               const Json& payload) {
  // An empty label addresses all pages and is recorded as "*"; any other label must name an
  // existing window, or nothing is recorded.
  if (!label.empty() && !window(label))
    return std::unexpected(fmt::format("no window {}", label));
  std::lock_guard lock(mutex_);
  events_.push_back({label.empty() ? "*" : std::string(label), std::string(event), payload});
  return {};
}

Result<> App::start_dragging(const std::string& window) {
  std::lock_guard lock(mutex_);
  // Recorded among the page events under a name in parentheses, with a null payload.
  events_.push_back({window, "(start_dragging)", nullptr});
  return {};
}

std::vector<EmittedEvent> App::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<EmittedEvent> App::events_named(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<EmittedEvent> out;
  for (const auto& e : events_)
    if (e.event == event) out.push_back(e);
  return out;
}

void App::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::vector<std::string> App::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::string> App::shortcuts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [accel, h] : shortcuts_) out.push_back(accel);
  return out;
}

std::optional<Tray> App::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

void App::refuse_shortcut(std::string accelerator) {
  std::lock_guard lock(mutex_);
  refused_shortcuts_.insert(std::move(accelerator));
}

// Runs each handler registered under exactly this spelling, in order of registration, and returns
// when they are done. An accelerator nobody registered does nothing.
void App::press_shortcut(const std::string& accelerator, ShortcutState state) {
  std::vector<ShortcutHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [accel, h] : shortcuts_)
      if (accel == accelerator) handlers.push_back(h);
  }
  auto self = shared_from_this();
  call_on_main([&] {
    for (const auto& h : handlers) h(self, state);
  });
}

void App::click_menu(const std::string& id) {
  auto t = tray();
  if (!t) return;
  for (const auto& item : t->spec.menu) {
    // The mark flips before the handler runs, so a handler that reads is_checked sees the new
    // state.
    if (item->id() == id && item->kind() == MenuItem::Kind::kCheck)
      (void)item->set_checked(!item->is_checked().value_or(false));
  }
  auto self = shared_from_this();
  call_on_main([&] {
    if (t->spec.on_menu) t->spec.on_menu(self, id);
  });
}

void App::fire_icon_event(const TrayIconEvent& event) {
  auto t = tray();
  if (!t) return;
  auto self = shared_from_this();
  call_on_main([&] {
    if (t->spec.on_icon) t->spec.on_icon(self, event);
  });
}

// Returns true only when a handler prevented the close; an unknown label gives false as well. The
// handlers get the local event by reference, so their decision can be read once call_on_main
// returns. A close request nobody prevents removes the window.
bool App::fire_window_event(const std::string& label, WindowEvent event) {
  auto w = headless_window(label);
  if (!w) return false;
  call_on_main([&] {
    std::vector<std::function<void(WindowEvent&)>> own;
    {
      std::lock_guard lock(mutex_);
      own = w->handlers_;
    }
    dispatch_window_event(*w, event, own);
  });
  bool prevented = event.close_prevented();
  if (event.kind() == WindowEvent::Kind::kCloseRequested && !prevented) destroy_window(label);
  return prevented;
}

void App::destroy_window(const std::string& label) {
  if (auto w = window(label)) remove_window(*w);
}

void App::second_launch(std::vector<std::string> args, std::string cwd) {
  auto self = shared_from_this();
  call_on_main([&] {
    if (builder().on_second_instance) builder().on_second_instance(self, args, cwd);
  });
}

// No value makes reads fail, while an empty string still counts as text.
void App::set_clipboard_text(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  clipboard_ = std::move(text);
}

void App::fail_open_url(bool fail) {
  std::lock_guard lock(mutex_);
  fail_open_url_ = fail;
}

std::future<std::pair<bool, Json>> App::page_call(const std::string& window,
                                                  const std::string& command, Json args) {
  // Shared because the responder keeps a copy of the callback, and the answer may come after this
  // method has returned.
  auto promise = std::make_shared<std::promise<std::pair<bool, Json>>>();
  auto fut = promise->get_future();
  Responder responder([promise](bool ok, Json value) {
    promise->set_value({ok, std::move(value)});
  });
  run_on_main([this, window, command, args = std::move(args), responder]() mutable {
    handle_page_call(window, command, std::move(args), responder);
  });
  return fut;
}

// ---- Platform ----------------------------------------------------------------------------------

void Platform::fail_build(std::string message) {
  std::lock_guard lock(mutex_);
  fail_build_ = std::move(message);
}

void Platform::refuse_shortcut(std::string accelerator) {
  std::lock_guard lock(mutex_);
  refused_shortcuts_.push_back(std::move(accelerator));
}

// Blocks until setup has run, whether or not it succeeded; the app is handed over before its loop
// starts.
std::shared_ptr<App> Platform::wait_for_app() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return ready_; });
  return app_;
}

Result<int> Platform::run(Builder builder, Config config, std::vector<std::string> args) {
  {
    std::lock_guard lock(mutex_);
    if (fail_build_) return std::unexpected(*fail_build_);
  }
  auto app = App::make(std::move(config), std::move(builder), std::move(args));
  {
    std::lock_guard lock(mutex_);
    // Passed on before setup, so that shortcuts registered there already meet the refusals.
    for (const auto& accel : refused_shortcuts_) app->refuse_shortcut(accel);
  }
  app->start_loop_here();
  app->run_on_main([&] {});  // the loop's thread is this one; setup runs here, first
  const int setup_failed = app->run_setup() ? 0 : 1;
  {
    std::lock_guard lock(mutex_);
    app_ = app;
    ready_ = true;
  }
  cv_.notify_all();
  // A failed setup returns 1 without entering the loop; waiters have been woken by then, so they
  // do not hang.
  if (setup_failed) return setup_failed;
  app->run_loop();
  return app->exit_code().value_or(0);
}

}  // namespace shell::headless
