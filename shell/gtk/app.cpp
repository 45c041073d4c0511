/*
 * Runs a desktop program on GTK and WebKitGTK, from process start to exit code. Platform::run
 * registers the application, sends a second launch to the first instance, and otherwise runs the
 * main loop; the first command line makes App::activate build the windows and load their pages. A
 * page's call comes in through Window::on_message and App::page_message and is answered through a
 * ReplyHandle, while events go out to the pages as scripts. GTK objects are used on the main
 * thread, which other threads reach through the MainQueue. App::exit only ends the loop;
 * App::shutdown then tears the windows down.
 */
#include "shell/gtk/app.hpp"

#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "shell/diagnostics.hpp"
#include "shell/gtk/desktop_entry.hpp"
#include "shell/gtk/pages.hpp"
#include "shell/gtk/shortcuts.hpp"
#include "shell/gtk/tray.hpp"
#if ZELMOR_DEV_BUILD
#include "shell/gtk/test_hooks.hpp"
#endif

namespace shell::gtk {

namespace {

using namespace std::chrono_literals;

// How long a thread other than the main one is kept blocked in run_script and read_clipboard_text
// before it gets an error; a late answer then goes into a promise nobody reads.
constexpr auto kScriptTimeout = 30s;
constexpr auto kClipboardTimeout = 5s;

// Gives the page {"ok":true,"value":...} on success and {"ok":false,"error":...} on failure, so
// that the bridge can tell the two apart by one key.
void send_envelope(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, Json value) {
  ZELMOR_GTK_MAIN();
  Json envelope = Json::object();
  envelope["ok"] = ok;
  envelope[ok ? "value" : "error"] = std::move(value);
  // As JSON text, which the bridge parses: a copy of an object would lose the order of its keys.
  JSCValue* reply_value = jsc_value_new_string(context, dump(envelope).c_str());
  webkit_script_message_reply_return_value(reply, reply_value);
  g_object_unref(reply_value);
}

// One page call's way back. WebKit's reply object is used and released on the main thread;
// a call that nobody answered is rejected rather than left pending in the page.
class ReplyHandle {
 public:
  ReplyHandle(WebKitScriptMessageReply* reply, JSCContext* context, std::string command,
              std::shared_ptr<MainQueue> queue)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        command_(std::move(command)),
        queue_(std::move(queue)) {}
  ReplyHandle(const ReplyHandle&) = delete;
  ~ReplyHandle() {
    // The last owner may let go on another thread, and this object is gone by the time a queued
    // task runs. So the task gets the raw pointers and the command by value, takes over the two
    // references, and rejects the call first if no answer was sent.
    auto* reply = reply_;
    auto* context = context_;
    bool answered = answered_;
    std::string command = std::move(command_);
    queue_->run([reply, context, answered, command] {
      if (!answered)
        send_envelope(reply, context, false,
                      fmt::format("Command {} ended without an answer", command));
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  void send(bool ok, Json value) {
    ZELMOR_GTK_MAIN();
    if (answered_) return;
    answered_ = true;
    send_envelope(reply_, context_, ok, std::move(value));
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string command_;
  std::shared_ptr<MainQueue> queue_;
  bool answered_ = false;
};

// The window's focus changes as the X server reports them, core or XInput 2 (as GDK selects
// them), with the mode that tells a grab's from a real one.
GdkFilterReturn x_focus_filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
  // Runs before GDK turns the X event into a GTK signal, so grab_blurred_ is already set when
  // on_focus_out() looks at it.
  auto* xevent = static_cast<XEvent*>(raw);
  auto* window = static_cast<Window*>(data);
  if (xevent->type == FocusIn || xevent->type == FocusOut) {
    window->x_focus_event(xevent->type == FocusIn, xevent->xfocus.mode, xevent->xfocus.detail);
  } else if (xevent->type == GenericEvent && xevent->xcookie.data != nullptr &&
             (xevent->xcookie.evtype == XI_FocusIn || xevent->xcookie.evtype == XI_FocusOut)) {
    auto* focus = static_cast<XIFocusOutEvent*>(xevent->xcookie.data);
    // The passive grab of a global shortcut's key counts as a grab.
    int mode = focus->mode == XINotifyPassiveGrab     ? NotifyGrab
               : focus->mode == XINotifyPassiveUngrab ? NotifyUngrab
                                                      : focus->mode;
    window->x_focus_event(xevent->xcookie.evtype == XI_FocusIn, mode, focus->detail);
  }
  return GDK_FILTER_CONTINUE;
}

// Receives this process's own command line first and then those of later launches. second_launch()
// tells them apart; the 0 returned becomes the exit status of the launch that sent the arguments.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, void* data) {
  auto* app = static_cast<App*>(data);
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(command_line);
  app->second_launch(std::move(args), cwd != nullptr ? cwd : "");
  return 0;
}

// The monitors' work areas, the primary (or else the first) first.
std::vector<ScreenArea> work_areas() {
  std::vector<ScreenArea> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return areas;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // A display need not name a primary monitor; the first one stands in, so that it still leads the
  // list. With monitors A and B and B primary, the result is B, A.
  if (primary == nullptr && gdk_display_get_n_monitors(display) > 0)
    primary = gdk_display_get_monitor(display, 0);
  auto add = [&](GdkMonitor* monitor) {
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    if (r.width > 0 && r.height > 0) areas.push_back({r.x, r.y, r.width, r.height});
  };
  if (primary != nullptr) add(primary);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i); monitor != primary) add(monitor);
  return areas;
}

void serve(WebKitURISchemeRequest* request, void* data) {
  // The context holds a weak pointer, so a request that comes after the App has gone ends with an
  // error and does not keep the App alive.
  auto app = static_cast<std::weak_ptr<App>*>(data)->lock();
  if (!app) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, kLoopEnded);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  serve_asset(app->config(), request);
}

}  // namespace

