/*
 * Answers a demo's price-comparison, refresh, suggestion and web-search requests as JSON, drawn
 * from a fixed catalogue built into the code. The first request that needs the catalogue parses it
 * once into products with ready-made offers, links and pictures, and it is only read from then on.
 * A request's text is normalised, scored against the products, and the strongest match supplies
 * the answer. Price changes and staged drops are not stored here: the caller passes them in with a
 * request, keyed by the product's query, and they are laid over the catalogue's price while the
 * answer is built.
 */
#include "tools/standin/fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

namespace standin {
namespace {

// Stores link to their own search page for the offer; "{}" takes the encoded words.
// Every product has at least one non-accessory offer with a numeric price.
constexpr const char* kCatalogue = R"json({
  "source": "sample prices",
  "stores": {
    "Amazon": "https://www.amazon.com/s?k={}",
    "Best Buy": "https://www.bestbuy.com/site/searchpage.jsp?st={}",
    "Walmart": "https://www.walmart.com/search?q={}",
    "Target": "https://www.target.com/s?searchTerm={}",
    "Apple": "https://www.apple.com/us/search/{}",
    "B&H Photo": "https://www.bhphotovideo.com/c/search?q={}",
    "Sony": "https://electronics.sony.com/search?text={}",
    "GameStop": "https://www.gamestop.com/search/?q={}",
    "Dyson": "https://www.dyson.com/search-results?query={}",
    "Costco": "https://www.costco.com/CatalogSearch?keyword={}",
    "GoPro": "https://gopro.com/en/us/search?q={}",
    "Bose": "https://www.bose.com/search?q={}"
  },
  "products": [
    {"query": "airpods pro 2", "name": "Apple AirPods Pro 2 (USB-C)", "badge": "AP", "color": "#334155",
     "offers": [
      {"store": "Amazon", "title": "Apple AirPods Pro 2 Wireless Earbuds, USB-C Charging Case", "price": 189.99, "priceText": "$189.99 (was $249.00)", "rating": 4.7, "reviews": 58213, "delivery": "Free delivery tomorrow"},
      {"store": "Best Buy", "title": "Apple - AirPods Pro 2 (USB-C) - White", "price": 199.99, "rating": 4.8, "reviews": 12877, "delivery": "Free shipping · Pickup today"},
      {"store": "Walmart", "title": "Apple AirPods Pro (2nd Generation) with USB-C", "price": 194.0, "rating": 4.6, "reviews": 8110, "delivery": "Free 2-day shipping"},
      {"store": "Target", "title": "Apple AirPods Pro (2nd Generation) - USB-C", "price": 199.99, "rating": 4.7, "reviews": 3120, "delivery": "Free shipping with Circle"},
      {"store": "Apple", "title": "AirPods Pro 2", "price": 249.0, "delivery": "Free delivery"},
      {"store": "Amazon", "title": "Silicone Case for AirPods Pro 2 with Keychain", "price": 12.99, "rating": 4.5, "reviews": 20411, "delivery": "Free delivery", "accessory": true},
      {"store": "Walmart", "title": "Replacement Ear Tips for AirPods Pro 2 (4 pairs)", "price": 9.99, "rating": 4.2, "reviews": 935, "accessory": true}
     ]},
    {"query": "sony wh-1000xm5", "name": "Sony WH-1000XM5 Wireless Noise Canceling Headphones", "badge": "XM5", "color": "#111827",
     "offers": [
      {"store": "Amazon", "title": "Sony WH-1000XM5 Wireless Industry Leading Noise Canceling Headphones, Black", "price": 328.0, "rating": 4.5, "reviews": 21450, "delivery": "Free delivery"},
      {"store": "Best Buy", "title": "Sony - WH-1000XM5 Wireless Noise-Canceling Over-the-Ear Headphones - Silver", "price": 329.99, "rating": 4.7, "reviews": 6021, "delivery": "Free shipping"},
      {"store": "Walmart", "title": "Sony WH-1000XM5 Noise Canceling Headphones", "price": 319.99, "rating": 4.6, "reviews": 1877, "delivery": "Free 2-day shipping"},
      {"store": "B&H Photo", "title": "Sony WH-1000XM5 Noise-Canceling Wireless Over-Ear Headphones (Black)", "price": 348.0, "rating": 4.8, "reviews": 915, "delivery": "Free expedited shipping"},
      {"store": "Sony", "title": "WH-1000XM5 Wireless Noise Canceling Headphones", "price": 399.99, "delivery": "Free shipping"},
      {"store": "Amazon", "title": "Hard Carrying Case for Sony WH-1000XM5", "price": 19.99, "rating": 4.6, "reviews": 4312, "delivery": "Free delivery", "accessory": true}
     ]},
    {"query": "nintendo switch oled", "name": "Nintendo Switch OLED Model", "badge": "NS", "color": "#B91C1C",
     "offers": [
      {"store": "Amazon", "title": "Nintendo Switch – OLED Model w/ White Joy-Con", "price": 339.0, "rating": 4.8, "reviews": 74312, "delivery": "Free delivery"},
      {"store": "Best Buy", "title": "Nintendo - Switch – OLED Model with White Joy-Con - White", "price": 349.99, "rating": 4.9, "reviews": 18110, "delivery": "Free shipping · Pickup today"},
      {"store": "Walmart", "title": "Nintendo Switch OLED Model with Neon Red & Blue Joy-Con", "price": 344.99, "rating": 4.7, "reviews": 9342, "delivery": "Free 2-day shipping"},
      {"store": "Target", "title": "Nintendo Switch OLED Model with White Joy-Con", "price": 349.99, "rating": 4.8, "reviews": 5120, "delivery": "Free shipping"},
      {"store": "GameStop", "title": "Nintendo Switch OLED Console White", "price": 349.99, "rating": 4.7, "reviews": 2231, "delivery": "Pickup in store"},
      {"store": "Amazon", "title": "Nintendo Switch OLED Model (Renewed)", "price": 279.0, "rating": 4.3, "reviews": 1290, "delivery": "Free delivery", "accessory": true},
      {"store": "Walmart", "title": "Tempered Glass Screen Protector for Switch OLED (2 pack)", "price": 9.99, "rating": 4.6, "reviews": 15300, "accessory": true}
     ]},
    {"query": "kindle paperwhite", "name": "Kindle Paperwhite (16 GB)", "badge": "KP", "color": "#0F766E",
     "offers": [
      {"store": "Amazon", "title": "Amazon Kindle Paperwhite (16 GB) – 7\" Glare-Free Display", "price": 159.99, "rating": 4.6, "reviews": 39120, "delivery": "Free delivery tomorrow"},
      {"store": "Best Buy", "title": "Amazon - Kindle Paperwhite - 16GB - Black", "price": 164.99, "rating": 4.7, "reviews": 2210, "delivery": "Free shipping"},
      {"store": "Target", "title": "Amazon Kindle Paperwhite 16GB E-Reader", "price": 159.99, "rating": 4.6, "reviews": 980, "delivery": "Free shipping with Circle"},
      {"store": "Walmart", "title": "Kindle Paperwhite 16GB (2024 release)", "price": 169.0, "rating": 4.5, "reviews": 410},
      {"store": "Amazon", "title": "Fabric Cover for Kindle Paperwhite (12th Gen, 2024)", "price": 29.99, "rating": 4.5, "reviews": 3301, "delivery": "Free delivery", "accessory": true}
     ]},
    {"query": "dyson v15", "name": "Dyson V15 Detect Cordless Vacuum", "badge": "V15", "color": "#6D28D9",
     "offers": [
      {"store": "Dyson", "title": "Dyson V15 Detect Cordless Vacuum (Yellow/Nickel)", "price": null, "priceText": "See price in cart", "delivery": "Free 2-day delivery"},
      {"store": "Amazon", "title": "Dyson V15 Detect Cordless Vacuum Cleaner", "price": 649.99, "rating": 4.4, "reviews": 7012, "delivery": "Free delivery"},
      {"store": "Best Buy", "title": "Dyson - V15 Detect Cordless Vacuum - Nickel/Yellow", "price": 699.99, "rating": 4.6, "reviews": 3120, "delivery": "Free shipping"},
      {"store": "Target", "title": "Dyson V15 Detect Cordless Stick Vacuum", "price": 749.99, "rating": 4.5, "reviews": 512},
      {"store": "Costco", "title": "Dyson V15 Detect Extra Cordless Vacuum", "price": 629.99, "rating": 4.7, "reviews": 1840, "delivery": "Free shipping for members"},
      {"store": "Amazon", "title": "Wall Mount Dock for Dyson V15 Detect", "price": 34.99, "rating": 4.3, "reviews": 622, "accessory": true}
     ]},
    {"query": "ps5 slim", "name": "PlayStation 5 Slim Console", "badge": "PS5", "color": "#1D4ED8",
     "offers": [
      {"store": "Amazon", "title": "PlayStation®5 Console (slim)", "price": 449.0, "rating": 4.8, "reviews": 12800, "delivery": "Free delivery"},
      {"store": "Best Buy", "title": "Sony - PlayStation 5 Slim Console - White", "price": 449.99, "rating": 4.8, "reviews": 5120, "delivery": "Free shipping · Pickup today"},
      {"store": "Walmart", "title": "PlayStation 5 Slim Disc Console", "price": 439.0, "rating": 4.7, "reviews": 3890, "delivery": "Free 2-day shipping"},
      {"store": "Target", "title": "PlayStation 5 Console (Slim)", "price": 449.99, "rating": 4.8, "reviews": 1422},
      {"store": "GameStop", "title": "Sony PlayStation 5 Slim Console", "price": 459.99, "rating": 4.6, "reviews": 780, "delivery": "Pickup in store"},
      {"store": "Amazon", "title": "Charging Dock for PS5 DualSense Controllers", "price": 24.99, "rating": 4.5, "reviews": 28410, "delivery": "Free delivery", "accessory": true}
     ]},
    {"query": "ipad air", "name": "Apple iPad Air 11-inch (M3)", "badge": "iPA", "color": "#0369A1",
     "offers": [
      {"store": "Amazon", "title": "Apple iPad Air 11-inch (M3): Liquid Retina Display, 128GB, Wi-Fi", "price": 549.0, "rating": 4.8, "reviews": 4120, "delivery": "Free delivery"},
      {"store": "Best Buy", "title": "Apple - 11-Inch iPad Air (M3) Wi-Fi 128GB - Space Gray", "price": 579.99, "rating": 4.8, "reviews": 910, "delivery": "Free shipping"},
      {"store": "Apple", "title": "iPad Air 11-inch (M3) Wi-Fi 128GB", "price": 599.0, "delivery": "Free delivery"},
      {"store": "Walmart", "title": "Apple iPad Air 11\" M3 128GB Wi-Fi", "price": 559.0, "rating": 4.7, "reviews": 230},
      {"store": "B&H Photo", "title": "Apple 11\" iPad Air (M3, Wi-Fi Only, 128GB, Blue)", "price": 569.0, "rating": 4.9, "reviews": 88, "delivery": "Free expedited shipping"},
      {"store": "Apple", "title": "Smart Folio Cover for iPad Air 11-inch (M3)", "price": 79.0, "delivery": "Free delivery", "accessory": true}
     ]},
    {"query": "meta quest 3", "name": "Meta Quest 3 (512 GB)", "badge": "MQ3", "color": "#4338CA",
     "offers": [
      {"store": "Amazon", "title": "Meta Quest 3 512GB — Mixed Reality Headset", "price": 499.99, "rating": 4.5, "reviews": 8810, "delivery": "Free delivery"},
      {"store": "Best Buy", "title": "Meta - Quest 3 512GB VR Headset - White", "price": 499.99, "rating": 4.7, "reviews": 2400, "delivery": "Free shipping"},
      {"store": "Walmart", "title": "Meta Quest 3 512GB All-in-One Headset", "price": 489.0, "rating": 4.6, "reviews": 1300, "delivery": "Free 2-day shipping"},
      {"store": "Target", "title": "Meta Quest 3 512GB", "price": 499.99, "rating": 4.6, "reviews": 640},
      {"store": "Amazon", "title": "Elite Strap with Battery for Meta Quest 3", "price": 129.99, "rating": 4.2, "reviews": 5120, "delivery": "Free delivery", "accessory": true}
     ]},
    {"query": "macbook air m4", "name": "Apple MacBook Air 13-inch (M4)", "badge": "MBA", "color": "#475569",
     "offers": [
      {"store": "Amazon", "title": "Apple 2025 MacBook Air 13-inch Laptop with M4 chip, 16GB, 256GB SSD", "price": 899.0, "priceText": "$899.00 (was $999.00)", "rating": 4.8, "reviews": 3150, "delivery": "Free delivery"},
      {"store": "Best Buy", "title": "Apple - MacBook Air 13-inch M4 chip - 16GB Memory - 256GB SSD - Sky Blue", "price": 949.0, "rating": 4.8, "reviews": 780, "delivery": "Free shipping"},
      {"store": "Apple", "title": "13-inch MacBook Air (M4, 16GB, 256GB)", "price": 999.0, "delivery": "Free delivery"},
      {"store": "B&H Photo", "title": "Apple 13\" MacBook Air (M4, Midnight) 16GB/256GB", "price": 919.0, "rating": 4.9, "reviews": 120, "delivery": "Free expedited shipping"},
      {"store": "Costco", "title": "MacBook Air 13-inch, Apple M4 chip, 16GB, 256GB SSD", "price": 929.99, "rating": 4.8, "reviews": 95, "delivery": "Free shipping for members"},
      {"store": "Apple", "title": "USB-C to MagSafe 3 Cable (2 m)", "price": 49.0, "delivery": "Free delivery", "accessory": true}
     ]},
    {"query": "gopro hero 13", "name": "GoPro HERO13 Black", "badge": "GP", "color": "#0E7490",
     "offers": [
      {"store": "Amazon", "title": "GoPro HERO13 Black - Waterproof Action Camera with 5.3K60 Video", "price": 349.0, "rating": 4.5, "reviews": 2870, "delivery": "Free delivery"},
      {"store": "Best Buy", "title": "GoPro - HERO13 Black 5.3K Waterproof Action Camera", "price": 399.99, "rating": 4.6, "reviews": 610, "delivery": "Free shipping"},
      {"store": "GoPro", "title": "HERO13 Black", "price": 379.0, "delivery": "Free shipping"},
      {"store": "Walmart", "title": "GoPro HERO13 Black Action Camera", "price": 359.0, "rating": 4.4, "reviews": 210},
      {"store": "Amazon", "title": "Head Strap Mount for GoPro HERO13 Black", "price": 19.99, "rating": 4.5, "reviews": 9800, "delivery": "Free delivery", "accessory": true}
     ]},
    {"query": "apple watch series 10", "name": "Apple Watch Series 10 (GPS, 42 mm)", "badge": "AW", "color": "#9F1239",
     "offers": [
      {"store": "Amazon", "title": "Apple Watch Series 10 [GPS 42mm] Smartwatch with Jet Black Aluminum Case", "price": 329.0, "rating": 4.7, "reviews": 5410, "delivery": "Free delivery"},
      {"store": "Best Buy", "title": "Apple Watch Series 10 (GPS) 42mm Aluminum Case with Sport Band", "price": 399.0, "rating": 4.8, "reviews": 1220, "delivery": "Free shipping"},
      {"store": "Walmart", "title": "Apple Watch Series 10 GPS 42mm Rose Gold Aluminum", "price": 339.0, "rating": 4.6, "reviews": 530},
      {"store": "Target", "title": "Apple Watch Series 10 GPS Aluminum Case 42mm", "price": 349.99, "rating": 4.7, "reviews": 310, "delivery": "Free shipping with Circle"}
     ]},
    {"query": "bose quietcomfort ultra", "name": "Bose QuietComfort Ultra Headphones", "badge": "QC", "color": "#1F2937",
     "offers": [
      {"store": "Amazon", "title": "Bose QuietComfort Ultra Wireless Noise Cancelling Headphones", "price": 379.0, "rating": 4.4, "reviews": 6120, "delivery": "Free delivery"},
      {"store": "Best Buy", "title": "Bose - QuietComfort Ultra Wireless Noise Cancelling Over-the-Ear Headphones - Black", "price": 429.0, "rating": 4.6, "reviews": 2300, "delivery": "Free shipping"},
      {"store": "Bose", "title": "Bose QuietComfort Ultra Headphones", "price": 429.0, "delivery": "Free shipping"},
      {"store": "Walmart", "title": "Bose QuietComfort Ultra Headphones, Black", "price": 399.0, "rating": 4.5, "reviews": 412}
     ]},
    {"query": "iphone 16 case", "name": "iPhone 16 Case", "badge": "16", "color": "#A16207",
     "offers": [
      {"store": "Apple", "title": "iPhone 16 Silicone Case with MagSafe", "price": 49.0, "delivery": "Free delivery"},
      {"store": "Amazon", "title": "Spigen Ultra Hybrid Case for iPhone 16, Crystal Clear", "price": 15.99, "rating": 4.6, "reviews": 18200, "delivery": "Free delivery"},
      {"store": "Best Buy", "title": "OtterBox Symmetry Series Case with MagSafe for iPhone 16", "price": 49.95, "rating": 4.7, "reviews": 640, "delivery": "Free shipping"},
      {"store": "Walmart", "title": "Onn Clear Case for iPhone 16", "price": 9.88, "rating": 4.1, "reviews": 380}
     ]}
  ]
})json";

