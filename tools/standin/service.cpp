/*
 * Serves a fixed set of HTTP paths from the sample catalogue and lets tests bend the answers while
 * it runs. A request on an ordinary path passes through guarded(), which logs it, looks for a
 * forced rule and then runs the handler or the rule's own answer. Catalogue handlers build JSON
 * from a copy of the price changes. The control paths and the public Service methods work on the
 * same Impl state under one mutex, and one condition variable wakes delayed and held answers.
 * start() binds before it launches the listening thread; stop() wakes the waiters before it joins
 * that thread.
 */
#include "tools/standin/service.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "tools/standin/fixtures.hpp"
#include "tools/standin/server.hpp"

namespace standin {
namespace {

constexpr std::string_view kControlPrefix = "/__standin/";
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr const char* kNotJson = "{\"items\": [ this is not JSON";

// What the service knows of one pairing token.
struct Pairing {
  Json items = Json::array();
  std::string version;
  std::string browser;  // empty until the extension has picked the token up
  // Handed to the program in each successful sync answer. set_link() replaces the list, and a
  // merge appends the other token's entries to it.
  Json recent = Json::array();
  bool gone = false;  // unlinked, or merged into another token
};

// Exactly 32 lower-case hex digits; capitals are refused. Request handlers check this before they
// touch the pairings, since looking a token up with [] creates an entry for it.
bool valid_token(std::string_view t) {
  return t.size() == 32 && std::ranges::all_of(t, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

void reply(httplib::Response& res, const Json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), kJsonType);
}

void fail(httplib::Response& res, int status, std::string message) {
  reply(res, Json{{"error", std::move(message)}}, status);
}

// The body of a POST as a JSON object, or an error answered already.
std::optional<Json> object_body(const httplib::Request& req, httplib::Response& res) {
  // With exceptions switched off, a syntax error comes back as a discarded value. An array or a
  // bare number parses well but is refused too, because the callers look fields up by name. On
  // nullopt the response is already filled in, so the caller just returns.
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    fail(res, 400, "the body is not a JSON object");
    return std::nullopt;
  }
  return body;
}

// A missing field and one of another type both give an empty string, which valid_token() and the
// path check then refuse like any other bad value.
std::string string_field(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// Splits at each bar and drops empty pieces: "a||b|" gives "a" and "b", and an empty list gives
// nothing. Setting end to the list's size when no bar is left lets the last piece take the same
// route as the others, after which start lies past the end and the loop stops.
std::vector<std::string> split_items(std::string_view list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    auto end = list.find('|', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) out.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Neither string is escaped for HTML, so pass fixed text only, never something taken from a
// request.
std::string html_page(std::string_view title, std::string_view text) {
  return fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>{0}</title></head>"
      "<body style=\"font-family:sans-serif;max-width:40em;margin:4em auto\"><h1>{0}</h1>"
      "<p>{1}</p></body></html>",
      title, text);
}

// Gives the same words that the respond control path accepts as "mode", so a rule listed by
// state() can be posted back unchanged.
std::string_view mode_name(BodyMode mode) {
  switch (mode) {
    case BodyMode::kInvalidJson:
      return "invalid-json";
    case BodyMode::kTruncated:
      return "truncated";
    case BodyMode::kAsIs:
      break;
  }
  return "as-is";
}

}  // namespace

struct Service::Impl {
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // The routes capture this, so an Impl must stay at one address for as long as its server lives;
  // Service keeps it behind a unique_ptr.
  explicit Impl(Options o) : options(std::move(o)) { routes(); }

  Options options;
  Server server;
  std::thread thread;
  int port = 0;
  bool started = false;

  // Guards the state below. The options, port and started lie outside it because start() has
  // finished with them before the listening thread exists. It is not recursive, so code holding it
  // must not call snapshot(), record() or another method that locks.
  mutable std::mutex mutex;
  std::condition_variable wake;
  // Never set back to false. Together with started, which also stays true, it makes a stopped
  // service final: a new run needs a new Service.
  bool stopping = false;
  bool released = false;  // held answers may go
  int held = 0;           // answers waiting for a release
  Changes changes;
  // Keyed by path, so a path has at most one rule. The transparent comparison lets clear_forced()
  // search with a string_view.
  std::map<std::string, Forced, std::less<>> forced;
  std::map<std::string, Pairing, std::less<>> pairings;
  // Holds preflights and requests that went through guarded(), in order of arrival. It grows until
  // reset() empties it.
  std::vector<RecordedRequest> log;

