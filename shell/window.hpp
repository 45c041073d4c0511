// A window of the application as the layers above see it: its events and the operations on it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/types.hpp"

namespace shell {

class WindowEvent {
 public:
  enum class Kind { kCloseRequested, kFocusChanged, kMoved, kResized, kDestroyed };
  WindowEvent(Kind kind, bool focused = false) : kind_(kind), focused_(focused) {}
  Kind kind() const { return kind_; }
  bool focused() const { return focused_; }  // for kFocusChanged: gained (true) or lost
  // For kCloseRequested: keep the window open.
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  Kind kind_;
  bool focused_;
  bool prevented_ = false;
};

// A window of the application. Its operations are the same in every implementation: each
// goes through the implementation's one way in (`enter`: to where the window may be touched,
// after the check that it still exists, which fails with "the window LABEL is closed"), and
// there runs that operation's hook. Implementations supply `enter` and the hooks only.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  Result<> show() { return reached<void>("show", [this] { return do_show(); }); }
  Result<> hide() { return reached<void>("hide", [this] { return do_hide(); }); }
  Result<> unminimize() { return reached<void>("unminimize", [this] { return do_unminimize(); }); }
  Result<> set_focus() { return reached<void>("set_focus", [this] { return do_set_focus(); }); }
  Result<bool> is_visible() { return reached<bool>({}, [this] { return do_is_visible(); }); }
  Result<bool> is_focused() { return reached<bool>({}, [this] { return do_is_focused(); }); }
  Result<bool> is_minimized() { return reached<bool>({}, [this] { return do_is_minimized(); }); }
  // Called on the main thread for each event of this window, after the app-wide handler.
  virtual void on_event(std::function<void(WindowEvent&)> handler) = 0;

 protected:
  // What an operation on a window that is gone answers.
  std::string closed_error() const { return "the window " + label() + " is closed"; }
  // Runs `body` where and when the window may be touched, if the window still exists;
  // otherwise answers closed_error() (or why the window cannot be reached at all). `operation`
  // names an operation that changes the window ("show", …), empty for a question.
  virtual Result<> enter(std::string_view operation, const std::function<void()>& body) = 0;

 private:
  template <class T, class Hook>
  Result<T> reached(std::string_view operation, Hook hook) {
    std::optional<Result<T>> answer;
    if (auto in = enter(operation, [&] { answer = hook(); }); !in)
      return std::unexpected(std::move(in.error()));
    return std::move(*answer);
  }
  // The operations themselves, run inside `enter`.
  virtual Result<> do_show() = 0;
  virtual Result<> do_hide() = 0;
  virtual Result<> do_unminimize() = 0;
  virtual Result<> do_set_focus() = 0;
  virtual Result<bool> do_is_visible() = 0;
  virtual Result<bool> do_is_focused() = 0;
  virtual Result<bool> do_is_minimized() = 0;
};

}  // namespace shell
