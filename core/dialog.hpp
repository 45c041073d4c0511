// The message boxes of a start that fails. When the application cannot be built, one says
// whether the web view runtime is missing or broken and offers to open its download page. When
// the setup step cannot open the program's data, one says what is wrong with which file or
// folder, in plain words, with OK only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/sys/platform.hpp"

namespace zelmor_core {

// The runtime's download page (a build setting).
std::string_view webview2_download_url();

// Whether the web view runtime has registered a version in any of its three locations of
// `facilities`' registry (none without a registry).
bool webview2_installed(const sys::Platform& facilities);

// The box's text for the two cases.
std::string startup_failure_text(std::string_view name, std::string_view error, bool installed);

// Shows the box (caption `name`) with `facilities`' message box and opens the download page
// with its shell opener on Yes; blocks until answered. Called before any `Core` exists.
void startup_failure_dialog(const sys::Platform& facilities, std::string_view name,
                            std::string_view error);

// Why the setup step could not start the program.
struct SetupFailure {
  enum class Kind {
    kDataFolderIsFile,      // path: the data folder, where a file is
    kDataFolderNotMade,     // path: the data folder
    kDataFolderNotWritten,  // path: the data folder
    kDatabaseDamaged,       // path: the database file
    kDatabaseIsFolder,      // path: the database file, where a folder is
    kDatabaseNotOpened,     // path: the database file
    kOther,                 // no path
  };
  Kind kind = Kind::kOther;
  std::filesystem::path path;
  std::string reason;  // the system's or the database's own words, where they add something
};

// The box's caption ("Quorvantis can't start") and text.
std::string setup_failure_title(std::string_view name);
std::string setup_failure_text(std::string_view name, const SetupFailure& failure);

// Shows the box with OK only and blocks until it is closed; without a display, nothing.
void setup_failure_dialog(const sys::Platform& facilities, std::string_view name,
                          const SetupFailure& failure);

}  // namespace zelmor_core
