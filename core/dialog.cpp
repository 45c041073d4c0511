/*
 * Words the failure of a start and shows it through the facilities that a Platform supplies. A
 * window that could not start leads to a registry check, a yes/no question and, on Yes, the
 * download page; a setup failure leads straight to a box. The text functions only format strings,
 * while the two dialog functions test for absent facilities and filter what they show. No state is
 * kept between calls.
 */
#include "core/dialog.hpp"

#include <array>

#include <fmt/format.h>

#ifndef ZELMOR_WEBVIEW2_DOWNLOAD_URL
#error "ZELMOR_WEBVIEW2_DOWNLOAD_URL must be set by the build"
#endif

namespace zelmor_core {

namespace {

constexpr std::string_view kClient =
    "Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// A text with a NUL cannot be handed to the system's box: it is shown empty instead.
std::string passable(std::string text) {
  // One NUL anywhere drops the whole text, not just what follows it: "ab", NUL, "c" becomes empty,
  // not "ab".
  return text.find('\0') == std::string::npos ? text : std::string();
}

}  // namespace

std::string_view webview2_download_url() {
  // Only a view is returned, so the setting has to expand to text that outlives the call, such as
  // a string literal.
  return ZELMOR_WEBVIEW2_DOWNLOAD_URL;
}

bool webview2_installed(const sys::Platform& facilities) {
  struct Location {
    sys::Hive hive;
    std::string_view prefix;
  };
  // Machine-wide installs register under WOW6432Node on 64-bit Windows and directly under SOFTWARE
  // on 32-bit; the last entry covers an install for the current user alone. One hit is enough, so
  // the order does not change the result.
  constexpr std::array<Location, 3> kLocations = {
      Location{sys::Hive::kLocalMachine, "SOFTWARE\\WOW6432Node\\"},
      Location{sys::Hive::kLocalMachine, "SOFTWARE\\"},
      Location{sys::Hive::kCurrentUser, "Software\\"},
  };
  const auto& registry = facilities.registry;
  if (!registry) return false;
  for (const auto& loc : kLocations) {
    auto key = registry->open_key(loc.hive, std::string(loc.prefix) + std::string(kClient),
                                  sys::Access::kRead);
    // A key that cannot be opened rules out this location only; the search goes on.
    if (!key) continue;
    auto value = (*key)->get_value("pv");
    if (!value || (value->type != sys::ValueType::kSz && value->type != sys::ValueType::kExpandSz))
      continue;
    if (!value->text.empty() && value->text != "0.0.0.0") return true;
  }
  return false;
}

std::string startup_failure_text(std::string_view name, std::string_view error, bool installed) {
  // The error is shown only here; when the runtime is absent, that alone explains the failure.
  if (installed)
    return fmt::format(
        "{} couldn't start its window ({}).\n\nRepairing or reinstalling the Microsoft Edge "
        "WebView2 Runtime usually fixes this. Open the download page now?\n{}",
        name, error, webview2_download_url());
  return fmt::format(
      "{} needs the Microsoft Edge WebView2 Runtime, which isn't installed on this PC.\n\nOpen "
      "the download page now?\n{}",
      name, webview2_download_url());
}

void startup_failure_dialog(const sys::Platform& facilities, std::string_view name,
                            std::string_view error) {
  // The finished text is filtered as a whole, so a NUL in the name or the error empties all of it.
  std::string text = passable(startup_failure_text(name, error, webview2_installed(facilities)));
  if (!facilities.message_box) return;
  auto answer = facilities.message_box->ask_yes_no(passable(std::string(name)), text);
  // A box that gave no answer counts as No, and has to be ruled out before the answer is read.
  if (answer && *answer && facilities.shell_open)
    (void)facilities.shell_open->open(std::string(webview2_download_url()));
}

std::string setup_failure_title(std::string_view name) {
  return fmt::format("{} can't start", name);
}

namespace {

// A file where a folder belongs, or the other way round: the user can move it out of the way.
std::string in_the_way(std::string_view what, const std::string& path, std::string_view found,
                       std::string_view wanted, std::string_view name) {
  // The word for what was found appears twice: a file at "D:/data" gives "D:/data is a file, not a
  // folder", then "Move or rename that file".
  return fmt::format("{}: {} is a {}, not a {}.\n\nMove or rename that {}, then start {} again.",
                     what, path, found, wanted, found, name);
}

}  // namespace

std::string setup_failure_text(std::string_view name, const SetupFailure& failure) {
  using Kind = SetupFailure::Kind;
  const std::string path = failure.path.string();
  switch (failure.kind) {
    case Kind::kDataFolderIsFile:
      return in_the_way("Its data folder can't be created", path, "file", "folder", name);
    case Kind::kDataFolderNotMade:
      return fmt::format("Its data folder can't be created: {}\n\nThe system says: {}.", path,
                         failure.reason);
    case Kind::kDataFolderNotWritten:
      return fmt::format(
          "Its data folder can't be written to: {}\n\nThe system says: {}. {} keeps its "
          "database in that folder and needs to be able to change it.",
          path, failure.reason, name);
    // This text promises an untouched file, so code reporting this kind must not have moved or
    // replaced it.
    case Kind::kDatabaseDamaged:
      return fmt::format(
          "Its database can't be read: {} is damaged or is not a database.\n\nThe file has been "
          "left as it is. To start again with a new, empty database, move that file to another "
          "folder (keep it if you want to try to recover what it holds), then start {} again.",
          path, name);
    case Kind::kDatabaseIsFolder:
      return in_the_way("Its database can't be opened", path, "folder", "file", name);
    case Kind::kDatabaseNotOpened:
      return fmt::format("Its database can't be opened: {}\n\nThe database says: {}.", path,
                         failure.reason);
    // Leaves the switch for the general text below, which uses the reason alone because this kind
    // has no path.
    case Kind::kOther:
      break;
  }
  return fmt::format("It couldn't finish starting.\n\nThe reason given: {}.", failure.reason);
}

void setup_failure_dialog(const sys::Platform& facilities, std::string_view name,
                          const SetupFailure& failure) {
  const auto& box = facilities.message_box;
  if (!box) return;
  // No box without a display: the log line is all there is to say then.
  (void)box->show_error(passable(setup_failure_title(name)),
                        passable(setup_failure_text(name, failure)));
}

}  // namespace zelmor_core
