/*
 * Hands work from other threads to the main loop through a mutex-guarded list. A post attaches a
 * GLib source unless one is already pending; drain takes the whole list and runs it unlocked, so
 * tasks may post again. Closing empties the list and refuses later posts. Separately, a
 * process-wide thread id backs the abort on GTK use elsewhere.
 */
#include "shell/gtk/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "shell/diagnostics.hpp"

namespace shell::gtk {

namespace {
std::atomic<std::thread::id> g_main_thread{};
}  // namespace

void note_main_thread() {
  g_main_thread = std::this_thread::get_id();
}

// Needs note_main_thread first: until then the stored id matches no running thread, and this
// aborts everywhere.
void check_main_thread(const char* where) {
  if (std::this_thread::get_id() == g_main_thread.load()) return;
  diagnose(Severity::kError,
           std::string("fatal: ") + where + " touched GTK or WebKit outside the main thread");
  std::abort();
}

MainQueue::MainQueue(GMainContext* context)
    : context_(context), main_thread_(std::this_thread::get_id()) {}

std::shared_ptr<MainQueue> MainQueue::make(GMainContext* context) {
  return std::make_shared<MainQueue>(context);
}

void MainQueue::run(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return;
  }
  post(std::move(task));
}

void MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return;  // the task is destroyed on return, outside any GTK state
  tasks_.push_back(std::move(task));
  schedule_locked();
}

void MainQueue::schedule_locked() {
  if (scheduled_) return;
  scheduled_ = true;
  // The source holds the queue alive until it has run.
  auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &MainQueue::drain, keep,
                        [](void* p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

int MainQueue::drain(void* data) {
  auto& self = **static_cast<std::shared_ptr<MainQueue>*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self.mutex_);
    batch.swap(self.tasks_);
    // Cleared under the same lock as the swap, so a task posted afterwards attaches a new source
    // instead of waiting for this one.
    self.scheduled_ = false;
  }
  for (auto& task : batch) {
    if (self.closed()) break;  // the rest are dropped with the batch
    task();
  }
  return G_SOURCE_REMOVE;
}

void MainQueue::close() {
  // Declared outside the locked block, so the tasks' destructors, which can break a promise and
  // wake a caller, run after the mutex is released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
}

bool MainQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace shell::gtk
