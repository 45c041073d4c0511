// Toasts on Linux through libnotify: the title as the summary, the body as the body (escaped
// when the server reads markup in bodies, so that "<" and "&" show as written), the server's
// default expiry, and the click as the notification's default action.
//
// Every libnotify call runs on one thread of our own that runs a GLib main loop on a private
// main context, made the thread-default context there before libnotify's first call. That
// makes libnotify's connection deliver the server's signals (the click, the closing) to that
// thread whether or not a GTK main loop runs the default context, and keeps libnotify,
// which is not thread-safe, on one thread. `show` hands the toast to that thread and waits
// for the server's answer; the click callback runs on that thread.
//
// The application id of a toast is a Windows notion with no counterpart in the notification
// protocol; notifications carry the application name given here instead, the sender's
// desktop entry as the "desktop-entry" hint and its icon (an image file) as the app icon.
#pragma once

#include <string>

#include "core/sys/notifier.hpp"

namespace zelmor_core::sys::linux_impl {

class Notifier final : public sys::Notifier {
 public:
  explicit Notifier(std::string app_name) : app_name_(std::move(app_name)) {}
  std::expected<void, std::string> show(Toast toast, Activation on_activated) override;

 private:
  std::string app_name_;
};

}  // namespace zelmor_core::sys::linux_impl
