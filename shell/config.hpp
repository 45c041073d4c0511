// What our web-view framework is built from: the application's identity, its windows, the
// embedded page assets with the page security policy, the deep-link schemes and the
// permissions of the pages. All of it is fixed when the program is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Rgba {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
};

// Raw RGBA pixels, rows top to bottom.
struct Icon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct WindowConfig {
  std::string label;
  std::string url;  // a page of the asset table, e.g. "index.html"
  std::string title;
  int width = 800, height = 600;  // logical pixels, first run
  std::optional<int> min_width, min_height, max_width, max_height;
  bool center = true;
  bool visible = false;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  Rgba background;
};

// One embedded page asset, stored compressed with Brotli.
struct Asset {
  std::string_view key;  // "/index.html"
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;  // decompressed
};

struct AssetTable {
  std::vector<Asset> assets;
  // Policy sources ("'sha256-…'") of the script files, added to script-src of every document.
  std::vector<std::string> script_hashes;
  // Per document key, the sources of its inline scripts.
  std::map<std::string, std::vector<std::string>> inline_script_hashes;

  const Asset* find(std::string_view key) const;
};

// Which of the framework's own page-callable commands the pages of which windows may call.
struct Capability {
  std::set<std::string> windows;   // labels, matched exactly
  std::set<std::string> commands;  // e.g. "listen", "emit", "open_url", "start_dragging"
  // URL patterns `open_url` may open: "*" matches any run of characters.
  std::vector<std::string> opener_scope;
};

struct Config {
  std::string product_name;  // "Quorvantis"
  std::string identifier;    // "com.zelmor.quorvantis": data folder, single-instance name
  std::string version;       // "0.2.3"
  std::string description;
  std::vector<WindowConfig> windows;  // created in this order, before the setup step
  AssetTable assets;
  // The page security policy, sent with every document; script-src is extended with the
  // asset table's digests, the directives named in `csp_keep_exact` never.
  std::string csp;
  std::vector<std::string> csp_keep_exact;
  // When set, pages load from this development server instead of the asset table.
  std::optional<std::string> dev_url;
  std::vector<std::string> deep_link_schemes;
  Icon default_icon;
  Capability capability;
};

// "*" in a pattern matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

// The origin of a URL: scheme, host and port, without path, query or fragment
// ("http://localhost:5181/x" → "http://localhost:5181").
std::string origin_of(std::string_view url);

// The Content-Type for an asset key, from its extension.
std::string_view mime_type(std::string_view key);

}  // namespace shell
