// The maker's web service as the product reads it: the request paths of a comparison and of a
// price refresh, and the one decoder of their answers into plain records. Nothing else in
// the product knows the answers' keys. A value of another JSON type than the one a key
// should hold counts as absent; a price that is no price (see `is_price`) counts as absent.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"

namespace quorvantis_lib::service {

using zelmor_core::Json;

inline constexpr std::string_view kComparePath = "/api/compare?q=";
inline constexpr std::string_view kRefreshPath = "/api/price-refresh?cacheOnly=1&items=";

// What a price is: a finite number of at least one cent and under ten million. Zero,
// negative, sub-cent and absurdly large numbers are what a broken listing or a parser's
// overflow gives, never what a store asks for; they are neither recorded nor announced.
inline constexpr double kMinPrice = 0.01;
inline constexpr double kMaxPrice = 10'000'000.0;
bool is_price(double value);
// The price a JSON value holds, or none.
std::optional<double> price_of(const Json* value);

// The fetch's source label: only a "live" answer is the service's word of now; "cache" and
// "stale" are stored copies.
bool is_fresh(std::string_view source);

// One offer of a comparison, in the service's order.
struct Offer {
  std::string title;  // the empty text when the offer has none
  std::optional<double> price;
  std::optional<std::string> store, link;
};

struct Comparison {
  std::string query;  // the answer's own `query` (what the page splits by); empty when none
  std::vector<Offer> offers;
  std::string source;
};

// One item of a refresh answer. `usable` holds when the service found the product and gave
// a price.
struct RefreshItem {
  std::string query;  // compared byte for byte with the watched rows' queries
  bool found = false;
  std::optional<double> price;
  std::optional<std::string> store, link, title, thumbnail, source;

  bool usable() const { return found && price.has_value(); }
};

struct Refresh {
  std::vector<RefreshItem> items;
  std::string source;
};

// The numbers the service may give for a staged drop.
struct DemoDrop {
  std::optional<double> old_price, new_price;
  std::optional<std::string> store, title;
};

// The first item of a refresh answer for one product, as the demonstration drop reads it.
struct DemoItem {
  std::optional<double> price;
  std::optional<DemoDrop> demo;
  std::optional<std::string> store, title, link;
};

// Every byte but the RFC 3986 unreserved characters as "%XX" (a space is "%20", never "+").
using zelmor_core::text::percent_encode;
std::string compare_path(std::string_view normalized_query);
// The queries joined with "|" and encoded whole, so each separator goes out as "%7C".
std::string refresh_path(std::span<const std::string> queries);

Comparison decode_comparison(const Json& answer, std::string source);
Refresh decode_refresh(const Json& answer, std::string source);
DemoItem decode_demo(const Json& answer);

}  // namespace quorvantis_lib::service