// Accessories show the same initials as their product, so this background is the only thing that
// tells the two pictures apart.
constexpr const char* kAccessoryColor = "#9CA3AF";

// The parsed form of the JSON above. The store addresses are not kept, because each offer already
// carries its finished link.
struct Catalogue {
  std::string source;
  // Pointers to these elements are handed out by the matching code, so the vector must not grow or
  // be reordered once loading is done.
  std::vector<Product> products;
};

// Plain comparisons do not depend on the locale and also accept negative char values, such as
// UTF-8 bytes where char is signed, which std::isspace must not be given.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Splits at spaces only, so the text should have been through normalize first, which turns tabs
// and line breaks into spaces.
std::vector<std::string> words(std::string_view normalised) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < normalised.size()) {
    auto end = normalised.find(' ', start);
    if (end == std::string_view::npos) end = normalised.size();
    // Skips the empty piece between two adjacent spaces. No empty word may come out, since an
    // empty prefix would match any word in begins_a_word.
    if (end > start) out.emplace_back(normalised.substr(start, end - start));
    // After the last word this steps past the end of the text, which ends the loop.
    start = end + 1;
  }
  return out;
}

// A small square picture with the product's initials; pages accept data addresses for images,
// so the demo shows pictures without any network.
std::string thumbnail(std::string_view badge, std::string_view color) {
  // Sizes the text by the badge's length in bytes: "AP" gets 34, while "XM5" drops to 26 to fit
  // the 96-unit square. The badge goes into the markup as it is, so it must hold no "<" or "&".
  const std::string svg = fmt::format(
      "<svg xmlns='http://www.w3.org/2000/svg' width='96' height='96' viewBox='0 0 96 96'>"
      "<rect width='96' height='96' rx='18' fill='{}'/>"
      "<text x='48' y='58' font-family='sans-serif' font-size='{}' font-weight='700' "
      "text-anchor='middle' fill='#ffffff'>{}</text></svg>",
      color, badge.size() > 2 ? 26 : 34, badge);
  // The encoding is needed for more than spaces: a raw "#" from a colour would start the address's
  // fragment and cut the picture off there. "#334155" becomes "%23334155".
  return "data:image/svg+xml," + encode_uri_component(svg);
}

