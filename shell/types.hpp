// The framework's vocabulary that a layer above needs without the application interface: the
// JSON type of events and commands, the result type of fallible operations, and the handle
// types of the application, its windows and tray menu items (declared only: a layer that
// passes a handle on does not see the interface; one that calls it includes the header of that
// concern: shell/application.hpp, shell/window.hpp, shell/tray.hpp, shell/command.hpp or
// shell/platform.hpp).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::ordered_json;
template <class T = void>
using Result = std::expected<T, std::string>;

class App;
using AppHandle = std::shared_ptr<App>;
class Window;
class MenuItem;
using MenuItemHandle = std::shared_ptr<MenuItem>;
struct TrayIconEvent;
class Platform;
struct Invocation;

// The product's dispatcher. Answers false to decline a name it does not know: the framework
// then answers "Command {} not found". When it answers true it owns the responder.
using CommandHandler = std::function<bool(const AppHandle&, Invocation&)>;

}  // namespace shell