  std::string base_url() const {
    const bool v6 = options.host.find(':') != std::string::npos;
    return v6 ? fmt::format("http://[{}]:{}", options.host, port)
              : fmt::format("http://{}:{}", options.host, port);
  }

  // -- the service's own requests ------------------------------------------------------------

  void routes() {
    server.set_post_routing_handler(
        [](const httplib::Request& req, httplib::Response& res) { cross_origin(req, res); });
    // Preflights are logged but do not pass through guarded(), so a forced rule neither changes
    // them nor has its count used up by them. Their headers are added by cross_origin()
    // afterwards.
    server.Options(".*", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 204;
    });

    serve_get("/api/compare", [this](const httplib::Request& req, httplib::Response& res) {
      reply(res, compare_answer(req.get_param_value("q"), snapshot()));
    });
    serve_get("/api/price-refresh", [this](const httplib::Request& req, httplib::Response& res) {
      // One copy serves the whole answer, so a price change arriving midway cannot leave some
      // items with old prices and others with new ones.
      const Changes now = snapshot();
      Json items = Json::array();
      for (const std::string& q : split_items(req.get_param_value("items"))) {
        items.push_back(refresh_item(q, now));
      }
      reply(res, Json{{"items", std::move(items)}});
    });
    serve_get("/suggest", [this](const httplib::Request& req, httplib::Response& res) {
      reply(res, suggest_answer(req.get_param_value("q"), snapshot()));
    });
    serve_get("/api/websearch", [this](const httplib::Request& req, httplib::Response& res) {
      reply(res, websearch_answer(req.get_param_value("q"), snapshot()));
    });
    serve_get("/api/ext-info", [this](const httplib::Request&, httplib::Response& res) {
      // No store listing yet, so no cwsUrl; a test can force one with a body for this path.
      reply(res, Json{{"page", base_url() + "/extension"}, {"tryWord", "airpods"}});
    });
    serve_post("/api/link/sync", [this](const httplib::Request& req, httplib::Response& res) {
      link_sync(req, res);
    });
    serve_post("/api/link/merge", [this](const httplib::Request& req, httplib::Response& res) {
      link_merge(req, res);
    });
    serve_post("/api/link/unlink", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = object_body(req, res);
      if (!body) return;
      const std::string t = string_field(*body, "t");
      if (!valid_token(t)) return fail(res, 400, "bad token");
      std::lock_guard lock(mutex);
      // An unknown token gets an entry here as well, so a later sync or visit to /link with it is
      // answered 410. Nothing but reset() makes an ended token usable again.
      pairings[t].gone = true;
      reply(res, Json{{"ok", true}});
    });