// ---- Window ------------------------------------------------------------------------------

Window::Window(App& app, WindowConfig config, std::optional<WindowGeometry> saved)
    : app_(app), config_(std::move(config)) {
  ZELMOR_GTK_MAIN();
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  window_ = GTK_WIDGET(window);
  gtk_window_set_title(window, config_.title.c_str());
  // What the last run saved may no longer fit: another screen, or a damaged file.
  const Placement placed = place_window(config_, saved, work_areas());
  const int width = placed.width, height = placed.height;
  // Seeds the remembered place, so that geometry() has an answer and do_show() a target even
  // before the window is first shown.
  if (placed.position)
    last_geometry_ = WindowGeometry{placed.position->first, placed.position->second, width, height};
  gtk_window_set_default_size(window, width, height);
  GdkGeometry limits{};
  int hints = 0;
  // The limits come in pairs, so the side left unset gets a value that does not bind: a minimum
  // width of 400 alone gives 400 by 1, a maximum width of 800 alone gives 800 by 32767.
  if (config_.min_width || config_.min_height) {
    limits.min_width = config_.min_width.value_or(1);
    limits.min_height = config_.min_height.value_or(1);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config_.max_width || config_.max_height) {
    limits.max_width = config_.max_width.value_or(G_MAXSHORT);
    limits.max_height = config_.max_height.value_or(G_MAXSHORT);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0)
    gtk_window_set_geometry_hints(window, nullptr, &limits, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(window, config_.resizable);
  gtk_window_set_decorated(window, config_.decorations);
  gtk_window_set_keep_above(window, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, config_.skip_taskbar);
  gtk_window_set_focus_on_map(window, config_.focus);
  if (placed.position) {
    gtk_window_move(window, placed.position->first, placed.position->second);
  } else if (config_.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  if (auto icon = make_pixbuf(app_.config().default_icon)) {
    gtk_window_set_icon(window, *icon);
    g_object_unref(*icon);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Registered with a reply, so that the page's post returns a promise that page_message() settles
  // later. The signal's detail is the channel name, so on_message() hears only that channel.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel,
                                                                         nullptr);
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                   G_CALLBACK(&Window::on_message), this);
  if (app_.builder().opener) {
    WebKitUserScript* script =
        webkit_user_script_new(link_click_script().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // Every window's page runs in one web process: our pages are one origin, and a second
  // process would cost as much memory as the first. Each view keeps its own content manager,
  // so a message still names the window that sent it.
  WebKitWebView* peer = app_.process_peer();
  if (peer != nullptr) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", peer,
                                         "user-content-manager", content, nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                         "user-content-manager", content, nullptr));
  }
  g_object_unref(content);
  GdkRGBA background{config_.background.r / 255.0, config_.background.g / 255.0,
                     config_.background.b / 255.0, config_.background.a / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  // A window the user cannot resize keeps the configured size rather than its page's.
  if (!config_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(&Window::on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&Window::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&Window::on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&Window::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&Window::on_state), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&Window::on_destroy), this);
  // Under a window manager a global shortcut's key grab takes the keyboard focus from the
  // focused window for as long as the key is down: that is no loss of focus to the user, and
  // the shortcut that toggles this window must see it still focused.
  if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(window_))) {
    // Realizing creates the GdkWindow now; before that there is nothing to hang the filter on.
    gtk_widget_realize(window_);
    gdk_window_add_filter(gtk_widget_get_window(window_), &x_focus_filter, this);
  }
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&Window::on_button_press), this);
  g_signal_connect(window_, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<Window*>(self)->app_.caret_activity();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&Window::on_button_release), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Window::on_web_process_gone), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Window::on_load_changed), this);
}

void Window::load(bool reload) {
  ZELMOR_GTK_MAIN();
  if (view_ == nullptr) return;
  if (reload) {
    webkit_web_view_reload(view_);
  } else {
    webkit_web_view_load_uri(view_, page_url(app_.config(), config_.url).c_str());
  }
}

// Any change of a load's state counts, since the first one to arrive means that the load has
// started. App::page_load_started() ignores those that follow while loads are open.
void Window::on_load_changed(WebKitWebView*, int, void* data) {
  static_cast<Window*>(data)->app_.page_load_started();
}

Window::~Window() = default;  // the GTK side goes in destroy(), on the main thread

