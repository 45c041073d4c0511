// A modal question with Yes and No buttons and the error icon (MessageBoxW with
// MB_ICONERROR | MB_YESNO and no owner window). It blocks until the user answers; call it on
// the thread that owns the user interface, when no other window loop runs.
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
};

}  // namespace zelmor_core::sys
