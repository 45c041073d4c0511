// Reads a message box the way a screen reader does, through the desktop's accessibility tree
// (AT-SPI), for the end-to-end tests: it never looks inside the program that shows the box.
//
//   alert_reader SECONDS PID [BUTTON]
//
// Waits up to SECONDS for an alert (a message box) among the windows of the application that
// process PID runs, on the accessibility bus, then writes what it shows on standard output, one
// item a line, in the tree's order: "text: …" for each label (a line break in it as "\n"),
// "button: …" for each button. With BUTTON it then presses the button of that name, as a
// click would. Exit code 0 when the box was found (and the button pressed), 1 when not, with
// what it saw on standard error. (The box's title is the window manager's to show: read it
// from the X window.)
#include <atspi/atspi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string name_of(AtspiAccessible* node) {
  GError* error = nullptr;
  gchar* name = atspi_accessible_get_name(node, &error);
  if (error != nullptr) {
    g_error_free(error);
    return {};
  }
  std::string out = name != nullptr ? name : "";
  g_free(name);
  return out;
}

AtspiRole role_of(AtspiAccessible* node) {
  GError* error = nullptr;
  AtspiRole role = atspi_accessible_get_role(node, &error);
  if (error != nullptr) {
    g_error_free(error);
    return ATSPI_ROLE_INVALID;
  }
  return role;
}

std::vector<AtspiAccessible*> children_of(AtspiAccessible* node) {
  std::vector<AtspiAccessible*> out;
  GError* error = nullptr;
  gint count = atspi_accessible_get_child_count(node, &error);
  if (error != nullptr) {
    g_error_free(error);
    return out;
  }
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error);
    if (error != nullptr) {
      g_clear_error(&error);
      continue;
    }
    if (child != nullptr) out.push_back(child);
  }
  return out;
}

void release(std::vector<AtspiAccessible*>& nodes) {
  for (auto* n : nodes) g_object_unref(n);
  nodes.clear();
}

// The labels and buttons under `node`, in order; the buttons themselves in `buttons`.
void collect(AtspiAccessible* node, std::vector<std::string>& lines,
             std::vector<std::pair<std::string, AtspiAccessible*>>& buttons) {
  auto children = children_of(node);
  for (auto* child : children) {
    AtspiRole role = role_of(child);
    if (role == ATSPI_ROLE_LABEL) {
      std::string text;
      for (char c : name_of(child)) text += c == '\n' ? std::string("\\n") : std::string(1, c);
      if (!text.empty()) lines.push_back("text: " + text);
    } else if (role == ATSPI_ROLE_PUSH_BUTTON) {
      std::string label = name_of(child);
      lines.push_back("button: " + label);
      buttons.emplace_back(label, g_object_ref(child));
    }
    collect(child, lines, buttons);
  }
  release(children);
}

// An alert among the top-level windows of the application of process `pid`, or null.
AtspiAccessible* find_alert(int pid, std::string& seen) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  auto apps = children_of(desktop);
  AtspiAccessible* found = nullptr;
  seen.clear();
  for (auto* app : apps) {
    GError* error = nullptr;
    const int app_pid = static_cast<int>(atspi_accessible_get_process_id(app, &error));
    g_clear_error(&error);
    seen += "[" + name_of(app) + " pid " + std::to_string(app_pid) + ":";
    auto windows = children_of(app);
    for (auto* window : windows) {
      AtspiRole role = role_of(window);
      seen += " " + name_of(window) + " (role " + std::to_string(role) + ")";
      if (found == nullptr && app_pid == pid && role == ATSPI_ROLE_ALERT)
        found = g_object_ref(window);
    }
    release(windows);
    seen += "]";
  }
  release(apps);
  g_object_unref(desktop);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s SECONDS PID [BUTTON]\n", argv[0]);
    return 2;
  }
  const auto limit = std::chrono::seconds(std::atoi(argv[1]));
  const int pid = std::atoi(argv[2]);
  const std::string press = argc == 4 ? argv[3] : "";
  if (atspi_init() < 0) {
    std::fprintf(stderr, "alert_reader: no accessibility bus\n");
    return 1;
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string seen;
  AtspiAccessible* alert = nullptr;
  while ((alert = find_alert(pid, seen)) == nullptr && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (alert == nullptr) {
    std::fprintf(stderr, "alert_reader: no message box of process %d within %s s; seen: %s\n", pid,
                 argv[1], seen.empty() ? "no application" : seen.c_str());
    return 1;
  }
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, AtspiAccessible*>> buttons;
  collect(alert, lines, buttons);
  for (const auto& line : lines) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  int status = 0;
  if (!press.empty()) {
    status = 1;
    for (const auto& [label, button] : buttons) {
      if (label != press) continue;
      GError* error = nullptr;
      AtspiAction* action = atspi_accessible_get_action_iface(button);
      if (action != nullptr && atspi_action_do_action(action, 0, &error)) status = 0;
      if (error != nullptr) {
        std::fprintf(stderr, "alert_reader: pressing %s: %s\n", label.c_str(), error->message);
        g_error_free(error);
      }
      if (action != nullptr) g_object_unref(action);
      break;
    }
    if (status != 0) std::fprintf(stderr, "alert_reader: no button %s to press\n", press.c_str());
  }
  for (auto& [label, button] : buttons) g_object_unref(button);
  g_object_unref(alert);
  atspi_exit();
  return status;
}