void Window::destroy() {
  ZELMOR_GTK_MAIN();
  // Emits "destroy", where on_destroy() clears window_; a second call therefore does nothing.
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void Window::dispatch(WindowEvent& event) {
  // The handlers run from a copy, without the lock, so one of them may call on_event(); what it
  // adds hears the next event, not this one.
  std::vector<std::function<void(WindowEvent&)>> own;
  {
    std::lock_guard lock(handlers_mutex_);
    own = handlers_;
  }
  app_.dispatch_window_event(*this, event, own);
}

void Window::on_event(std::function<void(WindowEvent&)> handler) {
  std::lock_guard lock(handlers_mutex_);
  handlers_.push_back(std::move(handler));
}

// On the main thread, waiting for it, while the GTK window exists.
Result<> Window::enter(std::string_view, const std::function<void()>& body) {
  // The closed check runs in the same main-thread task as the body, so the body starts with a
  // window that exists. Since the call waits, capturing the body by reference is enough.
  return app_.queue().call([&]() -> Result<> {
    ZELMOR_GTK_MAIN();
    if (window_ == nullptr) return std::unexpected(closed_error());
    body();
    return {};
  });
}

Result<> Window::do_show() {
  // GTK forgets a hidden window's place; put it back where the user left it, as far as the
  // monitors of the moment allow (one may have gone since).
  if (!gtk_widget_get_visible(window_) && last_geometry_) {
    auto* window = GTK_WINDOW(window_);
    const Placement placed = place_window(config_, last_geometry_, work_areas());
    if (placed.position) gtk_window_move(window, placed.position->first, placed.position->second);
    // The size is touched only when the new placement changed it: a window left at 1200 by 800
    // that still fits is moved and not resized.
    if (config_.resizable &&
        (placed.width != last_geometry_->width || placed.height != last_geometry_->height))
      gtk_window_resize(window, placed.width, placed.height);
  }
  gtk_widget_show(window_);
  return {};
}

Result<> Window::do_hide() {
  if (gtk_widget_get_visible(window_)) {
    // Read before hiding, because geometry() answers for a hidden window with this remembered
    // value.
    last_geometry_ = geometry();
    gtk_widget_hide(window_);
  }
  // Otherwise a window hidden during a key grab could count as focused once it is shown again.
  grab_blurred_ = false;
  return {};
}

Result<> Window::do_unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Result<> Window::do_set_focus() {
  if (!gtk_widget_get_visible(window_)) return {};  // a hidden window cannot take the focus
  // Window managers compare this time with the last user action before they let a window take the
  // focus. Outside an event, as in a task from the queue, GTK has no time to give, so the last
  // click or shortcut noted in the App is used.
  std::uint32_t time = gtk_get_current_event_time();
  if (time == GDK_CURRENT_TIME) time = app_.user_time();
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
  return {};
}

Result<bool> Window::do_is_visible() {
  return gtk_widget_get_visible(window_) != FALSE;
}

Result<bool> Window::do_is_focused() {
  return gtk_widget_get_visible(window_) &&
         (gtk_window_is_active(GTK_WINDOW(window_)) || grab_blurred_);
}

Result<bool> Window::do_is_minimized() {
  return iconified_;
}

// Live values for a window on screen; for a hidden or closed one the last remembered, which is
// empty if the window was never placed or shown.
std::optional<WindowGeometry> Window::geometry() const {
  ZELMOR_GTK_MAIN();
  if (window_ == nullptr || !gtk_widget_get_visible(window_)) return last_geometry_;
  WindowGeometry g;
  gtk_window_get_position(GTK_WINDOW(window_), &g.x, &g.y);
  gtk_window_get_size(GTK_WINDOW(window_), &g.width, &g.height);
  return g;
}

Result<> Window::start_dragging() {
  ZELMOR_GTK_MAIN();
  if (window_ == nullptr) return std::unexpected(closed_error());
  // The window manager takes over from a button that is held, so the press saved by
  // on_button_press() must still be there; a page call that comes after the release is refused.
  if (!press_) return std::unexpected(fmt::format("no mouse button is down in window {}", label()));
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_->button),
                             static_cast<gint>(press_->x_root), static_cast<gint>(press_->y_root),
                             press_->time);
  // The release now goes to the window manager and may never reach on_button_release(), so the
  // press is dropped here; a stale one would let a later call start a drag with no button down.
  press_.reset();
  return {};
}

int Window::on_delete(GtkWidget*, void*, void* data) {
  auto* self = static_cast<Window*>(data);
  WindowEvent event(WindowEvent::Kind::kCloseRequested);
  self->dispatch(event);
  // TRUE stops GTK from destroying the window. FALSE lets it go on, and on_destroy() follows.
  return event.close_prevented() ? TRUE : FALSE;
}

int Window::on_focus_in(GtkWidget*, void*, void* data) {
  WindowEvent event(WindowEvent::Kind::kFocusChanged, true);
  static_cast<Window*>(data)->app_.caret_activity();
  static_cast<Window*>(data)->dispatch(event);
  return FALSE;
}

int Window::on_focus_out(GtkWidget*, void*, void* data) {
  auto* self = static_cast<Window*>(data);

  if (self->grab_blurred_) return FALSE;  // only a key grab: the focus comes back with its end
  WindowEvent event(WindowEvent::Kind::kFocusChanged, false);
  self->dispatch(event);
  return FALSE;
}

void Window::x_focus_event(bool in, int mode, int detail) {
  // Focus that moves to a child window or merely follows the pointer leaves the window's own focus
  // as it was.
  if (detail == NotifyInferior || detail == NotifyPointer) return;
  // A held shortcut runs like this: the focus goes out with NotifyGrab and the flag goes up,
  // on_focus_out() stays silent, and the key's release brings the focus in with NotifyUngrab,
  // which clears the flag.
  if (!in && mode == NotifyGrab) {
    grab_blurred_ = true;
  } else if (!in && mode == NotifyWhileGrabbed && grab_blurred_) {
    // The focus really moved on while the key was held: a loss GTK will not report, since it
    // counts the window unfocused since the grab began.
    grab_blurred_ = false;
    // Told from an idle callback, because the X filter runs while GDK is still taking in the
    // event, and handlers may close or change the window. The weak pointer allows for a window
    // released before the callback runs, and the test of window_ covers one that is closed but
    // still held.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* weak = static_cast<std::weak_ptr<Window>*>(p);
          if (auto w = weak->lock(); w && w->window_ != nullptr) {
            WindowEvent lost(WindowEvent::Kind::kFocusChanged, false);
            w->dispatch(lost);
          }
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<Window>(weak_from_this()),
        [](gpointer p) { delete static_cast<std::weak_ptr<Window>*>(p); });
  } else if (mode == NotifyNormal || mode == NotifyUngrab) {
    grab_blurred_ = false;
  }
}

int Window::on_configure(GtkWidget*, void*, void* data) {
  auto* self = static_cast<Window*>(data);
  // Kept aside, since the new geometry is stored before the handlers run and they should already
  // see it. A move from x 10 to 30 at the same size raises kMoved alone; with nothing remembered
  // yet, both events are raised.
  auto before = self->last_geometry_;
  // For a hidden window geometry() returns the remembered value, so nothing differs and no event
  // is raised.
  auto now = self->geometry();
  if (!now) return FALSE;
  self->last_geometry_ = now;
  if (!before || before->x != now->x || before->y != now->y) {
    WindowEvent event(WindowEvent::Kind::kMoved);
    self->dispatch(event);
  }
  if (!before || before->width != now->width || before->height != now->height) {
    WindowEvent event(WindowEvent::Kind::kResized);
    self->dispatch(event);
  }
  return FALSE;
}

