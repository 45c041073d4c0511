/*
 * Assembles the shell's configuration from the header's constants and draws the default icon in
 * code. generated_context() brings it together: it describes the two windows, takes over the
 * assets and calls dev_url(), content_security_policy() and default_icon() for their parts. The
 * icon comes from geometric tests on sample points, with inside_square() deciding a pixel's
 * opacity and inside_letter() its share of white.
 */
#include "app/config/config.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/names.hpp"
#include "core/names.hpp"

#ifndef ZELMOR_DEV_BUILD
#error "ZELMOR_DEV_BUILD must be set by the build"
#endif

namespace quorvantis_lib::config {

namespace {

// An undefined macro would read as 0 in the #if below and silently drop the branch, hence the
// #error above.
std::optional<std::string> dev_url() {
#if ZELMOR_DEV_BUILD
  const char* value = std::getenv(kDevServerVariable);
  if (value != nullptr && std::string_view(value) == "1") return std::string(kDevUrl);
#endif
  return std::nullopt;
}

struct Point {
  double x, y;
};

// Projects p onto the line and clamps t so the nearest point stays on the segment. a and b must
// differ, since their squared distance is the divisor. For p (7, 4), a (0, 0) and b (4, 0), t is
// 1.75, clamped to 1, and the result is 5.
double distance_to_segment(Point p, Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The icon's drawing in a 32 × 32 square, the same shapes as the 512-pixel product icon.
bool inside_square(Point p) {
  constexpr double kSize = 32, kRadius = 7;
  // The nearest point of the inner square from 7 to 25, which rounds the corners: (0, 0) lies
  // about 9.9 from (7, 7) and is outside, (0, 16) lies 7 from (7, 16) and is inside.
  double cx = std::clamp(p.x, kRadius, kSize - kRadius);
  double cy = std::clamp(p.y, kRadius, kSize - kRadius);
  return p.x >= 0 && p.y >= 0 && p.x <= kSize && p.y <= kSize &&
         std::hypot(p.x - cx, p.y - cy) <= kRadius;
}

bool inside_letter(Point p) {
  constexpr Point kCentre{15.5, 14.75};
  constexpr double kRing = 7.375, kHalfStroke = 1.69;
  double d = std::hypot(p.x - kCentre.x, p.y - kCentre.y);
  // The ring covers distances from 5.685 to 9.065 around the centre.
  if (std::abs(d - kRing) <= kHalfStroke) return true;
  return distance_to_segment(p, {20.1, 19.4}, {23.9, 23.1}) <= 1.75;  // the tail
}

}  // namespace

shell::Icon default_icon() {
  constexpr int kSize = 32, kSamples = 4;  // 4 × 4 samples per pixel smooth the edges
  shell::Icon icon{
      .width = kSize, .height = kSize, .rgba = std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      int inside = 0, white = 0;
      for (int j = 0; j < kSamples; ++j) {
        for (int i = 0; i < kSamples; ++i) {
          Point p{x + (i + 0.5) / kSamples, y + (j + 0.5) / kSamples};
          if (!inside_square(p)) continue;
          ++inside;
          if (inside_letter(p)) ++white;
        }
      }
      // The pixel keeps its zeros, fully transparent, and mix() is spared a division by zero.
      if (inside == 0) continue;
      // Straight (not premultiplied) colour: the mix of the covered samples.
      auto mix = [&](int green) {
        // Divided by the covered samples, not by 16, because alpha carries the coverage: with 16
        // inside, 4 white and green 14, (1020 + 168) / 16 rounds to 74.
        return static_cast<std::uint8_t>(
            std::lround((white * 255.0 + (inside - white) * green) / inside));
      };
      std::uint8_t* px = &icon.rgba[static_cast<std::size_t>((y * kSize + x) * 4)];
      px[0] = mix(0x0E);
      px[1] = mix(0x6B);
      px[2] = mix(0x4F);
      // 8 of 16 samples give 127.5, rounded to 128.
      px[3] = static_cast<std::uint8_t>(std::lround(inside * 255.0 / (kSamples * kSamples)));
    }
  }
  return icon;
}

// Without 'unsafe-inline' in script-src, inline scripts are blocked; inline styles are let
// through.
std::string content_security_policy(std::string_view web_base) {
  // Our command channel is a script message handler, which has no origin of its own: the
  // only origin besides the program's pages is the product's web service.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
         "'self' https: data: blob:; font-src 'self' data:; connect-src 'self' " +
         shell::origin_of(web_base);
}

shell::Config generated_context(shell::AssetTable assets, std::string_view web_base) {
  shell::Config c;
  c.product_name = std::string(kPackage.name);
  c.identifier = std::string(kIdentifier);
  c.version = std::string(kVersion);
  c.description = std::string(kPackage.description);
  c.windows = {
      shell::WindowConfig{.label = std::string(zelmor_core::names::window::kMain),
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
      shell::WindowConfig{.label = std::string(names::window::kQuick),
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
  c.csp = content_security_policy(web_base);
  // Browsers ignore 'unsafe-inline' once a nonce or hash stands in the same directive, and
  // style-src relies on it.
  c.csp_keep_exact = {"style-src"};
  c.dev_url = dev_url();
  c.deep_link_schemes = {std::string(kScheme)};
  c.default_icon = default_icon();
  // These labels must be the ones given to the windows above.
  c.capability.windows = {std::string(zelmor_core::names::window::kMain),
                          std::string(names::window::kQuick)};
  // A permission has four command slots, and the unused ones are empty and skipped, so
  // "opener:default" adds just "open_url".
  for (const auto& permission : kPermissions)
    for (auto command : permission.commands)
      if (!command.empty()) c.capability.commands.emplace(command);
  c.capability.opener_scope.assign(kOpenerScope.begin(), kOpenerScope.end());
  return c;
}

}  // namespace quorvantis_lib::config
