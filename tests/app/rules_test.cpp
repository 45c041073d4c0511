// The watch list's rules and the decoder of the service's answers, from tables of plain
// values: no database, network or notifier. The accessory cases come from the file the page's
// unit tests read too.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/accessory.hpp"
#include "app/rules.hpp"
#include "app/service.hpp"

namespace rules = quorvantis_lib::rules;
namespace service = quorvantis_lib::service;
namespace accessory = quorvantis_lib::accessory;
using quorvantis_lib::service::Json;

namespace {

// One group of the shared cases; an empty group fails the test that reads it.
Json shared_cases(const char* group) {
  // An unreadable file leaves the text empty. Json::parse then throws, as at() does for a missing
  // group, so the test fails at once instead of looping over nothing.
  std::ifstream in(QUORVANTIS_FIXTURES "/accessory_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  Json cases = Json::parse(text.str()).at(group);
  // The bar is six cases, not one, so a group cut down to a handful is noticed. EXPECT lets the
  // cases that are left run all the same.
  EXPECT_GT(cases.size(), 5u) << group;
  return cases;
}

// Puts a list of offers into the envelope of an answer and sends it through the real decoder, so
// the accessory rules see prices, stores and titles exactly as decoding leaves them: a price
// written as text in a case reaches them as no price.
service::Comparison comparison(const Json& offers, const std::string& query,
                               std::string source = "live") {
  return service::decode_comparison(Json{{"query", query}, {"items", offers}}, std::move(source));
}

// Turns the flags, one for each offer, into the positions of the offers taken for accessories. The
// positions come out ascending, which the exact comparisons with the shared file and the look at
// front() below rely on.
std::vector<std::size_t> accessory_indexes(const service::Comparison& c) {
  std::vector<std::size_t> out;
  auto flags = accessory::accessories(c.offers, c.query);
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (flags[i]) out.push_back(i);
  return out;
}

// JSON has no way to write infinity or NaN, so the shared file cannot hold them and is_price is
// asked directly. A null pointer stands for a key that is absent, which is no price either.
TEST(SharedAccessoryCases, WhatAPriceIs) {
  const Json cases = shared_cases("prices");
  for (const Json& c : cases) {
    const Json& value = c["value"];
    EXPECT_EQ(service::price_of(&value).has_value(), c["price"].get<bool>()) << value.dump();
  }
  EXPECT_FALSE(service::is_price(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(service::is_price(std::nan("")));
  EXPECT_EQ(service::price_of(nullptr), std::nullopt);
}

// Each title stands beside a neutral offer at the same price of 100, so the price cannot tell the
// two apart and the verdict has to come from the title and the query.
TEST(SharedAccessoryCases, TitlesAtEqualPrices) {
  const Json cases = shared_cases("titles");
  for (const Json& c : cases) {
    const Json offers = Json::array(
        {{{"title", c["title"]}, {"price", 100}}, {{"title", "Other"}, {"price", 100}}});
    const auto split = accessory_indexes(comparison(offers, c["query"]));
    // The title under test has index 0, and the indexes ascend, so looking at the front is enough.
    // A flag on the neutral offer at index 1 alone does not count as a yes.
    const bool is_accessory = !split.empty() && split.front() == 0;
    EXPECT_EQ(is_accessory, c["accessory"].get<bool>())
        << c["title"].get<std::string>() << " for " << c["query"];
  }
}

// Takes whole lists of offers, where titles and prices work together, and checks two results that
// must agree: which offers are set aside, and which one gives the product's price. A null "best"
// in the file means that no offer is left to name a price, and best_product must then answer
// nothing instead of falling back to an accessory.
TEST(SharedAccessoryCases, SplitsAndTheProductsPrice) {
  const Json cases = shared_cases("splits");
  for (const Json& c : cases) {
    const auto cmp = comparison(c["offers"], c["query"]);
    EXPECT_EQ(accessory_indexes(cmp), c["accessories"].get<std::vector<std::size_t>>())
        << c["name"];
    const auto best = accessory::best_product(cmp.offers, cmp.query);
    if (c["best"].is_null()) {
      EXPECT_EQ(best, std::nullopt) << c["name"];
    } else {
      EXPECT_EQ(best, c["best"].get<std::size_t>()) << c["name"];
    }
  }
}

// The prices come unsorted, and the median has to order them itself. With an even count it is the
// mean of the middle two: 120, 10, 110, 100 sorts to 10, 100, 110, 120 and gives (100 + 110) / 2 =
// 105. No prices give 0, not an error.
TEST(Accessory, MedianOfPrices) {
  struct Case {
    std::vector<double> prices;
    double median;
  };
  for (const auto& c : {Case{{}, 0}, Case{{7}, 7}, Case{{120, 10, 110, 100}, 105},
                        Case{{3, 1, 2}, 2}, Case{{100, 20, 3}, 20}})
    EXPECT_EQ(accessory::median(c.prices), c.median);
}

TEST(Formatting, TruncateTitleAndMoney) {
  // The letter é takes two bytes in UTF-8, so 48 of them make 96 bytes. A limit that counted bytes
  // would cut this title, or split a letter in half.
  std::string e48, e49;
  for (int i = 0; i < 48; ++i) e48 += "\xC3\xA9";
  e49 = e48 + "\xC3\xA9";
  EXPECT_EQ(rules::truncate_title(e48), e48);
  // 94 bytes are 47 letters. A title of 49 characters is cut to 47 plus the ellipsis, so the
  // result is again 48 characters long, while one of exactly 48 stays whole.
  std::string e47 = e48.substr(0, 94);
  EXPECT_EQ(rules::truncate_title(e49), e47 + "\u2026");
  EXPECT_EQ(rules::truncate_title(std::string(49, 'a')), std::string(47, 'a') + "\u2026");
  // Rounding works on the stored binary value, not on the decimal text. 1.625 is an exact tie and
  // goes to the even 1.62, and 0.375 goes to 0.38; 2.675 is no tie, because the nearest double
  // lies slightly below it, so it becomes 2.67. There is no thousands separator, and the sign
  // stays in front.
  struct Money {
    double v;
    const char* text;
  };
  // 0.125, 0.375, 2.5/100… have exact binary forms: ties go to the even digit.
  for (auto m : {Money{0.125, "0.12"}, Money{0.375, "0.38"}, Money{1.625, "1.62"},
                 Money{2.675, "2.67"}, Money{114.84, "114.84"}, Money{99, "99.00"},
                 Money{1234567.891, "1234567.89"}, Money{0.004, "0.00"}, Money{-3.5, "-3.50"}})
    EXPECT_EQ(rules::money(m.v), m.text) << m.v;
}

TEST(Decoder, ComparisonOffersInTheServicesOrder) {
  const auto c = service::decode_comparison(
      Json::parse(R"({"query":"odd","items":[{"price":12.5,"store":"A","link":"https://a/1"},
        {"price":9,"store":"B","title":"Bee"},{"price":"7","store":"C"},{"price":9.0,"store":7},
        {"store":"E"},{"price":null},3,{"price":-1},{"price":1e308}]})"),
      "cache");
  EXPECT_EQ(c.query, "odd");
  EXPECT_EQ(c.source, "cache");
  // Every entry keeps its place, even the bare 3 that is not an object. Dropping the bad ones
  // would shift the rest, and an index would no longer mean the service's position.
  ASSERT_EQ(c.offers.size(), 9u);
  EXPECT_EQ(c.offers[0].price, 12.5);
  EXPECT_EQ(c.offers[0].link, "https://a/1");
  EXPECT_EQ(c.offers[1].title, "Bee");
  EXPECT_EQ(c.offers[2].price, std::nullopt);  // a text is no price
  EXPECT_EQ(c.offers[3].store, std::nullopt);  // a number is no store
  // In order: no price key, a null, an entry that is a number, a negative price and one too large
  // to be believed. All five decode to an offer without a price, so best_product passes over them.
  for (std::size_t i : {4u, 5u, 6u, 7u, 8u}) EXPECT_EQ(c.offers[i].price, std::nullopt) << i;
  // The first lowest price wins: the offer at 9, not the equal 9.0 after it.
  EXPECT_EQ(accessory::best_product(c.offers, c.query), 1u);
  // Each body is valid JSON of the wrong shape: no object at all, items that are no list, or a
  // query that is no text. The decoder answers an empty comparison and does not throw.
  for (const char* body : {"null", "[1,2]", R"("x")", R"({"items":"no"})", R"({"query":5})"}) {
    const auto odd = service::decode_comparison(Json::parse(body), "live");
    EXPECT_TRUE(odd.offers.empty()) << body;
    EXPECT_EQ(odd.query, "") << body;
  }
}

// Spaces become %20, not a plus sign, and the hyphen stays as it is. The queries of a refresh
// travel in one parameter, joined by a pipe that is itself escaped: "ps5 slim" and "ipad air" meet
// at %7C.
TEST(Decoder, RequestPaths) {
  EXPECT_EQ(service::compare_path("sony wh-1000xm5"), "/api/compare?q=sony%20wh-1000xm5");
  const std::string queries[] = {"ps5 slim", "ipad air", "odd|query"};
  EXPECT_EQ(service::refresh_path(queries),
            "/api/price-refresh?cacheOnly=1&items=ps5%20slim%7Cipad%20air%7Codd%7Cquery");
}

// A watched row as the jobs read it.
rules::WatchRow row(std::optional<double> last, std::optional<double> target,
                    std::optional<std::string> title = {}, std::string query = "ipad air") {
  // The previous price stays empty in each row built here, so what the refresh tests expect can
  // rest only on the last price and the target. The designated fields have to follow the order of
  // their declaration.
  return rules::WatchRow{.id = 7,
                         .query = std::move(query),
                         .title = std::move(title),
                         .target_price = target,
                         .last_price = last,
                         .prev_price = std::nullopt};
}

// Decodes one item inside a list of one, the way it arrives from the service. at(0) throws if the
// decoder drops the item, so a malformed item must still come out as an item, for refresh_step to
// judge.
service::RefreshItem item(const char* json) {
  auto decoded = service::decode_refresh(Json{{"items", Json::array({Json::parse(json)})}}, "live");
  return decoded.items.at(0);
}

// A toast has two possible reasons. A drop needs a last price and a fall of more than three
// percent: from 100, 97 is not enough and 96.99 is. A target is hit at or below it, so 50 meets a
// target of 50, but not when the price rose by a cent or more since the last check: 40 to 45 stays
// silent, 40 to 40.004 does not. With both reasons the body shows the drop and adds the target.
TEST(RefreshRules, WhatOneCheckOfOneRowDoes) {
  struct Case {
    const char* name;
    rules::WatchRow row;
    // An owning string, because the case with the long name joins its JSON at run time; a pointer
    // into that temporary would dangle once the table is built.
    std::string item;
    std::optional<double> recorded;  // the price to record, none for no point
    const char* title;               // "" for no toast
    const char* body;
  };
  const std::string long_name(60, 'n');
  // Most of the refused items would raise a toast if their price were believed: a price of 1
  // against a last price of 100 and a target of 200 is both a drop and a hit. An empty title in
  // those rows therefore shows that the item was refused, not merely that it was dull.
  const Case cases[] = {
      {"three_percent_is_no_drop", row(100, {}),
       R"({"query":"ipad air","found":true,"price":97,"store":"Amazon"})", 97, "", ""},
      {"more_than_three_percent", row(100, {}),
       R"({"query":"ipad air","found":true,"price":96.99,"store":"Amazon"})", 96.99,
       "Price drop: ipad air", "$100.00 \u2192 $96.99 at Amazon"},
      {"target_hit_without_store", row({}, 50), R"({"query":"ipad air","found":true,"price":50})",
       50, "Price drop: ipad air", "Now $50.00 at  \u2014 under your target price"},
      {"both", row(100, 90),
       R"({"query":"ipad air","found":true,"price":80,"store":"Best Buy","title":"iPad Air"})", 80,
       "Price drop: iPad Air", "$100.00 \u2192 $80.00 at Best Buy \u00b7 under your target"},
      {"above_target", row({}, 49.99), R"({"query":"ipad air","found":true,"price":50})", 50, "",
       ""},
      {"no_last_price_never_drops", row({}, {}), R"({"query":"ipad air","found":true,"price":1})",
       1, "", ""},
      // Under the target and unchanged: the reminder comes on every check.
      {"under_target_unchanged", row(40, 50),
       R"({"query":"ipad air","found":true,"price":40,"store":"Shop"})", 40, "Price drop: ipad air",
       "Now $40.00 at Shop \u2014 under your target price"},
      // Under the target but dearer than at the last check: no "Price drop".
      {"under_target_but_rose", row(40, 50),
       R"({"query":"ipad air","found":true,"price":45,"store":"Shop"})", 45, "", ""},
      {"under_target_rose_by_less_than_a_cent", row(40, 50),
       R"({"query":"ipad air","found":true,"price":40.004})", 40.004, "Price drop: ipad air",
       "Now $40.00 at  \u2014 under your target price"},
      {"under_target_and_fell_a_little", row(40, 50),
       R"({"query":"ipad air","found":true,"price":39})", 39, "Price drop: ipad air",
       "Now $39.00 at  \u2014 under your target price"},
      {"found_false", row(100, 200), R"({"query":"ipad air","found":false,"price":1})", {}, "", ""},
      {"found_missing", row(100, 200), R"({"query":"ipad air","price":1})", {}, "", ""},
      {"found_as_text",
       row(100, 200),
       R"({"query":"ipad air","found":"true","price":1})",
       {},
       "",
       ""},
      {"price_as_string",
       row(100, 200),
       R"({"query":"ipad air","found":true,"price":"1"})",
       {},
       "",
       ""},
      {"negative_price",
       row(150, 200),
       R"({"query":"ipad air","found":true,"price":-5})",
       {},
       "",
       ""},
      {"zero_price", row(150, 200), R"({"query":"ipad air","found":true,"price":0})", {}, "", ""},
      {"huge_price",
       row(150, 1e300),
       R"({"query":"ipad air","found":true,"price":1e308})",
       {},
       "",
       ""},
      {"tiny_price",
       row(150, 200),
       R"({"query":"ipad air","found":true,"price":1e-320})",
       {},
       "",
       ""},
      {"long_name_shortened", row(100, {}),
       R"({"query":"ipad air","found":true,"price":50,"title":")" + long_name + R"("})", 50, "",
       "$100.00 \u2192 $50.00 at "},
  };
  for (const auto& c : cases) {
    const auto step = rules::refresh_step(c.row, item(c.item.c_str()));
    // The row counts as checked in every case, also when the product was not found or the price
    // was unusable.
    EXPECT_TRUE(step.touch) << c.name;
    EXPECT_EQ(step.point ? std::optional(step.point->price) : std::nullopt, c.recorded) << c.name;
    // This case leaves its title in the table empty and gives only the start of the body, so it is
    // checked here. Without the continue, the empty title would be read as "no toast expected".
    if (std::string_view(c.name) == "long_name_shortened") {
      ASSERT_TRUE(step.alert) << c.name;
      EXPECT_EQ(step.alert->title, "Price drop: " + std::string(47, 'n') + "\u2026");
      continue;
    }
    if (*c.title == '\0') {
      // The text after << is evaluated only when the check fails, that is, when there is an alert.
      // Reading step.alert in it is therefore valid.
      EXPECT_FALSE(step.alert) << c.name << ": " << step.alert->title << " / " << step.alert->body;
    } else {
      ASSERT_TRUE(step.alert) << c.name;
      EXPECT_EQ(step.alert->title, c.title) << c.name;
      EXPECT_EQ(step.alert->body, c.body) << c.name;
    }
  }
}

TEST(RefreshRules, PointsTitleFillAndSource) {
  auto step = rules::refresh_step(
      row(100, {}),
      item(R"({"query":"ipad air","found":true,"price":90,"store":"Amazon","link":"https://a",
               "title":"Apple iPad Air","thumbnail":"t.png","source":"sample prices"})"));
  ASSERT_TRUE(step.point);
  EXPECT_EQ(step.point->store, "Amazon");
  EXPECT_EQ(step.point->link, "https://a");
  // The item names its own source, and the point takes it over in place of the default "refresh".
  EXPECT_EQ(step.point->source, "sample prices");
  EXPECT_TRUE(step.fill_title);
  // A row with a title keeps it; an item without a title fills nothing; no source: "refresh".
  step = rules::refresh_step(row(100, {}, "Mine"),
                             item(R"({"query":"ipad air","found":true,"price":90,"title":"T"})"));
  EXPECT_FALSE(step.fill_title);
  EXPECT_EQ(step.point->source, "refresh");
  step = rules::refresh_step(row(100, {}), item(R"({"query":"ipad air","found":true,"price":90})"));
  EXPECT_FALSE(step.fill_title);
  // No usable price: checked, nothing else.
  step =
      rules::refresh_step(row(100, {}), item(R"({"query":"ipad air","found":true,"title":"T"})"));
  EXPECT_TRUE(step.touch);
  // The item does carry a title and the row has none, so this shows that a title is filled in only
  // together with a usable price.
  EXPECT_FALSE(step.fill_title);
  EXPECT_FALSE(step.point);
}

TEST(DigestRules, Texts) {
  // Builds a row from the previous price and then the last one, in the order of time: with("b",
  // "Bravo", 120, 100) is a fall of 20.
  auto with = [](std::string query, std::optional<std::string> title, std::optional<double> prev,
                 std::optional<double> last) {
    return rules::WatchRow{.id = 1,
                           .query = std::move(query),
                           .title = std::move(title),
                           .target_price = std::nullopt,
                           .last_price = last,
                           .prev_price = prev};
  };
  struct Case {
    const char* name;
    std::vector<rules::WatchRow> rows;  // in list order, newest watched first
    const char* body;                   // "" for no toast
  };
  // The count covers all rows, the drop only those with both prices and a fall. Among Alpha
  // without a previous price, Bravo from 120 to 100 and c from 10 up to 12, Bravo wins with $20.00
  // out of 3 watched. Newer and Older both fall by 5, and the later row in the list wins. A fall
  // of 0.004 still counts, though it prints as $0.00.
  const Case cases[] = {
      {"empty", {}, ""},
      {"one_drop",
       {with("a", "Alpha", {}, 5), with("b", "Bravo", 120, 100), with("c", {}, 10, 12)},
       "3 watched \u00b7 biggest drop: Bravo \u2212$20.00"},
      {"nothing_dropped",
       {with("a", {}, 10, 12), with("b", {}, 7, 7)},
       "2 watched \u2014 prices checked, nothing dropped yet."},
      {"tie_goes_further_down",
       {with("new", "Newer", 10, 5), with("old", "Older", 20, 15)},
       "2 watched \u00b7 biggest drop: Older \u2212$5.00"},
      {"query_when_no_title",
       {with("kindle", {}, 3, 1)},
       "1 watched \u00b7 biggest drop: kindle \u2212$2.00"},
      {"tiny_drop", {with("a", "A", 10.004, 10.0)}, "1 watched \u00b7 biggest drop: A \u2212$0.00"},
  };
  for (const auto& c : cases) {
    const auto alert = rules::digest(c.rows);
    if (*c.body == '\0') {
      EXPECT_FALSE(alert) << c.name;
      continue;
    }
    ASSERT_TRUE(alert) << c.name;
    EXPECT_EQ(alert->title, "Your watched prices");
    EXPECT_EQ(alert->body, c.body) << c.name;
  }
}

service::DemoItem demo(const char* items) {
  return service::decode_demo(Json{{"items", Json::parse(items)}});
}

// Without demoDrop the old price is 1.16 times the new one: 99 gives 114.84, 10 gives 11.60, 50
// gives 58. With demoDrop but no usable oldPrice it is 1.15 times the item's price, so 100 gives
// 115, whatever newPrice says. The new price comes from newPrice, the item, the row's last price
// or 99, in that order.
TEST(StagedDrop, WorkedExamples) {
  struct Case {
    const char* name;
    std::optional<double> last;
    const char* items;
    const char* answer;
    std::vector<double> staged;  // oldest first, the point of now last
    const char* store;
    const char* alert_title;
  };
  // The seven daily prices are the old price plus 2, 1, 0, 1.5, 0.5, 2 and 1: from 11.60 they run
  // 13.6, 12.6, 11.6, 13.1, 12.1, 13.6, 12.6, and then the drop to 10. Once an item has a
  // demoDrop, its own store and title are not used: "Shop" and "Tee" give way to "Amazon" and the
  // row's query.
  const Case cases[] = {
      {"no_price_no_history",
       {},
       "[]",
       "Staged drop $114.84 \u2192 $99.00",
       {116.84, 115.84, 114.84, 116.34, 115.34, 116.84, 115.84, 99.0},
       "Amazon",
       "Price drop: ipad air"},
      {"item_price_10",
       {},
       R"([{"price":10,"store":"Target","title":"Tee"}])",
       "Staged drop $11.60 \u2192 $10.00",
       {13.6, 12.6, 11.6, 13.1, 12.1, 13.6, 12.6, 10},
       "Target",
       "Price drop: Tee"},
      {"demo_new_price_only",
       {},
       R"([{"price":100,"store":"Shop","title":"Tee","demoDrop":{"newPrice":80}}])",
       "Staged drop $115.00 \u2192 $80.00",
       {},
       "Amazon",
       "Price drop: ipad air"},
      {"demo_old_price_string",
       {},
       R"([{"price":100,"demoDrop":{"oldPrice":"x","store":"Zed"}}])",
       "Staged drop $115.00 \u2192 $100.00",
       {},
       "Zed",
       "Price drop: ipad air"},
      {"demo_prices_that_are_no_prices",
       {},
       R"([{"price":100,"demoDrop":{"oldPrice":-5,"newPrice":1e308}}])",
       "Staged drop $115.00 \u2192 $100.00",
       {},
       "Amazon",
       "Price drop: ipad air"},
      {"item_price_no_price_falls_back_to_the_last",
       50.0,
       R"([{"price":0,"found":false}])",
       "Staged drop $58.00 \u2192 $50.00",
       {},
       "Amazon",
       "Price drop: ipad air"},
      {"last_price_fallback",
       50.0,
       R"([{"found":false}])",
       "Staged drop $58.00 \u2192 $50.00",
       {},
       "Amazon",
       "Price drop: ipad air"},
  };
  // A fixed time, in milliseconds like kDayMs, makes the expected timestamps exact.
  const std::int64_t now = 1'800'000'000'000;
  for (const auto& c : cases) {
    const auto staged = rules::stage_drop(row(c.last, {}), demo(c.items), now);
    ASSERT_TRUE(staged) << c.name << ": " << staged.error();
    EXPECT_EQ(staged->answer, c.answer) << c.name;
    ASSERT_EQ(staged->daily.size(), 7u);
    ASSERT_EQ(staged->daily_ts.size(), 7u);
    for (std::size_t k = 0; k < 7; ++k) {
      // The first point lies seven days back and the last one a single day back, so the whole
      // series comes before the point of now.
      EXPECT_EQ(staged->daily_ts[k], now - static_cast<std::int64_t>(7 - k) * rules::kDayMs);
      EXPECT_EQ(staged->daily[k].source, "demo");
      EXPECT_EQ(staged->daily[k].store, c.store) << c.name;
      // The daily prices are sums, so they are compared with a tolerance. The price of now is
      // taken over without arithmetic and has to match exactly.
      if (!c.staged.empty()) EXPECT_NEAR(staged->daily[k].price, c.staged[k], 1e-9) << c.name;
    }
    if (!c.staged.empty()) EXPECT_EQ(staged->now.price, c.staged[7]) << c.name;
    EXPECT_EQ(staged->alert.title, c.alert_title) << c.name;
  }
  // The item's link goes with every point; a link inside demoDrop is not read.
  const auto linked = rules::stage_drop(
      row({}, {}), demo(R"([{"price":10,"link":"https://a","demoDrop":{"link":"https://b"}}])"),
      now);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->daily[0].link, "https://a");
  EXPECT_EQ(linked->now.link, "https://a");
  EXPECT_EQ(linked->alert.body, "$11.50 \u2192 $10.00 at Amazon");
}

TEST(ComparePoint, TheProductsPriceFromAnAnswerOfNow) {
  // The raw string needs its own delimiter, because titles such as "(M3)" put a closing bracket
  // right before a quote, which would end a plain raw string there.
  const Json offers = Json::parse(R"json([
    {"title":"Apple iPad Air 11-inch (M3)","price":549,"store":"Amazon","link":"https://a/1"},
    {"title":"Apple iPad Air 11\" M3 128GB Wi-Fi","price":559,"store":"Walmart"},
    {"title":"Smart Folio Cover for iPad Air 11-inch (M3)","price":79,"store":"Apple"}])json");
  struct Case {
    const char* source;
    bool recorded;
  };
  // Only a live answer tells the price of this moment. A cached or stale one would enter an old
  // price into the history under a new time, so it yields no point.
  for (const auto& c : {Case{"live", true}, Case{"cache", false}, Case{"stale", false}}) {
    const auto point = rules::compare_point(comparison(offers, "ipad air", c.source));
    ASSERT_EQ(point.has_value(), c.recorded) << c.source;
    if (!point) continue;
    EXPECT_EQ(point->price, 549);  // not the cover's 79
    EXPECT_EQ(point->store, "Amazon");
    EXPECT_EQ(point->link, "https://a/1");
    EXPECT_EQ(point->source, "compare");
  }
  // The only offer is an accessory of the product asked for. Recording its 5 would look like a
  // huge drop, so there is no point at all, just as for an empty list.
  EXPECT_FALSE(rules::compare_point(
      comparison(Json::parse(R"([{"title":"Case","price":5}])"), "airpods pro")));
  EXPECT_FALSE(rules::compare_point(comparison(Json::array(), "x")));
}

}  // namespace
