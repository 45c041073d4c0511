// The message box on Linux: a modal GTK message dialog with the error icon and Yes and No
// buttons, or only OK, its text plain (never markup). GTK is started here if nothing started
// it; call it on the thread that uses GTK, when no GTK main loop runs (it runs one of its own
// until the answer). A title or text holding a NUL character, which Windows could not take
// either, is shown as the empty text.
#pragma once

#include "core/sys/message_box.hpp"

namespace zelmor_core::sys::linux_impl {

class MessageBox final : public sys::MessageBox {
 public:
  std::expected<bool, std::string> ask_yes_no(const std::string& title,
                                              const std::string& text) override;
  std::expected<void, std::string> show_error(const std::string& title,
                                              const std::string& text) override;
};

}  // namespace zelmor_core::sys::linux_impl
