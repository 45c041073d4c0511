/*
 * Carries a toast from the calling thread to the notification thread and brings the outcome back.
 * Notifier::show packs a Job, queues it on the context from loop() and blocks on the job's future,
 * while show_here does the libnotify work there. A shown notification outlives its job: it owns
 * the Activation that on_action calls, until on_closed lets it go.
 */
#include "core/sys/linux/notifier.hpp"

#include <libnotify/notify.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zelmor_core::sys::linux_impl {

namespace {

// The notification thread's main context, started on first use and kept for the life of the
// process.
struct Loop {
  GMainContext* context = nullptr;
  std::optional<std::string> failed;
};

Loop& loop() {
  // The static is set once even when several threads call first. It is never deleted, because the
  // detached thread uses it until the process ends.
  static Loop* l = [] {
    auto* made = new Loop{.context = g_main_context_new()};
    // Shared by both threads, since the waiting one may go on and drop its copy while set_value is
    // still returning in the other.
    auto ready = std::make_shared<std::promise<void>>();
    try {
      std::thread([made, ready] {
        g_main_context_push_thread_default(made->context);
        GMainLoop* main_loop = g_main_loop_new(made->context, FALSE);
        ready->set_value();
        g_main_loop_run(main_loop);
      }).detach();
      ready->get_future().wait();
    } catch (const std::system_error& e) {
      // The failure is kept and not retried: each later show returns this same text.
      made->failed = std::string("cannot start the notification thread: ") + e.what();
    }
    return made;
  }();
  return *l;
}

struct Job {
  std::string app_name;
  Toast toast;
  Activation activation;
  std::promise<std::expected<void, std::string>> done;
};

bool server_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool found = false;
  for (GList* c = caps; c != nullptr; c = c->next)
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) found = true;
  g_list_free_full(caps, g_free);
  return found;
}

void on_action(NotifyNotification*, char* action, gpointer data) {
  // This runs on the notification thread, so a slow callback holds up the toasts queued behind it.
  const auto& activation = *static_cast<Activation*>(data);
  if (activation) activation(action == nullptr ? "" : action);
}

void delete_activation(gpointer data) {
  delete static_cast<Activation*>(data);
}

// The server is done with the notification: drop our reference, outside the signal's
// emission.
void on_closed(NotifyNotification* n, gpointer) {
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer p) -> gboolean {
        g_object_unref(p);
        return G_SOURCE_REMOVE;
      },
      n, nullptr);
  // Attached to this thread's own context; g_idle_add would use the global default one, which this
  // thread does not run.
  g_source_attach(idle, g_main_context_get_thread_default());
  g_source_unref(idle);
}

std::expected<void, std::string> show_here(Job& job) {
  // The library is started once, with the first job's name; the name set on each notification
  // below covers later jobs.
  if (!notify_is_initted() && !notify_init(job.app_name.c_str()))
    return std::unexpected(std::string("the notification library could not start"));
  std::string body = job.toast.body;
  if (server_reads_body_markup()) {
    gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    body = escaped;
    g_free(escaped);
  }
  // The icon as a file URI: the notification protocol takes one for an icon of no theme.
  gchar* icon = nullptr;
  // A path that cannot become a URI, such as a relative one, leaves `icon` null and the toast goes
  // out without it.
  if (!job.toast.icon.empty()) icon = g_filename_to_uri(job.toast.icon.c_str(), nullptr, nullptr);
  NotifyNotification* n = notify_notification_new(job.toast.title.c_str(), body.c_str(), icon);
  g_free(icon);
  notify_notification_set_app_name(n, job.app_name.c_str());
  // The server finds the sender's desktop entry (its name, its icon, its settings) by this.
  if (!job.toast.desktop_entry.empty())
    notify_notification_set_hint_string(n, "desktop-entry", job.toast.desktop_entry.c_str());
  notify_notification_set_timeout(n, NOTIFY_EXPIRES_DEFAULT);
  // The callback moves to the heap because the job is deleted soon after this returns;
  // delete_activation frees it with the notification.
  notify_notification_add_action(n, "default", "Open", on_action,
                                 new Activation(std::move(job.activation)), delete_activation);
  g_signal_connect(n, "closed", G_CALLBACK(on_closed), nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(n, &error)) {
    std::string message = error != nullptr ? error->message : "the notification was not shown";
    g_clear_error(&error);
    // A toast that was not shown gets no "closed" signal, so the reference is dropped here, and
    // the callback goes with it.
    g_object_unref(n);
    return std::unexpected(message);
  }
  // Our reference keeps the click handler alive until the server closes the notification.
  return {};
}

}  // namespace

std::expected<void, std::string> Notifier::show(Toast toast, Activation on_activated) {
  auto& l = loop();
  if (l.failed) return std::unexpected(*l.failed);
  auto* job = new Job{
      .app_name = app_name_, .toast = std::move(toast), .activation = std::move(on_activated)};
  // Taken before the job is handed over, as the job may be deleted before the next call returns.
  auto result = job->done.get_future();
  // Called from a click callback, show is already on the thread that owns the context; GLib then
  // runs the job at once, and the wait below does not deadlock.
  g_main_context_invoke_full(
      l.context, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        j->done.set_value(show_here(*j));
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<Job*>(p); });
  return result.get();
}

}  // namespace zelmor_core::sys::linux_impl