    // Pages the program opens in a browser.
    serve_get("/link", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string t = req.get_param_value("t");
      if (!valid_token(t)) {
        res.status = 400;
        return res.set_content(html_page("Not a pairing link", "The link has no valid token."),
                               kHtmlType);
      }
      std::lock_guard lock(mutex);
      // Opening the page with an unknown token creates its pairing, so the page may come before
      // the first sync. A browser name already set, for instance by set_link(), is kept.
      Pairing& p = pairings[t];
      if (p.gone) {
        res.status = 410;
        return res.set_content(html_page("Pairing ended", "Connect again from the app."),
                               kHtmlType);
      }
      // Opening this page is where the extension learns the token.
      if (p.browser.empty()) p.browser = "chrome";
      res.set_content(html_page("Quorvantis Search is connected",
                                "Your watched products now come first in the address bar."),
                      kHtmlType);
    });
    const std::pair<const char*, const char*> pages[] = {
        {"/", "Quorvantis"},      {"/extension", "Quorvantis Search for Chrome and Edge"},
        {"/privacy/", "Privacy"}, {"/terms/", "Terms"},
        {"/support/", "Support"},
    };
    for (const auto& [path, title] : pages) {
      // The handler outlives the pages array, which goes when routes() returns. That works because
      // title is copied as a pointer to a string literal, and literals last as long as the
      // program.
      serve_get(path, [title](const httplib::Request&, httplib::Response& res) {
        res.set_content(html_page(title, "A page of the local stand-in service."), kHtmlType);
      });
    }

    control();

    const Handler not_found = [](const httplib::Request& req, httplib::Response& res) {
      fail(res, 404, "no such path: " + req.path);
    };
    // httplib takes the first route that matches, in order of registration, so these two patterns
    // must stay last; earlier, they would swallow every GET and POST route added after them. An
    // unknown path is still logged and can still have a forced rule.
    server.Get(".*", guarded(not_found));
    server.Post(".*", guarded(not_found));
  }

  void serve_get(const std::string& path, Handler h) { server.Get(path, guarded(std::move(h))); }
  void serve_post(const std::string& path, Handler h) { server.Post(path, guarded(std::move(h))); }

  // Every answer of the service's own paths goes through here: it is recorded, and a forced
  // rule for the path is applied around the normal handler.
  httplib::Server::Handler guarded(Handler h) {
    return [this, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // Rules match the path without its query: one for /api/compare also covers
      // /api/compare?q=ps5. The use is counted here, before any delay or hold, so a rule for one
      // answer cannot catch a second request that arrives while the first is waiting.
      const std::optional<Forced> rule = take_rule(req.path);
      if (!rule) return h(req, res);
      if (rule->delay.count() > 0 && !pause(rule->delay)) return fail(res, 503, "stopping");
      if (rule->hold && !hold_until_released()) return fail(res, 503, "stopping");
      // A forced body wins, then an error status; in both cases the handler does not run, so a
      // forced 500 on /api/link/sync leaves the pairing untouched. With a status below 400 and no
      // body, say 202, the handler runs and only its status is replaced.
      if (rule->body) {
        reply(res, *rule->body, rule->status.value_or(200));
      } else if (rule->status && *rule->status >= 400) {
        fail(res, *rule->status, fmt::format("forced status {}", *rule->status));
      } else {
        h(req, res);
        if (rule->status) res.status = *rule->status;
      }
      // The mode comes last because it spoils whatever answer was chosen above, while the status
      // stays as it was.
      if (rule->mode == BodyMode::kInvalidJson) res.set_content(kNotJson, kJsonType);
      if (rule->mode == BodyMode::kTruncated) cut_short(res);
    };
  }

  // Announces the full length but sends the first half: a body of 100 bytes goes out with a length
  // of 100 and 50 bytes of data, so the client sees the connection end too early. A body under two
  // bytes is replaced by "{}", so that at least one byte is sent and one is missing.
  static void cut_short(httplib::Response& res) {
    // Shared because httplib calls the provider after this function has returned, when a local
    // string would be gone.
    auto whole = std::make_shared<std::string>(std::move(res.body));
    if (whole->size() < 2) *whole = "{}";
    const std::size_t sent = whole->size() / 2;
    // Read before the erase below. The header has to go because set_content_provider() adds its
    // own Content-Type, and httplib keeps repeated headers side by side.
    const std::string type = res.get_header_value("Content-Type");
    res.body.clear();
    res.headers.erase("Content-Type");
    res.set_content_provider(
        whole->size(), type,
        [whole, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset == 0) sink.write(whole->data(), sent);
          return false;  // the connection is closed mid-body
        });
  }

  static void cross_origin(const httplib::Request& req, httplib::Response& res) {
    // Control paths get no cross-origin headers, so a browser does not let a page from another
    // origin read their answers. Requests without an Origin do not need them.
    if (req.path.starts_with(kControlPrefix) || !req.has_header("Origin")) return;
    res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
    // The answer repeats the caller's own origin, so a cache must not hand it to a page from
    // another one.
    res.set_header("Vary", "Origin");
    if (req.method != "OPTIONS") return;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Content-Type");
    res.set_header("Access-Control-Max-Age", "600");
    if (req.get_header_value("Access-Control-Request-Private-Network") == "true") {
      res.set_header("Access-Control-Allow-Private-Network", "true");
    }
  }

  void link_sync(const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    const std::string t = string_field(*body, "t");
    if (!valid_token(t)) return fail(res, 400, "bad token");
    // Held to the end, because p refers into pairings and reset() may empty that map from another
    // thread.
    std::lock_guard lock(mutex);
    Pairing& p = pairings[t];
    if (p.gone) return fail(res, 410, "this pairing has ended");
    auto items = body->find("items");
    // Each sync replaces the stored list. A missing or mistyped "items" therefore empties it
    // instead of leaving the previous one in place.
    p.items = items != body->end() && items->is_array() ? *items : Json::array();
    p.version = string_field(*body, "version");
    reply(res, Json{{"browser", p.browser.empty() ? Json(false) : Json(p.browser)},
                    {"items", p.items.size()},
                    {"recent", p.recent}});
  }

  // Two tokens merge only when the service knows both and neither has ended.
  void link_merge(const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    const std::string t = string_field(*body, "t");
    const std::string add = string_field(*body, "add");
    if (!valid_token(t) || !valid_token(add)) return fail(res, 400, "bad token");
    std::lock_guard lock(mutex);
    // Answered before the lookup, so it succeeds even for a token not seen before. Going on with
    // both names on one pairing would append its recent list to itself and then mark the pairing
    // as ended.
    if (t == add) return reply(res, Json{{"t", t}, {"merged", true}});
    // Uses find rather than [], so a refused merge does not create pairings for unknown tokens.
    auto into = pairings.find(t);
    auto from = pairings.find(add);
    if (into == pairings.end() || from == pairings.end() || into->second.gone ||
        from->second.gone) {
      return fail(res, 409, "these pairings cannot be merged");
    }
    // The surviving token keeps its own browser if it has one. Recent entries are appended without
    // removing duplicates, and the watched items of the other token are not carried over.
    if (into->second.browser.empty()) into->second.browser = from->second.browser;
    for (const Json& entry : from->second.recent) into->second.recent.push_back(entry);
    from->second.gone = true;
    reply(res, Json{{"t", t}, {"merged", true}});
  }

  // -- control ---------------------------------------------------------------------------------

  void control() {
    using ControlHandler = std::function<void(const Json&, httplib::Response&)>;
    // Registers a control path directly, without guarded(): these requests are not logged and
    // forced rules do not apply to them, so a test can always lift a rule. An empty body counts as
    // {}, which lets reset and release be posted without one.
    const auto post = [this](const char* name, ControlHandler h) {
      server.Post(std::string(kControlPrefix) + name,
                  [h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
                    std::optional<Json> body = Json::object();
                    if (!req.body.empty()) body = object_body(req, res);
                    if (!body) return;
                    try {
                      h(*body, res);
                    } catch (const Json::exception& e) {
                      fail(res, 400, e.what());  // a field of the wrong type
                    }
                  });
    };
    post("reset", [this](const Json&, httplib::Response& res) {
      reset();
      reply(res, Json{{"ok", true}});
    });
    post("price", [this](const Json& body, httplib::Response& res) {
      const std::string query = string_field(body, "query");
      std::expected<PriceChange, std::string> change;
      // contains() must come first, since [] on a constant JSON object requires the key to exist.
      // When both fields are given, price wins over dropPercent.
      if (body.contains("price") && body["price"].is_number()) {
        change = set_price(query, body["price"].get<double>());
      } else if (body.contains("dropPercent") && body["dropPercent"].is_number()) {
        change = drop_price(query, body["dropPercent"].get<double>());
      } else {
        return fail(res, 400, "give a numeric price or dropPercent");
      }
      if (!change) return fail(res, 404, change.error());
      // Cannot be null here: the change above succeeded, so the same query has already found its
      // product. The answer carries the product's own query, not the text that was posted.
      const Product* p = find_product(query);
      reply(res,
            Json{{"query", p->query}, {"oldPrice", change->old_price}, {"price", change->price}});
    });
    post("demo-drop", [this](const Json& body, httplib::Response& res) {
      const std::string query = string_field(body, "query");
      std::expected<void, std::string> done;
      if (body.value("clear", false)) {
        done = disarm_demo_drop(query);
      } else {
        // Without a demoDrop field this arms a null, which stands for a drop built from the
        // prices.
        done = arm_demo_drop(query, body.value("demoDrop", Json(nullptr)));
      }
      if (!done) return fail(res, 404, done.error());
      reply(res, Json{{"ok", true}});
    });
    post("respond", [this](const Json& body, httplib::Response& res) {
      const std::string path = string_field(body, "path");
      // Comes before the path check, so that {"clear": true} without a path reaches clear_forced()
      // with an empty one and removes all rules.
      if (body.value("clear", false)) {
        clear_forced(path);
        return reply(res, Json{{"ok", true}});
      }
      if (!path.starts_with('/')) return fail(res, 400, "path must begin with /");
      // The rule is put together in full before force() is called. A wrong mode returns early and
      // a field of the wrong type throws, and either way the rule in force stays as it was.
      Forced rule;
      rule.path = path;
      if (auto s = body.find("status"); s != body.end() && s->is_number_integer()) {
        rule.status = s->get<int>();
      }
      if (auto b = body.find("body"); b != body.end()) rule.body = *b;
      const std::string mode = string_field(body, "mode");
      if (mode == "invalid-json") {
        rule.mode = BodyMode::kInvalidJson;
      } else if (mode == "truncated") {
        rule.mode = BodyMode::kTruncated;
      } else if (!mode.empty() && mode != "as-is") {
        return fail(res, 400, "mode is one of as-is, invalid-json, truncated");
      }
      rule.delay = std::chrono::milliseconds(body.value("delayMs", 0));
      rule.hold = body.value("hold", false);
      // A negative count never runs down, so by default the rule stays until it is cleared or
      // replaced.
      rule.times = body.value("times", -1);
      force(std::move(rule));
      reply(res, Json{{"ok", true}});
    });
    post("release", [this](const Json&, httplib::Response& res) {
      reply(res, Json{{"ok", true}, {"held", release_held()}});
    });
    post("link", [this](const Json& body, httplib::Response& res) {
      const std::string t = string_field(body, "t");
      if (!valid_token(t)) return fail(res, 400, "bad token");
      // Three cases: no field leaves the browser alone, a string sets it, and any other value,
      // such as false, empties it, after which a sync reports false again.
      std::optional<std::string> browser;
      if (auto b = body.find("browser"); b != body.end()) {
        browser = b->is_string() ? b->get<std::string>() : std::string{};
      }
      std::optional<Json> recent;
      if (auto r = body.find("recent"); r != body.end() && r->is_array()) recent = *r;
      set_link(t, std::move(browser), std::move(recent));
      reply(res, Json{{"ok", true}});
    });
    server.Get(std::string(kControlPrefix) + "requests",
               [this](const httplib::Request&, httplib::Response& res) {
                 Json list = Json::array();
                 for (const RecordedRequest& r : requests()) {
                   list.push_back({{"method", r.method},
                                   {"target", r.target},
                                   {"userAgent", r.user_agent},
                                   {"origin", r.origin},
                                   {"body", r.body}});
                 }
                 reply(res, Json{{"requests", std::move(list)}});
               });
    server.Get(std::string(kControlPrefix) + "state",
               [this](const httplib::Request&, httplib::Response& res) { reply(res, state()); });
  }

  // -- state -----------------------------------------------------------------------------------

  Changes snapshot() const {
    std::lock_guard lock(mutex);
    return changes;
  }

  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    log.push_back({req.method, req.target, req.get_header_value("User-Agent"),
                   req.get_header_value("Origin"), req.body});
  }

  std::optional<Forced> take_rule(const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = forced.find(path);
    if (it == forced.end()) return std::nullopt;
    // Copied before the count goes down, so the answer works without the lock and keeps its rule
    // even if the entry is erased. With times at 2 the first request leaves 1, and the second
    // brings it to 0 and removes the rule.
    Forced rule = it->second;
    if (it->second.times > 0 && --it->second.times == 0) forced.erase(it);
    return rule;
  }

  // Waits, unless the service stops first; true when the whole time passed.
  bool pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    // The condition looks at stopping alone, so a wake-up meant for held answers does not shorten
    // the delay.
    return !wake.wait_for(lock, delay, [this] { return stopping; });
  }

  // Waits until held answers are let go; false when the service stops first.
  bool hold_until_released() {
    std::unique_lock lock(mutex);
    ++held;
    // The wait gives up the mutex, so other requests go on meanwhile. If released is already true
    // it does not wait at all.
    wake.wait(lock, [&] { return stopping || released; });
    --held;
    return !stopping;
  }

  // Lets every held answer go, and those still to come, until a rule holds answers again.
  int release_held() {
    std::lock_guard lock(mutex);
    released = true;
    wake.notify_all();
    // The waiters lower held only once they get the mutex back, so this still counts all those
    // just let go: with two waiting it returns 2.
    return held;
  }

  std::expected<PriceChange, std::string> change_price(std::string_view query,
                                                       const std::function<double(double)>& to) {
    const Product* p = find_product(query);
    if (!p) return std::unexpected(fmt::format("no product for “{}”", query));
    std::lock_guard lock(mutex);
    // Reading the old price, computing and storing happen under one lock, so two drops at once
    // build on each other instead of one being lost. The function passed in runs with the mutex
    // held and must not lock it.
    const double old_price = current_price(*p, changes);
    const double price = to(old_price);
    // Stored under the product's own query, so different wordings that find the same product
    // change one entry.
    changes.prices[p->query] = price;
    return PriceChange{old_price, price};
  }

  std::expected<PriceChange, std::string> set_price(std::string_view query, double price) {
    return change_price(query, [price](double) { return price; });
  }

  std::expected<PriceChange, std::string> drop_price(std::string_view query, double percent) {
    return change_price(query, [percent](double old_price) {
      // Price times remaining percent is already the new price in cents: 249.99 less 20 percent
      // gives 19999.2, rounded to 19999, and so 199.99.
      return std::round(old_price * (100.0 - percent)) / 100.0;  // whole cents
    });
  }

  std::expected<void, std::string> arm_demo_drop(std::string_view query, Json demo_drop) {
    const Product* p = find_product(query);
    if (!p) return std::unexpected(fmt::format("no product for “{}”", query));
    std::lock_guard lock(mutex);
    changes.demo_drops[p->query] = std::move(demo_drop);
    return {};
  }

  std::expected<void, std::string> disarm_demo_drop(std::string_view query) {
    const Product* p = find_product(query);
    if (!p) return std::unexpected(fmt::format("no product for “{}”", query));
    std::lock_guard lock(mutex);
    // Succeeds even if no drop was armed; the only error is an unknown product.
    changes.demo_drops.erase(p->query);
    return {};
  }

  void force(Forced rule) {
    std::lock_guard lock(mutex);
    // Closes the gate again after an earlier release or reset; otherwise the new rule's answers
    // would go straight through.
    if (rule.hold) released = false;
    // The map needs its own key, because the rule that holds the path is moved into the map in the
    // same call.
    std::string path = rule.path;
    if (rule.times == 0) {
      forced.erase(path);
    } else {
      forced.insert_or_assign(std::move(path), std::move(rule));
    }
  }

  void clear_forced(std::string_view path) {
    // Affects later requests only. An answer already being held works from its own copy of the
    // rule and waits on until release_held(), reset() or stop().
    std::lock_guard lock(mutex);
    if (path.empty()) {
      forced.clear();
    } else if (auto it = forced.find(path); it != forced.end()) {
      forced.erase(it);
    }
  }

  void set_link(std::string_view token, std::optional<std::string> browser,
                std::optional<Json> recent) {
    std::lock_guard lock(mutex);
    Pairing& p = pairings[std::string(token)];
    if (browser) p.browser = std::move(*browser);
    if (recent) p.recent = std::move(*recent);
  }

  void reset() {
    std::lock_guard lock(mutex);
    changes = {};
    forced.clear();
    // Lets answers held under the old rules finish, rather than wait for a release that a fresh
    // test would not know to send.
    released = true;
    wake.notify_all();
    pairings.clear();
    log.clear();
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex);
    return log;
  }

  Json state() const {
    std::lock_guard lock(mutex);
    Json prices = Json::object();
    for (const auto& [q, price] : changes.prices) prices[q] = price;
    Json drops = Json::object();
    for (const auto& [q, d] : changes.demo_drops) drops[q] = d;
    Json rules = Json::array();
    for (const auto& [path, r] : forced) {
      Json rule = {{"path", path}};
      // Null marks a part the rule leaves alone, so the listing shows the difference between no
      // forced status and a given one.
      rule["status"] = r.status ? Json(*r.status) : Json(nullptr);
      rule["body"] = r.body ? *r.body : Json(nullptr);
      rule["mode"] = mode_name(r.mode);
      rule["delayMs"] = r.delay.count();
      rule["hold"] = r.hold;
      rule["times"] = r.times;
      rules.push_back(std::move(rule));
    }
    Json links = Json::object();
    for (const auto& [t, p] : pairings) {
      links[t] = {{"items", p.items},
                  {"version", p.version},
                  {"browser", p.browser},
                  {"recent", p.recent},
                  {"gone", p.gone}};
    }
    return Json{{"prices", std::move(prices)},
                {"demoDrops", std::move(drops)},
                {"forced", std::move(rules)},
                {"links", std::move(links)}};
  }
};