int Window::on_state(GtkWidget*, void* raw, void* data) {
  auto* event = static_cast<GdkEventWindowState*>(raw);
  static_cast<Window*>(data)->iconified_ =
      (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void Window::on_destroy(GtkWidget*, void* data) {
  auto* self = static_cast<Window*>(data);
  // Disconnected first: the view and its content manager may outlive this object by a reference
  // held elsewhere, and their handlers carry a bare pointer to it.
  if (self->view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(self->view_, self);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(self->view_),
                                         self);
  }
  g_signal_handlers_disconnect_by_data(self->window_, self);
  // This must come before window_ is cleared, since geometry() reads the live window through it.
  // Afterwards geometry() still answers with the final place, also in the handlers of kDestroyed.
  if (!self->app_.shutting_down() && self->window_ != nullptr &&
      gtk_widget_get_visible(self->window_))
    self->last_geometry_ = self->geometry();
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->press_.reset();
  if (self->app_.shutting_down()) return;
  WindowEvent event(WindowEvent::Kind::kDestroyed);
  self->dispatch(event);
  // This has to come last: the list may hold the only reference, so self may be gone after the
  // call.
  self->app_.forget_window(self);
}

int Window::on_button_press(GtkWidget*, void* raw, void* data) {
  auto* event = static_cast<GdkEventButton*>(raw);
  auto* self = static_cast<Window*>(data);
  if (event->type == GDK_BUTTON_PRESS)
    self->press_ = Press{event->button, event->x_root, event->y_root, event->time};
  self->app_.note_user_time(event->time);
  self->app_.caret_activity();
  return FALSE;
}

int Window::on_button_release(GtkWidget*, void*, void* data) {
  static_cast<Window*>(data)->press_.reset();
  return FALSE;
}

int Window::on_message(void*, void* value, void* reply, void* data) {
  auto* self = static_cast<Window*>(data);
  self->app_.page_message(*self, value, reply);
  return TRUE;  // answered later, through the reply
}

void Window::on_web_process_gone(WebKitWebView*, int reason, void* data) {
  auto* self = static_cast<Window*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->view_ == nullptr) return;
  diagnose(Severity::kWarning,
           fmt::format(
               "the page of window {} stopped ({})", self->label(),
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed"));
  // Comes before load_page(), which would otherwise find loads still open and send the page
  // straight into a process in which no load has started yet.
  self->app_.web_process_ended(*self);
  // Reload a page that crashed, but not one that crashes again at once: that would spin.
  auto now = g_get_monotonic_time();
  // A crash 3 seconds after the window's last one leaves the page stopped; one 6 seconds after
  // reloads it.
  if (now - self->last_crash_ > 5 * G_USEC_PER_SEC) self->app_.load_page(*self, true);
  self->last_crash_ = now;
}

// ---- App -------------------------------------------------------------------------------------

App::App(Config config, Builder builder, std::vector<std::string> args,
         std::shared_ptr<MainQueue> queue, GApplication* application)
    : BasicApp(std::move(config), std::move(builder), std::move(args)),
      queue_(std::move(queue)),
      application_(application) {}

App::~App() = default;

std::shared_ptr<Window> App::gtk_window(std::string_view label) {
  return std::static_pointer_cast<Window>(window(label));
}

void App::forget_window(Window* window) {
  // The window is released here, after the list's lock: its handlers may call back.
  remove_window(*window);
}

WebKitWebView* App::process_peer() {
  ZELMOR_GTK_MAIN();
  // The first window with a live view will do, since they share one process. activate() adds a
  // window to the list before it makes the next, so the next finds its peer here.
  for (const auto& w : windows())
    if (auto* view = static_cast<Window*>(w.get())->view_; view != nullptr) return view;
  return nullptr;
}

// Called on clicks, key presses and a gained focus: blinking goes on again if it had stopped, and
// the countdown starts afresh. With a timeout of 10 seconds and keys at 0 and 7, the cursor goes
// still at 17.
void App::caret_activity() {
  ZELMOR_GTK_MAIN();
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  if (!caret_checked_) {
    // Only a desktop whose text cursors blink has a blinking to stop.
    caret_checked_ = true;
    gboolean blink = FALSE;
    // Read once, before this code changes the setting itself: a later read could find its own
    // FALSE and take it for the desktop's.
    g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout",
                 &caret_timeout_s_, nullptr);
    caret_managed_ = blink && caret_timeout_s_ > 0;
  }
  if (!caret_managed_) return;
  if (caret_still_) {
    caret_still_ = false;
    g_object_set(settings, "gtk-cursor-blink", TRUE, nullptr);
  }
  if (caret_timer_ != 0) g_source_remove(caret_timer_);
  caret_timer_ = g_timeout_add_seconds(
      static_cast<guint>(caret_timeout_s_),
      [](gpointer self) -> gboolean {
        auto* app = static_cast<App*>(self);
        // The source ends with this return, so its id is cleared; removing it later would name a
        // source that no longer exists.
        app->caret_timer_ = 0;
        app->caret_still_ = true;
        g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
        return G_SOURCE_REMOVE;
      },
      this);
}

void App::note_user_time(std::uint32_t time) {
  ZELMOR_GTK_MAIN();
  // GDK_CURRENT_TIME means that no time is known; storing it would wipe out a real one that
  // do_set_focus() and open_url() still need.
  if (time != GDK_CURRENT_TIME) user_time_ = time;
}

std::uint32_t App::user_time() const {
  ZELMOR_GTK_MAIN();
  return user_time_;
}

void App::activate() {
  ZELMOR_GTK_MAIN();
  activated_ = true;
  // The program ends only through exit(), never because its last window closed.
  g_application_hold(application_);
  auto self = std::static_pointer_cast<App>(shared_from_this());

  context_ = webkit_web_context_new();
  // The context gets a weak pointer of its own on the heap, and the last argument deletes it when
  // the context is done with the scheme. A shared pointer would let the App and its context keep
  // each other alive.
  webkit_web_context_register_uri_scheme(
      context_, kScheme, &serve, new std::weak_ptr<App>(self),
      [](void* p) { delete static_cast<std::weak_ptr<App>*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  shortcuts_ = std::make_unique<Shortcuts>();

  GeometryMap saved = builder().window_state ? load_geometry() : GeometryMap{};
  for (const auto& config : this->config().windows) {
    std::optional<WindowGeometry> geometry;
    if (auto it = saved.find(config.label); it != saved.end()) geometry = it->second;
    auto window = std::make_shared<Window>(*this, config, geometry);
#if ZELMOR_DEV_BUILD
    test_hooks::watch(*this, *window);
#endif
    add_window(window);
    load_page(*window, false);
  }
  for (const auto& w : windows())
    if (static_cast<Window*>(w.get())->config().visible) (void)w->show();

  register_with_desktop();
  caret_activity();

  if (!run_setup()) {
    setup_failed_ = true;
    g_application_quit(application_);
  }
}

// WebKit lets a page go ahead as soon as an earlier page of the same web process has asked
// the network process to allow their site, without waiting for that answer, and a network
// process that sees the second page's requests first (one still starting, on a busy machine)
// ends the web process as one that broke its rules: no "web-process-terminated" for that, and
// the pages stay blank. So a page goes into a web process only once another page's load has
// started there, which comes after the answer.
void App::load_page(Window& window, bool reload) {
  ZELMOR_GTK_MAIN();
  // A window has at most one waiting load; the newest request replaces an older one, with its own
  // reload flag.
  std::erase_if(waiting_loads_, [&](const auto& w) { return w.first.lock().get() == &window; });
  // Three windows at start: the first loads at once and is remembered in first_load_, the second
  // and third wait, and the first sign of a load opens the way for both. From then on loads go
  // straight through until the process ends.
  switch (loads_) {
    case Loads::kNone:
      loads_ = Loads::kFirstStarting;
      first_load_ = window.weak_from_this();
      window.load(reload);
      break;
    case Loads::kFirstStarting:
      waiting_loads_.emplace_back(window.weak_from_this(), reload);
      break;
    case Loads::kOpen:
      window.load(reload);
      break;
  }
}

void App::page_load_started() {
  ZELMOR_GTK_MAIN();
  if (loads_ == Loads::kOpen) return;
  loads_ = Loads::kOpen;
  first_load_.reset();
  // The list is emptied before the loop, so that a load_page() call made from inside it would not
  // change the list being walked. Windows that have gone meanwhile are skipped.
  for (auto& [weak, reload] : std::exchange(waiting_loads_, {}))
    if (auto window = weak.lock()) window->load(reload);
}

// Say windows A and B lose their process. A finds loads open, resets them and loads first; B then
// finds A's load starting, leaves the state alone, and its own load waits behind A's. If A's load
// was still starting when the process ended, first_load_ names A and the state is reset as well.
void App::web_process_ended(Window& window) {
  ZELMOR_GTK_MAIN();
  // Each window hears of it: the first to reload goes first into the new process.
  if (loads_ == Loads::kOpen || first_load_.lock().get() == &window) loads_ = Loads::kNone;
}

void App::register_with_desktop() {
  ZELMOR_GTK_MAIN();
  // The program runs on without these; the desktop only offers less of it.
  auto report = [](std::string_view what, const std::string& error) {
    diagnose(Severity::kWarning, fmt::format("{}: {}", what, error));
  };
  // The icon, where notification servers and desktop entries can read it.
  if (auto home = user_data_home(); home) {
    const Icon& icon = config().default_icon;
    // An icon of 128 by 128 lands in icons/hicolor/128x128/apps under the user's data directory,
    // named after the identifier, which is the layout icon themes are searched by.
    auto file = *home / "icons" / "hicolor" / fmt::format("{}x{}", icon.width, icon.height) /
                "apps" / (config().identifier + ".png");
    if (auto pixbuf = make_pixbuf(icon)) {
      gchar* png = nullptr;
      gsize size = 0;
      if (gdk_pixbuf_save_to_buffer(*pixbuf, &png, &size, "png", nullptr, nullptr)) {
        auto written = write_file_if_changed(file, std::string(png, size));
        if (written) {
          icon_file_ = file;
        } else {
          report("could not write the program's icon", written.error());
        }
        g_free(png);
      }
      g_object_unref(*pixbuf);
    }
  }

  if (!builder().deep_link || config().deep_link_schemes.empty()) return;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto dir = applications_dir();
  Result<SchemeRegistration> registered =
      ec     ? std::unexpected(ec.message())
      : !dir ? std::unexpected(dir.error())
             : register_url_schemes(*dir, config().identifier, config().product_name, exe,
                                    config().deep_link_schemes,
                                    icon_file_ ? icon_file_->string() : std::string());
  if (!registered) {
    report("could not register the link schemes with the desktop", registered.error());
    return;
  }
  if (auto claimed = claim_url_schemes(config().identifier, config().deep_link_schemes); !claimed)
    report("could not make the program the handler of its links", claimed.error());
}

std::optional<std::filesystem::path> App::icon_file() const {
  return icon_file_;
}

void App::second_launch(std::vector<std::string> args, std::string cwd) {
  ZELMOR_GTK_MAIN();
  // The first command line is the one this process was started with; it builds the program, and
  // its arguments are already in the App from the constructor. Later ones come from other launches
  // and go to the program's handler.
  if (!activated_) {
    activate();
    return;
  }
  if (setup_failed_ || shutting_down_) return;
  if (builder().on_second_instance) builder().on_second_instance(shared_from_this(), args, cwd);
}

void App::shutdown() {
  ZELMOR_GTK_MAIN();
  // The order matters. The flag comes first, so that destroying the windows raises no events; the
  // queue closes before the tray, shortcuts and windows its tasks use are gone. The context is
  // released after the windows, whose views were made in it.
  shutting_down_ = true;
  queue_->close();
  if (caret_timer_ != 0) g_source_remove(caret_timer_);
  caret_timer_ = 0;
  tray_.reset();
  shortcuts_.reset();
  auto windows = take_windows();
  for (const auto& w : windows) static_cast<Window*>(w.get())->destroy();
  windows.clear();
  if (context_ != nullptr) {
    g_object_unref(context_);
    context_ = nullptr;
  }
  // Let GTK and WebKit finish the teardown that the destruction started.
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

namespace {

// The text of a string property of a page's message, if it has one.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  g_object_unref(value);
  return out;
}

// A page call's arguments: JSON text (as the bridge sends them), an object, or nothing.
std::optional<Json> call_arguments(JSCValue* message) {
  // Text such as {"id":7} is parsed without exceptions; text that is not JSON gives nullopt, and
  // the text null counts as no arguments and becomes an empty object.
  if (auto text = string_property(message, "args")) {
    Json args = Json::parse(*text, nullptr, false);
    if (args.is_discarded()) return std::nullopt;
    return args.is_null() ? Json::object() : args;
  }
  JSCValue* value = jsc_value_object_get_property(message, "args");
  Json args = Json::object();
  if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
    char* text = jsc_value_to_json(value, 0);
    args = text != nullptr ? Json::parse(text, nullptr, false) : Json();
    g_free(text);
  }
  g_object_unref(value);
  if (args.is_discarded()) return std::nullopt;
  return args;
}

}  // namespace

void App::page_message(Window& window, void* raw_value, void* raw_reply) {
  ZELMOR_GTK_MAIN();
  auto* message = JSC_VALUE(raw_value);
  auto* reply = static_cast<WebKitScriptMessageReply*>(raw_reply);
  std::optional<std::string> command;
  if (jsc_value_is_object(message)) command = string_property(message, "cmd");
  // Made before the checks, so that each early return below has a way to answer. If the command's
  // responder is dropped without an answer, the last reference goes with it and the handle's
  // destructor rejects the call.
  auto handle = std::make_shared<ReplyHandle>(reply, jsc_value_get_context(message),
                                              command.value_or(""), queue_);

  // Only the program's own pages may call it; a page the view was led away to gets nothing.
  const char* uri = webkit_web_view_get_uri(window.view_);
  if (uri == nullptr || !is_own_page(config(), uri)) {
    handle->send(false,
                 fmt::format("calls from {} are not allowed", uri != nullptr ? uri : "this page"));
    return;
  }
  if (!command || command->empty()) {
    handle->send(false, std::string("a page call needs a command name"));
    return;
  }
  auto args = call_arguments(message);
  if (!args) {
    handle->send(false, fmt::format("the arguments of {} are not JSON", *command));
    return;
  }
#if ZELMOR_DEV_BUILD
  test_hooks::called(window, *command);
#endif
  Responder responder([handle, queue = queue_](bool ok, Json result) {
    // The answer moves on to the envelope: a large one (a watch list) is not copied again.
    queue->run([handle, ok, result = std::move(result)]() mutable {
      handle->send(ok, std::move(result));
    });
  });
  handle_page_call(window.label(), *command, std::move(*args), std::move(responder));
}

Result<> App::deliver_to_pages(std::string_view label, std::string_view event,
                               const Json& payload) {
  // An empty label means all windows; with none open that is still a success, while a label that
  // matches nothing is an error.
  std::vector<std::shared_ptr<Window>> targets;
  for (const auto& w : windows())
    if (label.empty() || w->label() == label) targets.push_back(std::static_pointer_cast<Window>(w));
  if (!label.empty() && targets.empty()) return std::unexpected(fmt::format("no window {}", label));
  if (queue_->closed()) return std::unexpected(std::string(kLoopEnded));
    // Only the development build's test hook reads the event and its payload; a release build
    // does not copy them for every event.
#if ZELMOR_DEV_BUILD
  auto seen = [event = std::string(event), payload](Window& w) {
    test_hooks::delivered(w, event, payload);
  };
#else
  auto seen = [](Window&) {};
#endif
  // The script is built once, on the calling thread, and serves all targets. The task holds the
  // windows, so they still exist when it runs, but a view may have gone by then and is skipped.
  queue_->run([targets = std::move(targets), script = event_script(event, payload), seen] {
    ZELMOR_GTK_MAIN();
    for (const auto& w : targets) {
      if (w->view_ == nullptr) continue;
      webkit_web_view_evaluate_javascript(w->view_, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
      seen(*w);
    }
  });
  return {};
}

Result<> App::start_dragging(const std::string& label) {
  ZELMOR_GTK_MAIN();
  auto w = gtk_window(label);
  if (!w) return std::unexpected(fmt::format("no window {}", label));
  return w->start_dragging();
}

Result<MenuItemHandle> App::make_item(MenuItem::Kind kind, std::string id, std::string text,
                                      bool enabled, bool checked) {
  return queue_->call([&]() -> Result<MenuItemHandle> {
    return std::make_shared<TrayMenuItem>(queue_, kind, std::move(id), std::move(text), enabled,
                                          checked);
  });
}

Result<MenuItemHandle> App::menu_item(std::string id, std::string text, bool enabled) {
  return make_item(MenuItem::Kind::kNormal, std::move(id), std::move(text), enabled, false);
}

Result<MenuItemHandle> App::check_menu_item(std::string id, std::string text, bool enabled,
                                            bool checked) {
  return make_item(MenuItem::Kind::kCheck, std::move(id), std::move(text), enabled, checked);
}

Result<MenuItemHandle> App::separator() {
  return make_item(MenuItem::Kind::kSeparator, "", "", true, false);
}

Result<> App::create_tray(TraySpec spec) {
  return queue_->call([&]() -> Result<> {
    ZELMOR_GTK_MAIN();
    // One tray at a time, whatever its id; the id in the message is that of the refused one.
    if (tray_)
      return std::unexpected(fmt::format("a tray icon with id {} exists already", spec.id));
    // The tray reaches the App through a weak pointer, since the App owns the tray and a shared
    // one would keep both alive. The time callback uses this directly, as shutdown() drops the
    // tray while the App still exists.
    std::weak_ptr<shell::App> weak = shared_from_this();
    auto tray = Tray::make(
        std::move(spec), [weak] { return weak.lock(); },
        [this](std::uint32_t time) { note_user_time(time); });
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
  });
}

GtkStatusIcon* App::status_icon() const {
  ZELMOR_GTK_MAIN();
  return tray_ ? tray_->status_icon() : nullptr;
}

bool App::tray_shown() {
  auto shown = queue_->call(
      [this]() -> Result<bool> { return tray_ && tray_->host() != Tray::Host::kNone; });
  return shown.value_or(false);
}

Tray* App::tray() const {
  ZELMOR_GTK_MAIN();
  return tray_.get();
}

GtkWidget* App::tray_menu() const {
  ZELMOR_GTK_MAIN();
  return tray_ ? tray_->menu() : nullptr;
}

std::vector<MenuItemHandle> App::tray_items() const {
  ZELMOR_GTK_MAIN();
  return tray_ ? tray_->items() : std::vector<MenuItemHandle>{};
}

Result<> App::register_shortcut(const std::string& accelerator, ShortcutHandler handler) {
  if (!builder().global_shortcuts)
    return std::unexpected(std::string("global shortcuts are not set up"));
  return queue_->call([&]() -> Result<> {
    ZELMOR_GTK_MAIN();
    if (!shortcuts_) return std::unexpected(std::string(kLoopEnded));
    std::weak_ptr<shell::App> weak = shared_from_this();
    return shortcuts_->add(accelerator,
                           [this, weak, handler = std::move(handler)](std::uint32_t time) {
                             // Noted before the handler runs, so that do_set_focus(), if the
                             // handler leads there, can use the time of the key press.
                             note_user_time(time);
                             if (auto app = weak.lock()) handler(app, ShortcutState::kPressed);
                           });
  });
}

Result<std::string> App::read_clipboard_text() {
  if (on_main_thread()) {
    ZELMOR_GTK_MAIN();
    // This waits in a nested main loop, so other events and tasks can run before it returns.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (text == nullptr) return std::unexpected(std::string("the clipboard holds no text"));
    std::string out(text);
    g_free(text);
    return out;
  }
  if (queue_->closed()) return std::unexpected(std::string(kLoopEnded));
  using Promise = std::promise<Result<std::string>>;
  // The promise is handed to the task and from there to GTK's callback, and no copy stays here. If
  // the task is dropped unrun, the promise dies with it and get() below throws, which is reported
  // as the loop's end.
  auto promise = std::make_shared<Promise>();
  auto future = promise->get_future();
  // Asked without a nested main loop: the answer arrives through the loop itself.
  queue_->run([promise = std::move(promise)]() mutable {
    ZELMOR_GTK_MAIN();
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<std::shared_ptr<Promise>> holder(
              static_cast<std::shared_ptr<Promise>*>(data));
          if (text == nullptr) {
            (*holder)->set_value(std::unexpected(std::string("the clipboard holds no text")));
          } else {
            (*holder)->set_value(std::string(text));
          }
        },
        new std::shared_ptr<Promise>(std::move(promise)));
  });
  if (future.wait_for(kClipboardTimeout) != std::future_status::ready)
    return std::unexpected(std::string("the clipboard did not answer"));
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string(kLoopEnded));
  }
}

