// Which offers of a comparison are the product itself and which are accessories, parts or
// second-hand listings. The page splits its price tables by the same rule
// (frontend/src/lib/accessorySplit.js); one table of cases (tests/fixtures/accessory_cases.json)
// holds both to it.
//
// An offer is an accessory when (a) its title names one (the accessory words, with a word
// boundary on both sides) and the query does not name one itself, or (b) its price is under
// 0.3 × the median of the comparison's prices.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/service.hpp"

namespace quorvantis_lib::accessory {

inline constexpr double kCheapShare = 0.3;

// Whether a text already in lower case names an accessory anywhere. A word boundary is where
// an ASCII letter, digit or "_" meets any other character or the end of the text.
bool names_accessory(std::string_view lowered);

// The median of the prices: the middle one, or the mean of the two middle ones; 0 for none.
double median(std::vector<double> prices);

// For each offer, in order, whether it is an accessory.
std::vector<bool> accessories(std::span<const service::Offer> offers, std::string_view query);

// The product's price: the cheapest offer that is no accessory (the earlier on equal prices),
// as its index; none when no product offer has a price.
std::optional<std::size_t> best_product(std::span<const service::Offer> offers,
                                        std::string_view query);

}  // namespace quorvantis_lib::accessory