// Rounds to cents first and then drops a zero cents part, so 329.0 gives "$329" and 189.99 gives
// "$189.99".
std::string format_money(double price) {
  std::string text = fmt::format("{:.2f}", price);
  if (text.ends_with(".00")) text.resize(text.size() - 3);
  return "$" + text;
}

// Builds the products from the JSON text. A malformed document, a missing required key or a store
// without an address throws, so a mistake in the catalogue shows on first use instead of as an odd
// answer later.
Catalogue load() {
  const Json doc = Json::parse(kCatalogue);
  Catalogue out;
  out.source = doc.at("source").get<std::string>();
  const Json& stores = doc.at("stores");
  for (const Json& p : doc.at("products")) {
    Product product;
    // Used as it stands for matching, for links and as the key of the caller's changes. It must
    // therefore be written in the form normalize gives: lower case with single spaces.
    product.query = p.at("query").get<std::string>();
    product.name = p.at("name").get<std::string>();
    product.normalised_name = normalize(product.name);
    // Collects the words a request may begin, from both the query and the name, so "playstation"
    // finds the product whose query is "ps5 slim". Repeated words do no harm, as they are only
    // tested for a match. Punctuation stays part of a word: "(usb-c)" is begun by "(usb" but not
    // by "usb".
    product.words = words(product.query);
    for (auto& w : words(product.normalised_name)) product.words.push_back(std::move(w));
    const auto badge = p.at("badge").get<std::string>();
    product.thumbnail = thumbnail(badge, p.at("color").get<std::string>());
    const std::string accessory_thumb = thumbnail(badge, kAccessoryColor);
    // Until this is set, product.best points at no valid offer and must not be used as an index.
    bool have_best = false;
    for (const Json& o : p.at("offers")) {
      Offer offer;
      // Kept beside the fields and not in them, so the mark does not appear in answers. It also
      // covers goods that are not strictly accessories: the renewed Switch at 279.0 carries it,
      // which leaves the 339.0 offer as that product's best.
      offer.accessory = o.value("accessory", false);
      const auto store = o.at("store").get<std::string>();
      const auto title = o.at("title").get<std::string>();
      // An accessory is searched for by its own title, since the product's query would lead to the
      // product itself. Other offers share the product's query.
      const auto words_for_link = offer.accessory ? normalize(title) : product.query;
      std::string link = stores.at(store).get<std::string>();
      // Each store address must contain "{}": without it find returns npos and replace throws
      // std::out_of_range.
      link.replace(link.find("{}"), 2, encode_uri_component(words_for_link));
      // An alias into the offer, so the fields have to be complete before the offer is moved into
      // the product below.
      Json& f = offer.fields;
      f["title"] = title;
      // Copied even when null, so the key is present in each offer and later code needs to test
      // only whether it is a number.
      f["price"] = o.at("price");
      if (o.contains("priceText")) f["priceText"] = o["priceText"];
      f["store"] = store;
      // Optional details that the catalogue leaves out stay absent from the offer; they are not
      // added as null.
      for (const char* key : {"rating", "reviews", "delivery"}) {
        if (o.contains(key)) f[key] = o[key];
      }
      f["thumbnail"] = offer.accessory ? accessory_thumb : product.thumbnail;
      f["link"] = std::move(link);
      // Accessories and offers without a numeric price cannot be the best one. For the Dyson V15
      // the store's own null price at index 0 is passed over, 649.99 at index 1 becomes best, and
      // 629.99 at index 4 then replaces it.
      if (!offer.accessory && f["price"].is_number()) {
        const double price = f["price"].get<double>();
        // The have_best test comes first because the offer list may still be empty here. The
        // strict comparison leaves a tie with the earlier offer: the Kindle costs 159.99 at both
        // Amazon and Target, and Amazon stays best.
        if (!have_best || price < product.offers[product.best].fields["price"].get<double>()) {
          // The offer is appended only further down, so the present size is the index it is about
          // to get.
          product.best = product.offers.size();
          have_best = true;
        }
      }
      product.offers.push_back(std::move(offer));
    }
    // Guarantees to the functions below that each product has at least one offer and that its best
    // offer has a numeric price, which they read without checking.
    if (!have_best)
      throw std::logic_error("catalogue product without a priced offer: " + product.query);
    out.products.push_back(std::move(product));
  }
  return out;
}

