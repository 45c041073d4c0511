/*
 * Builds the service's request paths and turns its JSON answers into plain records. The decoders
 * find the list through items_of and read each price through price_of, so code behind them sees
 * either a price in range or none. Missing or mistyped values become empty fields and do not fail
 * the decoding.
 */
#include "app/service.hpp"

#include <cmath>

namespace quorvantis_lib::service {

namespace {

using zelmor_core::json::field;
using zelmor_core::json::string_at;

// Null means an answer without a list, which the decoders treat as no items.
const Json* items_of(const Json& answer) {
  return zelmor_core::json::array_at(answer, "items");
}

}  // namespace

bool is_price(double value) {
  return std::isfinite(value) && value >= kMinPrice && value < kMaxPrice;
}

// Takes a null pointer so that the result of a field lookup can be passed straight in. A price
// sent as text, such as "19.99", gives none.
std::optional<double> price_of(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double price = value->get<double>();
  if (!is_price(price)) return std::nullopt;
  return price;
}

bool is_fresh(std::string_view source) {
  return source == "live";
}

std::string compare_path(std::string_view normalized_query) {
  return std::string(kComparePath) + percent_encode(normalized_query);
}

// The queries "a b" and "c" are joined as "a b|c" and go out as "a%20b%7Cc". Their order is kept.
std::string refresh_path(std::span<const std::string> queries) {
  std::string joined;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    if (i > 0) joined += '|';
    joined += queries[i];
  }
  return std::string(kRefreshPath) + percent_encode(joined);
}

Comparison decode_comparison(const Json& answer, std::string source) {
  Comparison out;
  out.query = string_at(answer, "query").value_or("");
  out.source = std::move(source);
  if (const Json* items = items_of(answer)) {
    out.offers.reserve(items->size());
    for (const Json& offer : *items) {
      // The page shows every offer, also one that is no object; it has no price here.
      Offer o;
      o.title = string_at(offer, "title").value_or("");
      o.price = price_of(field(offer, "price"));
      o.store = string_at(offer, "store");
      o.link = string_at(offer, "link");
      out.offers.push_back(std::move(o));
    }
  }
  return out;
}

Refresh decode_refresh(const Json& answer, std::string source) {
  Refresh out;
  out.source = std::move(source);
  const Json* items = items_of(answer);
  if (items == nullptr) return out;
  out.items.reserve(items->size());
  for (const Json& item : *items) {
    RefreshItem r;
    r.query = string_at(item, "query").value_or("");
    const Json* found = field(item, "found");
    // Only a JSON true counts as found; the number 1 or the text "true" does not.
    r.found = found != nullptr && found->is_boolean() && found->get<bool>();
    r.price = price_of(field(item, "price"));
    r.store = string_at(item, "store");
    r.link = string_at(item, "link");
    r.title = string_at(item, "title");
    r.thumbnail = string_at(item, "thumbnail");
    // The item's own source, separate from the label of the whole answer. rules::refresh_step
    // stores it with the point and writes "refresh" when it is absent.
    r.source = string_at(item, "source");
    out.items.push_back(std::move(r));
  }
  return out;
}

DemoItem decode_demo(const Json& answer) {
  DemoItem out;
  const Json* items = items_of(answer);
  // The emptiness test must come before the first element is read; without an item, the fields
  // stay unset.
  if (items == nullptr || items->empty()) return out;
  const Json& item = (*items)[0];
  out.price = price_of(field(item, "price"));
  out.store = string_at(item, "store");
  out.title = string_at(item, "title");
  out.link = string_at(item, "link");
  // An empty demoDrop object still sets demo, so rules::stage_drop takes its demo branch and fills
  // in each default there.
  if (const Json* demo = zelmor_core::json::object_at(item, "demoDrop")) {
    out.demo = DemoDrop{.old_price = price_of(field(*demo, "oldPrice")),
                        .new_price = price_of(field(*demo, "newPrice")),
                        .store = string_at(*demo, "store"),
                        .title = string_at(*demo, "title")};
  }
  return out;
}

}  // namespace quorvantis_lib::service
