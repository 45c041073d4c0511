#include "app/config/config.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvantis_lib::config {

namespace {

// The origin of a web base: scheme, host and port, without a path.
std::string origin_of(std::string_view base) {
  auto scheme_end = base.find("://");
  if (scheme_end == std::string_view::npos) return std::string(base);
  auto path = base.find('/', scheme_end + 3);
  return std::string(base.substr(0, path));
}

}  // namespace

shell::Icon default_icon() {
  constexpr int kSize = 32;
  shell::Icon icon{.width = kSize, .height = kSize, .rgba = std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  auto inside_rounded = [](double x, double y) {
    constexpr double kRadius = 7, kMax = kSize - 1;
    double cx = std::clamp(x, kRadius, kMax - kRadius), cy = std::clamp(y, kRadius, kMax - kRadius);
    return std::hypot(x - cx, y - cy) <= kRadius;
  };
  auto in_letter = [](double x, double y) {
    double d = std::hypot(x - 15.5, y - 14.5);
    bool ring = d >= 6.0 && d <= 9.0;
    // The tail: a short stroke down and to the right from the ring.
    double t = (x - 18.0) + (y - 19.0);
    bool tail = std::abs((x - 18.0) - (y - 19.0)) <= 2.2 && t >= 0 && t <= 11;
    return ring || tail;
  };
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      std::uint8_t* px = &icon.rgba[static_cast<std::size_t>((y * kSize + x) * 4)];
      if (!inside_rounded(x, y)) continue;
      bool white = in_letter(x, y);
      px[0] = white ? 255 : 0x0E;
      px[1] = white ? 255 : 0x6B;
      px[2] = white ? 255 : 0x4F;
      px[3] = 255;
    }
  }
  return icon;
}

shell::Config generated_context(shell::AssetTable assets, std::string_view web_base) {
  shell::Config c;
  c.product_name = std::string(kProductName);
  c.identifier = std::string(kIdentifier);
  c.version = std::string(kVersion);
  c.description = std::string(kDescription);
  c.windows = {
      shell::WindowConfig{.label = "main",
                          .url = "index.html",
                          .title = "Quorvantis",
                          .width = 1080,
                          .height = 720,
                          .min_width = 760,
                          .min_height = 520,
                          .center = true,
                          .visible = false,
                          .resizable = true,
                          .decorations = true,
                          .always_on_top = false,
                          .skip_taskbar = false,
                          .background = {250, 251, 250, 255}},
      shell::WindowConfig{.label = "quick",
                          .url = "quick.html",
                          .title = "Quorvantis \u2014 Quick compare",
                          .width = 600,
                          .height = 460,
                          .center = true,
                          .visible = false,
                          .resizable = false,
                          .decorations = false,
                          .always_on_top = true,
                          .skip_taskbar = true,
                          .background = {255, 255, 255, 255}},
  };
  c.assets = std::move(assets);
  c.csp =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
      "https: data: blob:; font-src 'self' data:; connect-src 'self' " +
      origin_of(web_base);
  c.csp_keep_exact = {"style-src"};
  c.deep_link_schemes = {std::string(kScheme)};
  c.default_icon = default_icon();
  c.capability = shell::Capability{
      .windows = {"main", "quick"},
      .commands = {"listen", "unlisten", "emit", "emit_to", "start_dragging", "open_url"},
      .opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"},
  };
  return c;
}

}  // namespace quorvantis_lib::config
