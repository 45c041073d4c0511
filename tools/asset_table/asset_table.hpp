// Turns a folder of built pages into C++ source for the framework's embedded asset table:
// every file under the folder keyed "/" + its relative path, compressed with Brotli, with the
// policy digests ("'sha256-<base64>'") of the script files and of each document's inline
// scripts, as `shell::AssetTable` carries them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace asset_table {

template <class T = void>
using Result = std::expected<T, std::string>;

struct Entry {
  std::string key;  // "/assets/lib.js"
  std::string content;
  std::vector<std::uint8_t> brotli;
};

struct Table {
  std::vector<Entry> entries;              // ordered by key
  std::vector<std::string> script_hashes;  // of the .js files, in key order
  std::map<std::string, std::vector<std::string>> inline_script_hashes;  // per .html key
};

// The policy source of a script's text: "'sha256-" + Base64(SHA-256(text)) + "'".
std::string script_digest(std::string_view text);

// The text of each inline script (a script element without a src attribute) of a document,
// as the page's parser hands it to the policy check: line breaks normalised to "\n".
std::vector<std::string> inline_scripts(std::string_view html);

// Brotli at quality 11; text mode for text types.
Result<std::vector<std::uint8_t>> compress(std::string_view key, std::string_view content);

// Reads and compresses every regular file under `folder`.
Result<Table> scan(const std::filesystem::path& folder);

// A C++ source defining `shell::AssetTable <function>()`; `function` may be qualified
// ("quorvantis_lib::config::embedded_assets").
Result<std::string> render(const Table& table, std::string_view function);

// Writes `text` to `path` unless the file holds it already (so the build does not recompile
// an unchanged table).
Result<> write_if_changed(const std::filesystem::path& path, std::string_view text);

}  // namespace asset_table