// The function-local static is initialised once, even with several threads calling, and lives
// until the program ends, so pointers into it stay valid after a request. If loading throws, the
// exception reaches the caller and the next call tries again.
const Catalogue& the_catalogue() {
  static const Catalogue c = load();
  return c;
}

bool begins_a_word(const std::vector<std::string>& haystack, std::string_view prefix) {
  return std::ranges::any_of(haystack, [&](const std::string& w) { return w.starts_with(prefix); });
}

// Finds the phrase only where spaces or the ends of the text bound it: "ps5 slim" is held by "new
// ps5 slim deal" but not by "ps5 slimline". After a hit inside a longer word the search goes on
// one character later, since a proper one may follow.
bool holds_as_words(std::string_view text, std::string_view phrase) {
  for (auto at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
    const bool starts = at == 0 || text[at - 1] == ' ';
    const bool ends = at + phrase.size() == text.size() || text[at + phrase.size()] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// 0 = no match; otherwise the strength of the match (3 exact, 2 whole words, 1 prefixes).
// `needles`: the words of `norm`.
int match(const Product& p, std::string_view norm, const std::vector<std::string>& needles) {
  if (norm.empty()) return 0;
  // The product's full name counts as much as its query, so a name copied from an answer leads
  // back to the same product.
  if (norm == p.query || norm == p.normalised_name) return 3;
  // Looks for the query inside the request, not the other way round: "cheap kindle paperwhite
  // deals" scores 2 through "kindle paperwhite".
  if (holds_as_words(norm, p.query)) return 2;
  // One or two bytes would begin words of too many products to mean anything. Exact and whole-word
  // matches have been tried already, so only the prefix test is withheld.
  if (norm.size() < 3) return 0;
  // Each needle must begin some word of the product, in whatever order: "head sony" finds the Sony
  // headphones through "headphones" and "sony". One word that fits nothing rejects the product.
  const bool all = std::ranges::all_of(
      needles, [&](const std::string& w) { return begins_a_word(p.words, w); });
  return all ? 1 : 0;
}

// Returns the matching products, strongest first, as pointers into the catalogue. Takes raw text
// and normalises it itself.
std::vector<const Product*> matches(std::string_view text) {
  const std::string norm = normalize(text);
  const auto needles = words(norm);
  std::vector<std::pair<int, const Product*>> found;
  for (const Product& p : the_catalogue().products) {
    // A strength of 0 converts to false, which leaves the product out.
    if (int strength = match(p, norm, needles)) found.emplace_back(strength, &p);
  }
  // The sort must be stable so that equal strengths keep the catalogue's order. "ipad air vs
  // kindle paperwhite" scores 2 for both products, and the Kindle comes first because it is listed
  // first.
  std::ranges::stable_sort(found, [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<const Product*> out;
  for (const auto& [strength, p] : found) out.push_back(p);
  return out;
}

// Copies the offers so that the catalogue stays untouched, and keeps their order, which
// compare_answer relies on to pair them with the accessory marks.
Json offers_now(const Product& p, const Changes& changes) {
  Json items = Json::array();
  for (std::size_t i = 0; i < p.offers.size(); ++i) {
    Json offer = p.offers[i].fields;
    // A changed price belongs to the offer that is cheapest in the catalogue. The best offer is
    // not chosen anew, so that offer keeps the change even if it now costs more than another.
    if (i == p.best) offer["price"] = current_price(p, changes);
    items.push_back(std::move(offer));
  }
  return items;
}

}  // namespace

const std::vector<Product>& catalogue() {
  return the_catalogue().products;
}

// Lowers ASCII letters and reduces each run of white space to one space, with none at either end:
// "  Kindle   Paperwhite " becomes "kindle paperwhite". Other bytes pass through, so UTF-8 text
// survives but accented capitals are not lowered. Normalising a result again changes nothing, and
// blank text gives an empty string.
std::string normalize(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    if (is_space(c)) {
      // White space is only noted here and written before the next visible character. Leading
      // space is dropped because nothing has been written yet, and trailing space because no
      // character follows it.
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// Works byte by byte and leaves the same characters unescaped as JavaScript's encodeURIComponent.
// A space becomes "%20", not "+", and "·" becomes "%C2%B7". A "%" is escaped too, so text must be
// encoded only once.
std::string encode_uri_component(std::string_view text) {
  static constexpr std::string_view kKept = "-_.!~*'()";
  std::string out;
  // Unsigned, so that bytes from 0x80 up format as two hex digits and not as negative numbers.
  for (unsigned char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Gives the strongest match, or null when nothing matches, which includes blank text. "apple"
// matches four products equally and yields the AirPods, the first of them in the catalogue.
const Product* find_product(std::string_view text) {
  const auto found = matches(text);
  return found.empty() ? nullptr : found.front();
}

// The price of the product's best offer, with a change under the product's query taking
// precedence. The fallback reads a number without a test because loading refuses a product that
// lacks one.
double current_price(const Product& product, const Changes& changes) {
  if (auto it = changes.prices.find(product.query); it != changes.prices.end()) return it->second;
  return product.offers[product.best].fields["price"].get<double>();
}

namespace {

// The answer's stores and the price range of its product offers (accessories left out).
void summarize(Json& answer, const std::vector<bool>& accessory) {
  std::set<std::string> stores;
  double min = 0, max = 0;
  bool any = false;
  for (std::size_t i = 0; i < accessory.size(); ++i) {
    const Json& offer = answer["items"][i];
    // Counted before the skip below, so stores that offer only an accessory or an unpriced item
    // are included. The Dyson V15 gives 5 stores and a range of 629.99 to 749.99, although one of
    // them shows no price.
    stores.insert(offer["store"].get<std::string>());
    if (accessory[i] || !offer["price"].is_number()) continue;
    const double price = offer["price"].get<double>();
    // The first price sets both ends; comparing it with the initial 0 would hold the minimum at 0.
    // Without a priced product offer both ends stay 0.
    min = any ? std::min(min, price) : price;
    max = any ? std::max(max, price) : price;
    any = true;
  }
  answer["stores"] = stores.size();
  answer["priceRange"] = {{"min", min}, {"max", max}};
  answer["source"] = the_catalogue().source;
}

}  // namespace

// Echoes the normalised request, not the query of the product found. Without a match the answer
// has no items, 0 stores and no price range at all, so a reader must not expect that key.
Json compare_answer(std::string_view q, const Changes& changes) {
  Json answer;
  answer["query"] = normalize(q);
  const Product* p = find_product(q);
  if (!p) {
    answer["items"] = Json::array();
    answer["stores"] = 0;
    answer["source"] = the_catalogue().source;
    return answer;
  }
  answer["items"] = offers_now(*p, changes);
  std::vector<bool> accessory;
  for (const auto& offer : p->offers) accessory.push_back(offer.accessory);
  summarize(answer, accessory);
  return answer;
}

// Builds an answer of exactly `count` items by going round one product's offers again and again,
// at catalogue prices. Text that matches nothing falls back to the first product, so the list
// still gets its length.
Json long_compare_answer(std::string_view q, std::size_t count) {
  const Product* p = find_product(q);
  if (!p) p = &the_catalogue().products.front();
  Json answer;
  answer["query"] = p->query;
  answer["items"] = Json::array();
  std::vector<bool> accessory;
  for (std::size_t i = 0; i < count; ++i) {
    const Offer& model = p->offers[i % p->offers.size()];
    // With the six Dyson offers, item 13 is offer 1 in round 2: its title ends in "(listing 3)",
    // its price is 649.99 + 2 = 651.99 and its link ends in "#listing-3". Round 0 repeats the
    // offers unchanged.
    const std::size_t round = i / p->offers.size();
    Json offer = model.fields;
    if (round > 0) {
      offer["title"] = fmt::format("{} (listing {})", offer["title"].get<std::string>(), round + 1);
      // Offers without a price keep their null. The increase starts over every 50 rounds, which
      // keeps prices within 49 of the original however long the list is.
      if (offer["price"].is_number())
        offer["price"] = offer["price"].get<double>() + static_cast<double>(round % 50);
      // This text spells out the original price and would contradict the raised one. Erasing a key
      // that is absent does nothing.
      offer.erase("priceText");
      if (offer.contains("link"))
        offer["link"] = fmt::format("{}#listing-{}", offer["link"].get<std::string>(), round + 1);
    }
    answer["items"].push_back(std::move(offer));
    accessory.push_back(model.accessory);
  }
  summarize(answer, accessory);
  return answer;
}

// Reports one product's present price for a saved query. The query is returned exactly as given,
// so the caller can pair the answer with its request; a miss carries only that and found = false.
Json refresh_item(std::string_view query, const Changes& changes) {
  Json item;
  item["query"] = query;
  const Product* p = find_product(query);
  if (!p) {
    item["found"] = false;
    return item;
  }
  // Store and link come from the best offer, the one the price belongs to, while the title and
  // picture below are the product's own.
  const Json& best = p->offers[p->best].fields;
  const double price = current_price(*p, changes);
  item["found"] = true;
  item["price"] = price;
  item["store"] = best["store"];
  item["link"] = best["link"];
  item["title"] = p->name;
  item["thumbnail"] = p->thumbnail;
  item["source"] = "refresh";
  // A null entry asks for a drop worked out from the current price: 189.99 * 120 = 22798.8 rounds
  // to 22799, so the old price is 227.99. An entry with a value is passed on as it stands.
  if (auto it = changes.demo_drops.find(p->query); it != changes.demo_drops.end()) {
    if (it->second.is_null()) {
      // Staged as a fall of a sixth: the old price is today's plus a fifth, in whole cents.
      item["demoDrop"] = {{"oldPrice", std::round(price * 120.0) / 100.0},
                          {"newPrice", price},
                          {"store", best["store"]},
                          {"title", p->name}};
    } else {
      item["demoDrop"] = it->second;
    }
  }
  return item;
}

// Fills a search box's suggestions: products that match, completed search phrases, and the typed
// text itself. Blank text matches nothing and gives empty lists without a brand entry.
Json suggest_answer(std::string_view text, const Changes& changes) {
  const std::string read = normalize(text);
  Json site = Json::array();
  const auto found = matches(text);
  for (const Product* p : found) {
    // The matches come strongest first, so the limit of six drops the weakest.
    if (site.size() == 6) break;
    // A set, because one store may have several offers: the seven AirPods offers come from 5
    // stores, which reads "from $189.99 · 5 stores" while no change applies.
    std::set<std::string> stores;
    for (const Offer& o : p->offers) stores.insert(o.fields["store"].get<std::string>());
    site.push_back(
        {{"name", p->name},
         {"detail", fmt::format("from {} · {} stores", format_money(current_price(*p, changes)),
                                stores.size())},
         {"thumb", p->thumbnail},
         {"target", "/compare?q=" + encode_uri_component(p->query)},
         {"kind", "compare"}});
  }
  // Completes towards the best match: typing "apple" suggests "airpods pro 2", "airpods pro 2
  // review" and so on. Without a match the typed text is extended instead. The empty first tail
  // yields the stem alone.
  const std::string stem = found.empty() ? read : found.front()->query;
  Json web = Json::array();
  if (!stem.empty()) {
    for (const char* tail : {"", " review", " price", " deals", " vs", " specs"}) {
      web.push_back(stem + tail);
    }
  }
  Json answer;
  answer["site"] = std::move(site);
  if (!read.empty()) {
    answer["brand"] = {{"name", read}, {"annotation", "Compare prices across stores"}};
  }
  answer["web"] = std::move(web);
  answer["query"] = read;
  return answer;
}

// Imitates a web results page. A recognised product lends its name, picture and a sponsored entry;
// other text still gets the three results, written around the text itself.
Json websearch_answer(std::string_view q, const Changes& changes) {
  const std::string read = normalize(q);
  const Product* p = find_product(q);
  const std::string subject = p ? p->name : read;
  // The product's query makes a shorter address than its name, and different wordings that find
  // one product share the same addresses.
  std::string slug = encode_uri_component(p ? p->query : read);
  Json sponsored = Json::array();
  // Without a product there is no offer to advertise, and the list goes out empty but present.
  if (p) {
    const Json& best = p->offers[p->best].fields;
    sponsored.push_back(
        {{"title", fmt::format("{} — {} at {}", p->name, format_money(current_price(*p, changes)),
                               best["store"].get<std::string>())},
         {"snippet", "Free delivery on eligible orders. Compare every store before you buy."},
         {"link", best["link"]},
         {"source", best["store"]}});
  }
  Json results = Json::array();
  Json review = {{"title", subject + " review: the short version"},
                 {"snippet", "We used the " + subject +
                                 " for two weeks: what is good, what is not, "
                                 "and whether it is worth the price."},
                 {"link", "https://www.example.com/reviews/" + slug},
                 {"source", "Example Reviews"}};
  if (p) review["thumbnail"] = p->thumbnail;
  results.push_back(std::move(review));
  results.push_back({{"title", subject + " — full specifications"},
                     {"snippet", "Dimensions, battery, connectivity and what is in the box."},
                     {"link", "https://www.example.org/specs/" + slug},
                     {"source", ""}});
  results.push_back({{"title", "Is the " + subject + " worth it? Owners answer"},
                     {"snippet", "Price history, common problems and the deals people found."},
                     {"link", "https://forum.example.net/t/" + slug},
                     {"source", "Example Forum"}});
  Json related = Json::array();
  // Built from the typed text even when a product was found, so "ipad" leads to "ipad deals". For
  // blank text the phrases would be bare suffixes, so the list stays empty.
  if (!read.empty()) {
    related = {read + " vs", read + " deals", read + " accessories",
               "best " + read + " alternatives"};
  }
  Json answer;
  answer["query"] = read;
  answer["sponsored"] = std::move(sponsored);
  answer["results"] = std::move(results);
  answer["related"] = std::move(related);
  return answer;
}

}  // namespace standin
