/*
 * Polls the clipboard in a background coroutine and turns newly copied text into a toast offering
 * a comparison. watch_loop() compares the text with the last one seen and passes a new one to
 * product_candidate(), which reads a name out of a link or accepts a short plain text. The stored
 * setting is the stop signal, read after each sleep, so it must be on by the loop's first check.
 * g_running keeps a second loop from starting beside the first.
 */
#include "app/clipboard.hpp"

#include <unicode/uchar.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "app/lib.hpp"
#include "app/names.hpp"
#include "app/text.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/toast.hpp"
#include "shell/application.hpp"

namespace quorvantis_lib::clipboard {

namespace {

std::atomic<bool> g_running{false};

// Looked for in the lower-cased link. A mark ending in a dot leaves the rest of the domain open,
// so several country sites fit.
constexpr std::array<std::string_view, 12> kStoreMarks = {
    "amazon.",       "walmart.", "bestbuy.",  "target.",     "ebay.",       "newegg.",
    "bhphotovideo.", "costco.",  "apple.com", "samsung.com", "aliexpress.", "etsy."};

// The pieces are views into s, whose characters must outlive them. Empty pieces are kept, and an
// empty s gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(sep, start);
    out.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::optional<std::string> from_link(std::string_view link) {
  const std::string lowered = text::lower(link);
  bool marked = false;
  for (auto mark : kStoreMarks) marked = marked || lowered.find(mark) != std::string::npos;
  if (!marked) return std::nullopt;

  // The path follows the third "/".
  std::string_view path;
  std::size_t slashes = 0;
  for (std::size_t i = 0; i < link.size(); ++i) {
    if (link[i] == '/' && ++slashes == 3) {
      path = link.substr(i + 1);
      break;
    }
  }
  std::string_view best;
  bool found = false;
  for (auto segment : split(path, '/')) {
    // For the path "ip/Acme-Blue-Kettle/123" this leaves the middle segment, which becomes "Acme
    // Blue Kettle"; the others are too short and have no hyphen.
    if (segment.size() < 9 || segment.find('-') == std::string_view::npos ||
        segment.starts_with("dp"))
      continue;
    // On equal length the later segment wins.
    if (!found || segment.size() >= best.size()) {
      best = segment;
      found = true;
    }
  }
  if (!found) return std::nullopt;
  std::vector<std::string_view> pieces;
  for (auto piece : split(best, '-'))
    if (!piece.empty() && pieces.size() < 8) pieces.push_back(piece);
  // A hyphen does not prove two words: "-12345678" leaves one piece.
  if (pieces.size() < 2) return std::nullopt;
  std::string out;
  for (auto piece : pieces) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

std::optional<std::string> from_plain_text(std::string_view text) {
  if (text.find('\n') != std::string_view::npos) return std::nullopt;
  // Sizes are in bytes, so names in non-Latin scripts reach the limit with fewer characters. The
  // lower bound also makes back() below valid.
  if (text.size() < 3 || text.size() > 80) return std::nullopt;
  if (text.back() == '.' || text.find(". ") != std::string_view::npos) return std::nullopt;
  if (text.find('@') != std::string_view::npos || text.find("://") != std::string_view::npos ||
      text.find('\\') != std::string_view::npos)
    return std::nullopt;
  bool letter = false;
  int words = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto cp = zelmor_core::text::decode_utf8(text, at);
    at += cp.length;
    letter = letter || u_hasBinaryProperty(static_cast<UChar32>(cp.value), UCHAR_ALPHABETIC) != 0;
    if (zelmor_core::text::is_white_space(cp.value)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  // Digits alone, such as a copied "12345", are no name.
  if (!letter || words > 10) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::optional<std::string> product_candidate(std::string_view text) {
  // A copied text of 2 GiB is no product name however it ends.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  std::string_view trimmed = zelmor_core::text::trim_unicode_space(text);
  if (trimmed.empty() || trimmed.size() > 300) return std::nullopt;
  // A link that yields no name ends here and is not tried as plain text.
  if (trimmed.starts_with("http")) return from_link(trimmed);
  return from_plain_text(trimmed);
}

std::string truncate_snippet(std::string_view text) {
  return zelmor_core::text::truncate(text, 40, "\u2026");
}

bool is_enabled(const shell::AppHandle& app) {
  auto core = app->try_state<zelmor_core::Core>();
  return core && core->db.setting_or(names::setting::kClipboardWatch, "0") == "1";
}

bool running() {
  return g_running.load();
}

void start_watcher(shell::AppHandle app, const zelmor_core::Core& core,
                   std::shared_ptr<zelmor_core::jobs::Clock> clock) {
  // exchange() reads and sets the flag in one step, so of two simultaneous callers just one can go
  // on to spawn the loop.
  if (g_running.exchange(true)) return;
  zelmor_core::rt::spawn(core.runtime, watch_loop(std::move(app), std::move(clock)),
                         "quorvantis_lib");
}

asio::awaitable<void> watch_loop(shell::AppHandle app,
                                 std::shared_ptr<zelmor_core::jobs::Clock> clock) {
  // The flag goes down however the task ends.
  struct ClearFlag {
    ~ClearFlag() { g_running.store(false); }
  } clear_flag;
  // What is on the clipboard at the start counts as seen and brings no offer.
  std::string last = app->read_clipboard_text().value_or("");
  std::int64_t last_offer = 0;
  for (;;) {
    co_await clock->sleep(kPoll);
    if (!is_enabled(app)) co_return;
    auto text = app->read_clipboard_text();
    if (!text || *text == last) continue;
    // Remembered before the spacing test: a text copied 10 s after an offer is skipped, not held
    // back until the 30 s are over.
    last = *text;
    if (clock->unix_ms() - last_offer < kOfferSpacingMs) continue;
    auto candidate = product_candidate(*text);
    if (!candidate) continue;
    last_offer = clock->unix_ms();
    auto core = app->try_state<zelmor_core::Core>();
    if (!core || !zelmor_core::toast::notifications_on(core->db)) continue;
    // The toast shows the shortened name; the click handler gets the whole one.
    zelmor_core::toast::show(
        app, std::string(kOfferTitle),
        fmt::format("\u201c{}\u201d \u2014 see every store's price in one table.",
                    truncate_snippet(*candidate)),
        on_compare_toast_activated(app, *candidate));
  }
}

namespace commands {

zelmor_core::Json clipboard_enabled(const zelmor_core::Core& core) {
  return core.db.setting_or(names::setting::kClipboardWatch, "0") == "1";
}

std::expected<zelmor_core::Json, std::string> set_clipboard_enabled(const shell::AppHandle& app,
                                                                    const zelmor_core::Core& core,
                                                                    bool enabled) {
  if (auto saved = core.db.set_setting(names::setting::kClipboardWatch, enabled ? "1" : "0");
      !saved)
    return std::unexpected("Couldn't save the setting: " + saved.error());
  // The setting is saved first because the loop reads it. Switching off needs no call here: the
  // loop finds "0" after its next sleep and ends.
  if (enabled) start_watcher(app, core);
  return nullptr;
}

}  // namespace commands
}  // namespace quorvantis_lib::clipboard
