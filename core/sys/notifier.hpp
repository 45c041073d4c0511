// Desktop notifications (toasts): a notification with two text lines shown under an
// application id, and an activation callback the system calls each time the user clicks it
// (perhaps never, perhaps more than once, on a thread of the system's choosing).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace zelmor_core::sys {

struct Toast {
  std::string app_id;  // the application user model id it is shown under
  std::string xml;     // the content as the Windows toast facility takes it
  std::string title;   // the same two lines as plain text, for systems that take text
  std::string body;
  // Where the system names the sender by its desktop entry and shows its icon (Linux): the
  // entry's id without ".desktop", and the icon as an image file; empty for none.
  std::string desktop_entry;
  std::string icon;
};

// Receives the activation's arguments text (which the core does not use).
using Activation = std::function<void(std::string_view arguments)>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows the toast; the error is the system's text when it cannot be built or shown.
  virtual std::expected<void, std::string> show(Toast toast, Activation on_activated) = 0;
};

}  // namespace zelmor_core::sys