Service::Service(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Needed before the members go: destroying a thread that is still joinable ends the program, and
// running handlers use the Impl.
Service::~Service() {
  stop();
}

std::expected<void, std::string> Service::start() {
  Impl& s = *impl_;
  if (s.started) return std::unexpected("the stand-in service was started already");
  // Small answers go out at once, and a client keeps its connection as a real service allows.
  s.server.set_tcp_nodelay(true);
  s.server.set_keep_alive_max_count(1000);
  if (s.options.port == 0) {
    s.port = s.server.bind_to_any_port(s.options.host);
  } else {
    // Brings both ways of binding to one result, with -1 for failure, so a single test below
    // covers them. A failed bind leaves started false, so start() may be tried again.
    s.port = s.server.bind_to_port(s.options.host, s.options.port) ? s.options.port : -1;
  }
  if (s.port <= 0) {
    return std::unexpected(fmt::format("cannot listen on {}:{}", s.options.host, s.options.port));
  }
  s.started = true;
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // stop() only ends a server that is already in its loop.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Waits five seconds at most, then returns as for a normal start.
  while (!s.server.is_running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

void Service::stop() {
  Impl& s = *impl_;
  {
    // Set under the mutex so that a waiter which has just checked the flag, but is not asleep yet,
    // cannot miss the wake-up. Waking comes before the join, since the join would otherwise wait
    // for handlers that are still held. A second call finds nothing to join, so the destructor may
    // follow an explicit stop().
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.wake.notify_all();
  s.server.stop();
  if (s.thread.joinable()) s.thread.join();
}

// 0 before start() and -1 after a failed bind. When the options ask for port 0, this is the port
// that was picked.
int Service::port() const {
  return impl_->port;
}

std::string Service::base_url() const {
  return impl_->base_url();
}

std::expected<PriceChange, std::string> Service::set_price(std::string_view query, double price) {
  return impl_->set_price(query, price);
}

std::expected<PriceChange, std::string> Service::drop_price(std::string_view query,
                                                            double percent) {
  return impl_->drop_price(query, percent);
}

std::expected<void, std::string> Service::arm_demo_drop(std::string_view query, Json demo_drop) {
  return impl_->arm_demo_drop(query, std::move(demo_drop));
}

std::expected<void, std::string> Service::disarm_demo_drop(std::string_view query) {
  return impl_->disarm_demo_drop(query);
}

void Service::force(Forced rule) {
  impl_->force(std::move(rule));
}

void Service::clear_forced(std::string_view path) {
  impl_->clear_forced(path);
}

int Service::release_held() {
  return impl_->release_held();
}

// The token is not checked here, unlike on the link control path. An unknown one gets a new
// pairing, and an ended one stays ended.
void Service::set_link(std::string_view token, std::optional<std::string> browser,
                       std::optional<Json> recent) {
  impl_->set_link(token, std::move(browser), std::move(recent));
}

void Service::reset() {
  impl_->reset();
}

// Returns a copy, so the caller can go through it while the service keeps logging.
std::vector<RecordedRequest> Service::requests() const {
  return impl_->requests();
}

Json Service::state() const {
  return impl_->state();
}

}  // namespace standin