Result<> App::write_clipboard_text(const std::string& text) {
  return queue_->call([&]() -> Result<> {
    ZELMOR_GTK_MAIN();
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                           static_cast<gint>(text.size()));
    return {};
  });
}

Result<> App::open_url(const std::string& url) {
  return queue_->call([&]() -> Result<> {
    ZELMOR_GTK_MAIN();
    // Asks only whether there is a scheme: "mailto:a" passes, "www" does not.
    char* scheme = g_uri_parse_scheme(url.c_str());
    if (scheme == nullptr) return std::unexpected(fmt::format("{} is not a URL", url));
    g_free(scheme);
    GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
    // The time of the user's last click or shortcut lets the window manager bring the opened
    // program to the front.
    if (user_time_ != 0) gdk_app_launch_context_set_timestamp(launch, user_time_);
    GError* error = nullptr;
    bool ok = g_app_info_launch_default_for_uri(url.c_str(), G_APP_LAUNCH_CONTEXT(launch), &error);
    g_object_unref(launch);
    if (!ok) {
      std::string message =
          fmt::format("cannot open {}: {}", url, error != nullptr ? error->message : "no handler");
      if (error != nullptr) g_error_free(error);
      return std::unexpected(message);
    }
    return {};
  });
}

void App::run_on_main(std::function<void()> task) {
  queue_->run(std::move(task));
}

