/*
 * Sorts a comparison's offers into products and accessories, then picks the cheapest product.
 * accessories() takes the median of the known prices, lets the query decide whether titles count,
 * and marks each offer by title or by price; best_product() reads those marks by index. Title
 * matching goes byte by byte over lower-cased UTF-8: names_accessory() finds the word starts and
 * matches_at() tests the patterns there.
 */
#include "app/accessory.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "app/text.hpp"
#include "core/text.hpp"

namespace quorvantis_lib::accessory {

namespace {

// A pattern's words, and between two words how much white space they need.
enum class Gap : std::uint8_t { kSome, kAny };
// An empty second word marks a one-word pattern, for which the gap plays no part.
struct Pattern {
  std::array<std::string_view, 2> words;
  Gap gap = Gap::kSome;
};

// Words match whole, so a plural needs its own entry. Entries must be in lower case, like the text
// they are compared with.
constexpr Pattern kPatterns[] = {
    {{"case"}},
    {{"cover"}},
    {{"tip"}},
    {{"tips"}},
    {{"cable"}},
    {{"charger"}},
    {{"charging", "dock"}},
    {{"charging", "stand"}},
    {{"strap"}},
    {{"band"}},
    {{"protector"}},
    {{"skin"}},
    {{"adapter"}},
    {{"replacement"}},
    {{"film"}},
    {{"holder"}},
    {{"mount"}},
    {{"hook"}},
    {{"clip"}},
    {{"sticker"}},
    {{"sleeve"}},
    {{"pouch"}},
    {{"stand"}},
    {{"dock"}},
    {{"screen", "guard"}},
    {{"ear", "hook"}, Gap::kAny},
    {{"ear", "hooks"}, Gap::kAny},
    {{"earbud", "tips"}},
    {{"earbuds", "tips"}},
    {{"lanyard"}},
    {{"keychain"}},
    {{"refurbished"}},
    {{"renewed"}},
    {{"used"}},
    {{"pre-owned"}},
};

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// White space as the page's pattern sees it (its "\s").
bool is_space(char32_t c) {
  // The set has U+FEFF and lacks U+0085, the reverse of Unicode's White_Space property, so the two
  // tests are not interchangeable.
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::size_t skip_space(std::string_view s, std::size_t at) {
  while (at < s.size()) {
    const auto cp = zelmor_core::text::decode_utf8(s, at);
    if (!is_space(cp.value)) break;
    at += cp.length;
  }
  return at;
}

bool matches_at(std::string_view s, std::size_t at, const Pattern& p) {
  std::size_t pos = at;
  for (std::size_t k = 0; k < p.words.size() && !p.words[k].empty(); ++k) {
    if (k > 0) {
      const std::size_t after = skip_space(s, pos);
      // skip_space() hands back the same position when it finds no space: "chargingdock" fails
      // here, while "earhook" passes through Gap::kAny.
      if (p.gap == Gap::kSome && after == pos) return false;
      pos = after;
    }
    if (s.substr(pos, p.words[k].size()) != p.words[k]) return false;
    pos += p.words[k].size();
  }
  // The end boundary; the start boundary is the caller's to check. In "tips" the pattern "tip"
  // stops before the "s" and fails.
  return pos == s.size() || !is_word_byte(static_cast<unsigned char>(s[pos]));
}

// The text's length as the page counts it: UTF-16 code units.
std::size_t page_length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < s.size();) {
    const auto cp = zelmor_core::text::decode_utf8(s, at);
    // Code points from 0x10000 up take a surrogate pair in UTF-16, so U+1F600 counts 2, the same
    // as "tv".
    n += cp.value >= 0x10000 ? 2 : 1;
    at += cp.length;
  }
  return n;
}

// The query's words in lower case, split at white space, of more than two characters.
std::vector<std::string> query_words(std::string_view query) {
  const std::string lowered = text::lower(query);
  std::vector<std::string> out;
  std::size_t start = 0, at = 0;
  auto flush = [&](std::size_t end) {
    std::string_view word = std::string_view(lowered).substr(start, end - start);
    if (page_length(word) > 2) out.emplace_back(word);
  };
  while (at < lowered.size()) {
    const auto cp = zelmor_core::text::decode_utf8(lowered, at);
    if (is_space(cp.value)) {
      flush(at);
      start = at + cp.length;
    }
    at += cp.length;
  }
  flush(lowered.size());
  return out;
}

}  // namespace

bool names_accessory(std::string_view lowered) {
  for (std::size_t at = 0; at < lowered.size(); ++at) {
    // A match cannot begin inside a word: "showcase" does not name a "case".
    if (at > 0 && is_word_byte(static_cast<unsigned char>(lowered[at - 1]))) continue;
    for (const Pattern& p : kPatterns)
      if (matches_at(lowered, at, p)) return true;
  }
  return false;
}

// Takes its own copy because sorting reorders it. For 10, 20, 40 and 100, mid is 2 and the result
// (20 + 40) / 2 = 30.
double median(std::vector<double> prices) {
  if (prices.empty()) return 0;
  std::sort(prices.begin(), prices.end());
  const std::size_t mid = prices.size() / 2;
  return prices.size() % 2 == 1 ? prices[mid] : (prices[mid - 1] + prices[mid]) / 2;
}

std::vector<bool> accessories(std::span<const service::Offer> offers, std::string_view query) {
  std::vector<double> prices;
  for (const auto& o : offers)
    if (o.price) prices.push_back(*o.price);
  const double middle = median(std::move(prices));
  // A query that itself names an accessory ("iphone case") asks for accessories: then only
  // the price can make an offer one.
  const auto words = query_words(query);
  const bool by_title =
      std::none_of(words.begin(), words.end(), [](const auto& w) { return names_accessory(w); });
  std::vector<bool> out;
  out.reserve(offers.size());
  for (const auto& o : offers) {
    // With prices 10, 100 and 120 the median is 100 and the limit 30, so the first offer is cheap.
    // A price equal to the limit is not, and a median of 0 turns the test off.
    const bool cheap = middle > 0 && o.price && *o.price < kCheapShare * middle;
    out.push_back((by_title && names_accessory(text::lower(o.title))) || cheap);
  }
  return out;
}

std::optional<std::size_t> best_product(std::span<const service::Offer> offers,
                                        std::string_view query) {
  const auto accessory = accessories(offers, query);
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < offers.size(); ++i) {
    // Offers without a price are passed over, so the index in best can be dereferenced below.
    if (accessory[i] || !offers[i].price) continue;
    if (!best || *offers[i].price < *offers[*best].price) best = i;
  }
  return best;
}

}  // namespace quorvantis_lib::accessory
