// The stand-in's catalogue and the answers built from it.
//
// A fixed list of sample products with their offers, compiled into the program, and pure
// functions that turn the catalogue plus the current price changes into the JSON answers of
// the maker's service: compare, price refresh, suggestions and web results. No state lives
// here; the service (service.hpp) owns the changes and passes them in.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

using Json = nlohmann::ordered_json;

struct Offer {
  Json fields;  // the offer exactly as the service sends it
  bool accessory = false;
};

struct Product {
  std::string query;  // normalised: lower case, single spaces
  std::string name;   // display name
  std::string normalised_name;
  std::vector<std::string> words;  // the query's words, then the name's: what a search matches
  std::string thumbnail;
  std::vector<Offer> offers;
  std::size_t best = 0;  // the cheapest non-accessory offer with a price: what a refresh reports
};

// What the service has been told to change, keyed by a product's normalised query.
struct Changes {
  std::map<std::string, double> prices;    // the best offer's price now
  std::map<std::string, Json> demo_drops;  // the demoDrop object; null = built from the prices
};

const std::vector<Product>& catalogue();

// Trimmed, ASCII letters in lower case, every run of white space one blank.
std::string normalize(std::string_view text);

// encodeURIComponent, as the page writes routes.
std::string encode_uri_component(std::string_view text);

// The product a query names, or null. Tried in order: the query equals a product's query or
// name (case aside); the query holds a product's query as whole words ("ps5 slim review");
// every word of a query of three or more characters begins a word of a product's query or
// name ("ipad", "airp").
const Product* find_product(std::string_view text);

double current_price(const Product& product, const Changes& changes);

Json compare_answer(std::string_view q, const Changes& changes);
// A comparison of `count` offers for load tests: the offers of the product `q` names (or of
// the first product) over and over, each round's titles, prices and links a little apart.
Json long_compare_answer(std::string_view q, std::size_t count);
// One item of a refresh answer; `query` is echoed exactly as it was asked.
Json refresh_item(std::string_view query, const Changes& changes);
Json suggest_answer(std::string_view text, const Changes& changes);
Json websearch_answer(std::string_view q, const Changes& changes);

}  // namespace standin