bool App::on_main_thread() const {
  return queue_->on_main_thread();
}

void App::exit(int code) {
  auto self = std::static_pointer_cast<App>(shared_from_this());
  queue_->run([self, code] {
    ZELMOR_GTK_MAIN();
    {
      std::lock_guard lock(self->mutex_);
      // The first call decides: exit(0) followed by exit(3) ends with 0, and the geometry is saved
      // once. The lock covers only the code, so the saving below does not run under it.
      if (self->exit_code_) return;
      self->exit_code_ = code;
    }
    if (self->builder().window_state) {
      // Windows that were closed or never shown keep what the last run saved.
      GeometryMap geometry = self->load_geometry();
      for (const auto& w : self->windows())
        if (auto g = static_cast<Window*>(w.get())->geometry()) geometry[w->label()] = *g;
      Result<> saved;
      if (auto dir = self->data_dir(); !dir) {
        saved = std::unexpected(dir.error());
      } else {
        std::error_code ec;
        std::filesystem::create_directories(*dir, ec);
        saved = self->save_geometry(geometry);
      }
      if (!saved)
        diagnose(Severity::kError,
                 fmt::format("could not save the window sizes and positions: {}", saved.error()));
    }
    // Makes g_application_run() return; the teardown happens after that in shutdown(), and
    // Platform::run reads the code through exit_code().
    g_application_quit(self->application_);
  });
}

