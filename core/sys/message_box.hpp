// Modal messages with the error icon and no owner window: a question with Yes and No buttons
// (MessageBoxW with MB_ICONERROR | MB_YESNO) and a notice with only OK (MB_ICONERROR | MB_OK).
// Each blocks until the user answers; call it on the thread that owns the user interface, when
// no other window loop runs.
#pragma once

#include <expected>
#include <string>

namespace zelmor_core::sys {

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // true when the user answered Yes; an error when no box could be shown.
  virtual std::expected<bool, std::string> ask_yes_no(const std::string& title,
                                                      const std::string& text) = 0;
  // Returns once the user has closed the box; an error when no box could be shown.
  virtual std::expected<void, std::string> show_error(const std::string& title,
                                                      const std::string& text) = 0;
};

}  // namespace zelmor_core::sys