std::optional<int> App::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

Result<Json> App::run_script(std::string_view label, const std::string& body) {
  // The page's answer arrives through the main loop, so waiting for it there would block the loop
  // that must deliver it.
  if (on_main_thread())
    return std::unexpected(std::string("run_script waits for the page: not on the main thread"));
  auto w = gtk_window(label);
  if (!w) return std::unexpected(fmt::format("no window {}", label));
  using Promise = std::promise<Result<Json>>;
  auto promise = std::make_shared<Promise>();
  auto future = promise->get_future();
  queue_->run([w, body, promise = std::move(promise)]() mutable {
    ZELMOR_GTK_MAIN();
    // Holding the window does not hold its view: the user may have closed it since the task was
    // queued.
    if (w->view_ == nullptr) {
      promise->set_value(std::unexpected(w->closed_error()));
      return;
    }
    // The result comes back as JSON text, which keeps the order of its keys.
    std::string wrapped = "return JSON.stringify(await (async () => {\n" + body + "\n})());";
    // The body runs inside an async function, so it may use await and return. "return 1 + 1" comes
    // back as the text 2 and is parsed to the number 2; a body without a return gives undefined,
    // which is no string and leaves the result null.
    webkit_web_view_call_async_javascript_function(
        w->view_, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Promise>> holder(
              static_cast<std::shared_ptr<Promise>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            (*holder)->set_value(std::unexpected(std::string(error->message)));
            g_error_free(error);
            return;
          }
          Json out;  // undefined: null
          if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            out = Json::parse(text, nullptr, false);
            g_free(text);
          }
          g_object_unref(value);
          (*holder)->set_value(std::move(out));
        },
        new std::shared_ptr<Promise>(std::move(promise)));
  });
  if (future.wait_for(kScriptTimeout) != std::future_status::ready)
    return std::unexpected(std::string("the page did not answer in time"));
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string(kLoopEnded));
  }
}

// ---- Platform --------------------------------------------------------------------------------

Result<int> Platform::run(Builder builder, Config config, std::vector<std::string> args) {
  if (!g_application_id_is_valid(config.identifier.c_str()))
    return std::unexpected(
        fmt::format("\"{}\" is not a valid application identifier", config.identifier));
  if (args.empty()) args.push_back(config.product_name);
  if (g_get_prgname() == nullptr) g_set_prgname(config.identifier.c_str());
  if (g_get_application_name() == nullptr) g_set_application_name(config.product_name.c_str());

  note_main_thread();
  GApplication* application =
      g_application_new(config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  GError* error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    std::string message = fmt::format("the application could not register as {}: {}",
                                      config.identifier, error->message);
    g_error_free(error);
    g_object_unref(application);
    return std::unexpected(message);
  }
  // argv points into these strings, so they must neither move nor change while the application
  // runs; args itself is moved into the App further down. The closing null is not counted in argc.
  std::vector<std::string> argv_text = args;
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv_text.size());

  // A second launch hands its command line to the first instance and ends.
  if (g_application_get_is_remote(application)) {
    // Comes before GTK starts, as a launch that only passes on its arguments needs no display; its
    // status is the one the first instance returns from on_command_line().
    int status = g_application_run(application, argc, argv.data());
    g_object_unref(application);
    return status;
  }

  if (!gtk_init_check(nullptr, nullptr)) {
    g_object_unref(application);
    return std::unexpected(
        std::string("GTK cannot start: no display could be opened (is DISPLAY set?)"));
  }
  prefer_software_rendering();

  auto app = std::make_shared<App>(std::move(config), std::move(builder), std::move(args),
                                   MainQueue::make(g_main_context_default()), application);
#if ZELMOR_DEV_BUILD
  test_hooks::install(app, application);
#endif
  // A bare pointer is enough: app lives in this function, and the handler is disconnected before
  // shutdown().
  gulong handler =
      g_signal_connect(application, "command-line", G_CALLBACK(&on_command_line), app.get());
  // The session's end (SIGTERM, SIGHUP) and Ctrl+C end the program as the tray's Exit does.
  std::vector<guint> signal_sources;
  // These run as main loop sources, not inside the signal handler itself, so exit() may lock and
  // allocate.
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    signal_sources.push_back(g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          static_cast<App*>(data)->exit(0);
          // The source must stay, because its id is removed after the loop.
          return G_SOURCE_CONTINUE;
        },
        app.get()));
  int status = g_application_run(application, argc, argv.data());
  for (guint source : signal_sources) g_source_remove(source);
  g_signal_handler_disconnect(application, handler);
  app->shutdown();
  g_object_unref(application);
  // A failed setup comes before any exit code; otherwise the code given to exit() wins, and the
  // loop's own status stands in when there was none.
  if (app->setup_failed()) return 1;
  return app->exit_code().value_or(status);
}

}  // namespace shell::gtk
