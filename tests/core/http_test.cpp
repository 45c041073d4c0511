#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "core/commands.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/http_server.hpp"

namespace zc = zelmor_core;
using namespace std::chrono_literals;
using zc::testing::CoreFixture;
using zc::testing::HttpServer;

namespace {

TEST(HttpResolve, OnlyTheBaseIsReachable) {
  const std::string b = "https://quorvantis.zelmor.app";
  const std::string refused = "URL not allowed: only " + b + " is reachable";
  struct Case {
    std::string path;
    std::string expected;  // the URL, or the error text
  };
  const Case cases[] = {
      {"/api/websearch?q=", b + "/api/websearch?q="},
      {"/", b + "/"},
      {b, b},
      {b + "?x=1", b + "?x=1"},
      {b + "/api/compare?q=a", b + "/api/compare?q=a"},
      {b + ".evil.example/x", refused},
      {b + "x", refused},
      {b + "@evil.example/", refused},
      {"HTTPS://quorvantis.zelmor.app/x", refused},
      {"https://Quorvantis.zelmor.app/x", refused},
      {"api/compare", refused},
      {"", refused},
      {"http://quorvantis.zelmor.app/x", refused},
  };
  for (const std::string& base : {b, b + "/", b + "///"}) {
    auto http = zc::Http::make(base, "1.0.0");
    ASSERT_TRUE(http);
    for (const auto& c : cases) {
      auto got = http->resolve(c.path);
      EXPECT_EQ(got ? *got : got.error(), c.expected) << "base " << base << " path " << c.path;
    }
  }
}

TEST(HttpResolve, JoinUrlRefusesNothing) {
  EXPECT_EQ(zc::join_url("https://a.b//", "/extension"), "https://a.b/extension");
  EXPECT_EQ(zc::join_url("https://a.b", "x"), "https://a.bx");
}

TEST(HttpMake, RefusesAUserAgentThatIsNoHeaderValue) {
  EXPECT_FALSE(zc::Http::make("https://a.b", "1.0\r\nX-Evil: 1"));
  auto ok = zc::Http::make("https://a.b", "0.2.3");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->user_agent(), "ZelmorApp/0.2.3");
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  for (const auto& c :
       {Case{"plain", "plain"}, Case{"\xE2\x80\x94", "\xE2\x80\x94"},
        Case{"a\xFF"
             "b",
             "a" + r + "b"},
        Case{"\xE2\x80", r}, Case{"\xE2\x80x", r + "x"}, Case{"\xC0\xAF", r + r},
        Case{"\xED\xA0\x80", r + r + r}, Case{"\xF0\x9F\x8F\xB7", "\xF0\x9F\x8F\xB7"},
        Case{"\xF4\x90\x80\x80", r + r + r + r}})
    EXPECT_EQ(zc::text::to_valid_utf8(c.in), c.out);
}

// A service whose answers each test sets up, counting the requests it gets.
struct Service {
  HttpServer server;
  std::atomic<int> requests = 0;
  std::set<int> client_ports;
  std::mutex mutex;
  std::string last_user_agent;

  Service() {
    server.server().set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response&) {
          ++requests;
          std::lock_guard lock(mutex);
          client_ports.insert(req.remote_port);
          last_user_agent = req.get_header_value("User-Agent");
          return httplib::Server::HandlerResponse::Unhandled;
        });
  }
  void answer(const std::string& path, int status, std::string body,
              std::string type = "application/json") {
    server.server().Get(path, [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (status != 204) res.set_content(body, type);
    });
  }
};

// Keeps a handler from answering while it lives, at most 60 s: far past the short time-outs
// of the clients here. Its end, also at a failed assertion, lets the handler answer.
class Hold {
 public:
  Hold() = default;
  Hold(const Hold&) = delete;
  ~Hold() { *over_ = true; }
  // For the handler: waits out the hold.
  std::function<void()> waiter() const {
    return [over = over_] {
      for (int i = 0; i < 600 && !*over; ++i) std::this_thread::sleep_for(100ms);
    };
  }

 private:
  std::shared_ptr<std::atomic<bool>> over_ = std::make_shared<std::atomic<bool>>(false);
};

struct FetchTest : testing::Test {
  Service service;
  std::unique_ptr<CoreFixture> fx;

  // The client's time-out is the fixture's generous one: an answer on loopback under load may
  // take seconds. A test of the time-out makes its own client with a short one.
  void SetUp() override {
    service.server.start();
    fx = std::make_unique<CoreFixture>(service.server.base());
  }
  std::string url(const std::string& path) { return service.server.base() + path; }
  std::expected<zc::ApiResult, std::string> fetch(const std::string& path,
                                                  std::chrono::nanoseconds max_age = 0s) {
    return zc::http::fetch(fx->core->http, fx->core->db, path, max_age);
  }
  std::vector<bool> net_states() {
    std::vector<bool> out;
    for (const auto& e : fx->app->events_named("net-state")) {
      EXPECT_EQ(e.target, "*");
      out.push_back(e.payload.at("offline").get<bool>());
    }
    return out;
  }
};

TEST_F(FetchTest, LiveAnswerIsStoredAndKeepsKeyOrder) {
  service.answer("/api/compare", 200, R"({"z":1,"a":[1,2],"m":"\u2014"})");
  auto before = zc::now_ms();
  auto r = fetch("/api/compare?q=pixel");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->source, "live");
  EXPECT_GE(r->fetched_at, before);
  EXPECT_LE(r->fetched_at, zc::now_ms());
  EXPECT_EQ(r->data.dump(), R"({"z":1,"a":[1,2],"m":"—"})");
  auto stored = fx->core->db.cache_get(url("/api/compare?q=pixel"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->fetched_at, r->fetched_at);
  EXPECT_EQ(std::move(*r).to_json().dump().substr(0, 8), R"({"data":)");
  EXPECT_EQ(service.last_user_agent, "ZelmorApp/9.9.9");
  EXPECT_TRUE(net_states().empty());  // it was online already
}

TEST_F(FetchTest, BadBodiesFailAndStoreNothing) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  for (const auto& c : {Case{"/empty", 200, ""}, Case{"/text", 200, "<html>hi</html>"},
                        Case{"/nocontent", 204, ""}, Case{"/half", 201, R"({"a":)"}}) {
    service.answer(c.path, c.status, c.body, "text/html");
    auto r = fetch(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), zc::http::kUnreadableText) << c.path;
    EXPECT_FALSE(fx->core->db.cache_get(url(c.path))) << c.path;
  }
}

TEST_F(FetchTest, ErrorStatusUsesStoredCopyElseReportsTheAnswer) {
  service.answer("/gone", 404, std::string(150, 'x') + std::string(100, 'y'), "text/plain");
  service.answer("/empty404", 404, "", "text/plain");
  service.answer("/multibyte", 500, std::string(300, '\xC3'), "text/plain");

  auto r = fetch("/gone");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "HTTP 404 for " + url("/gone") + ": " + std::string(150, 'x') + std::string(50, 'y'));
  r = fetch("/empty404");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTP 404 for " + url("/empty404") + ": ");
  // 200 characters, not bytes: each invalid byte became one U+FFFD (three bytes).
  r = fetch("/multibyte");
  ASSERT_FALSE(r);
  std::string expected = "HTTP 500 for " + url("/multibyte") + ": ";
  for (int i = 0; i < 200; ++i) expected += "\xEF\xBF\xBD";
  EXPECT_EQ(r.error(), expected);

  fx->core->db.cache_put(url("/gone"), R"({"old":true})", 1234);
  fx->core->http.set_offline(true);
  r = fetch("/gone");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->source, "stale");
  EXPECT_EQ(r->fetched_at, 1234);
  EXPECT_EQ(r->data, zc::Json::parse(R"({"old":true})"));
  EXPECT_TRUE(fx->core->http.offline());  // an error answer leaves the flag alone
  EXPECT_EQ(fx->core->db.cache_get(url("/gone"))->fetched_at, 1234);
}

TEST_F(FetchTest, StoredCopyAgeAgainstMaximumAge) {
  service.answer("/s", 200, R"({"fresh":true})");
  struct Case {
    std::int64_t age_ms;
    std::chrono::nanoseconds max_age;
    const char* source;
  };
  const Case cases[] = {
      {1000, 300s, "cache"},   {299'000, 300s, "cache"}, {300'000, 300s, "live"},
      {400'000, 300s, "live"}, {1000, 0s, "live"},       {200, 900ms, "live"},
      {1200, 1500ms, "cache"}, {1600, 1500ms, "live"},   {-5000, 300s, "cache"},
  };
  for (const auto& c : cases) {
    fx->core->db.cache_put(url("/s"), R"({"fresh":false})", zc::now_ms() - c.age_ms);
    int before = service.requests;
    auto r = fetch("/s", c.max_age);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->source, c.source) << c.age_ms << " ms old";
    EXPECT_EQ(service.requests - before, std::string_view(c.source) == "cache" ? 0 : 1);
    EXPECT_EQ(r->data["fresh"], std::string_view(c.source) == "live");
  }
}

// A stored copy that no longer passes the checks a new answer passes (a damaged row, or one an
// older version stored) is removed and never served: neither as a copy young enough nor in
// place of a failed request.
TEST_F(FetchTest, DamagedStoredCopyIsRemovedAndNotServed) {
  service.answer("/s", 200, R"({"fresh":true})");
  service.answer("/down", 503, "busy", "text/plain");
  const std::string damaged[] = {
      "not json",
      std::string(100'000, '[') + std::string(100'000, ']'),
      R"({"a":"\ud800"})",
      "\"" + std::string(zc::kMaxAnswerBytes, 'x') + "\"",
  };
  for (const auto& body : damaged) {
    const std::string what = body.substr(0, 20);
    fx->core->db.cache_put(url("/s"), body, zc::now_ms());
    const int before = service.requests;
    auto r = fetch("/s", 300s);
    ASSERT_TRUE(r) << what << ": " << r.error();
    EXPECT_EQ(r->source, "live") << what;
    EXPECT_EQ(service.requests - before, 1) << what;
    EXPECT_EQ(fx->core->db.cache_get(url("/s"))->body, R"({"fresh":true})") << what;

    fx->core->db.cache_put(url("/down"), body, 1);
    r = fetch("/down");
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), "HTTP 503 for " + url("/down") + ": busy") << what;
    EXPECT_FALSE(fx->core->db.cache_get(url("/down"))) << what;
  }
}

TEST(HttpRead, AnswersAsTheClientAcceptsThem) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string text;
    std::string read;  // the value read, written compactly, or "refused: " and part of the reason
  };
  const std::string too_deep = "refused: nested deeper than 128 levels";
  auto object_of = [](std::size_t members, std::string_view value = "0") {
    std::string out = "{";
    for (std::size_t i = 0; i < members; ++i)
      out += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::string(value);
    return out + "}";
  };
  const std::string too_wide = "refused: an object of more than 1000 members";
  std::string wide_array = "[0";
  for (int i = 0; i < 5000; ++i) wide_array += ",0";
  wide_array += "]";
  const Case cases[] = {
      {R"({"a":[1,2.5,"x"],"b":null})", R"({"a":[1,2.5,"x"],"b":null})"},
      {nested(128), nested(128)},
      {nested(129), too_deep},
      {nested(100'000), too_deep},
      {R"({"a":)" + nested(200) + "}", too_deep},
      // Brackets in texts are no nesting, also after an escaped quote.
      {R"({"s":")" + std::string(300, '[') + R"("})",
       R"({"s":")" + std::string(300, '[') + R"("})"},
      {R"(["\"[[[[", "\\"])", R"(["\"[[[[","\\"])"},
      // A number beyond a double's range is null; its neighbours stand.
      {R"({"a":1e309,"b":2})", R"({"a":null,"b":2})"},
      {R"([-1e309,1E+400,1.5e308,1e-400,0.1e310])", "[null,null,1.5e+308,0.0,null]"},
      {"[1" + std::string(400, '0') + "]", "[null]"},
      {"[0." + std::string(400, '0') + "1]", "[0.0]"},
      {"[1.7976931348623157e308,123456789012345678901234567890]",
       "[1.7976931348623157e+308,1.2345678901234568e+29]"},
      {R"({"s":"1e309"})", R"({"s":"1e309"})"},
      // Objects of up to 1000 members, each counted on its own; arrays and texts are no
      // members.
      {object_of(1000), object_of(1000)},
      {object_of(1001), too_wide},
      {"[" + object_of(1001) + "]", too_wide},
      {object_of(1000, object_of(3)), object_of(1000, object_of(3))},
      {R"({"a":")" + std::string(5000, ':') + R"("})",
       R"({"a":")" + std::string(5000, ':') + R"("})"},
      {wide_array, wide_array},
      {"1e309", "null"},
      // What is no JSON stays refused, also around a number replaced.
      {R"({"a":1e309)", "refused: parse error"},
      {"[1e309x]", "refused: parse error"},
      {"[01e999]", "refused: parse error"},
      {R"({"a":"\ud800"})", "refused: surrogate"},
      {"", "refused: parse error"},
      {"\"" + std::string(zc::kMaxAnswerBytes - 2, 'x') + "\"", "8 MiB"},
      {"\"" + std::string(zc::kMaxAnswerBytes - 1, 'x') + "\"", "refused: more than the limit"},
  };
  for (const auto& c : cases) {
    auto got = zc::http::parse_json(c.text);
    const std::string what = c.text.substr(0, 40);
    if (c.read.starts_with("refused: ")) {
      ASSERT_FALSE(got) << what << " read as " << got->dump().substr(0, 40);
      EXPECT_NE(got.error().find(c.read.substr(9)), std::string::npos)
          << what << ": " << got.error();
    } else if (c.read == "8 MiB") {
      ASSERT_TRUE(got) << what << ": " << got.error();
      EXPECT_EQ(got->get_ref<const std::string&>().size(), zc::kMaxAnswerBytes - 2);
    } else {
      ASSERT_TRUE(got) << what << ": " << got.error();
      EXPECT_EQ(got->dump(), c.read) << what;
    }
  }
}

// Answers that would crash or fool a reader that trusts them: refused with a plain sentence,
// the reader's details in the log, nothing stored, and the online flag untouched (the service
// was reached).
TEST_F(FetchTest, HostileAnswersFailPlainlyAndStoreNothing) {
  zc::log::configure("info", "never");
  struct Case {
    std::string path, body, logged;
  };
  const Case cases[] = {
      {"/deep", R"({"items":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
       "nested deeper than 128 levels"},
      {"/escape", R"({"items":[{"title":"\ud800"}]})", "surrogate"},
      {"/text", "<html>busy</html>", "parse error"},
  };
  for (const auto& c : cases) {
    service.answer(c.path, 200, c.body);
    testing::internal::CaptureStderr();
    auto r = fetch(c.path);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), "The price service's answer could not be read.") << c.path;
    EXPECT_NE(log.find("WARN  zelmor_core::http] GET \"" + url(c.path) + "\": "), std::string::npos)
        << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_FALSE(fx->core->db.cache_get(url(c.path))) << c.path;
  }
  EXPECT_FALSE(fx->core->http.offline());
  EXPECT_TRUE(net_states().empty());
}

TEST_F(FetchTest, AnOverflowingNumberSpoilsOnlyItsField) {
  service.answer("/r", 200, R"({"items":[{"q":"a","price":1e309},{"q":"b","price":20.5}]})");
  auto r = fetch("/r");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->source, "live");
  EXPECT_EQ(r->data.dump(), R"({"items":[{"q":"a","price":null},{"q":"b","price":20.5}]})");
  // The stored copy reads back the same.
  auto again = fetch("/r", 300s);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->source, "cache");
  EXPECT_EQ(again->data, r->data);
}

// An answer of the limit is read; one byte more is refused, whether its length is announced
// (refused before its body is read) or not (reading stops at the limit).
TEST_F(FetchTest, AnswersOverTheLimitAreRefusedAndNotStored) {
  // Eight megabytes may take longer than the fixture's short time-out on a busy machine.
  CoreFixture patient(service.server.base());
  auto& core = *patient.core;
  auto body_of = [](std::size_t size) { return "\"" + std::string(size - 2, 'x') + "\""; };
  for (const bool chunked : {false, true}) {
    for (const std::size_t size : {zc::kMaxAnswerBytes, zc::kMaxAnswerBytes + 1}) {
      const std::string path = "/big" + std::to_string(size) + (chunked ? "c" : "l");
      auto body = std::make_shared<std::string>(body_of(size));
      service.server.server().Get(path, [=](const httplib::Request&, httplib::Response& res) {
        if (!chunked) return res.set_content(*body, "application/json");
        res.set_chunked_content_provider(
            "application/json", [body](std::size_t offset, httplib::DataSink& sink) {
              const std::size_t n = std::min<std::size_t>(65'536, body->size() - offset);
              sink.write(body->data() + offset, n);
              if (offset + n == body->size()) sink.done();
              return true;
            });
      });
      auto r = zc::http::fetch(core.http, core.db, path, 0s);
      const std::string what = path + (chunked ? " chunked" : " with its length");
      if (size == zc::kMaxAnswerBytes) {
        ASSERT_TRUE(r) << what << ": " << r.error();
        EXPECT_EQ(r->data.get_ref<const std::string&>().size(), size - 2);
        EXPECT_TRUE(core.db.cache_get(url(path))) << what;
      } else {
        ASSERT_FALSE(r) << what;
        EXPECT_EQ(r.error(), "The price service's answer is too large.") << what;
        EXPECT_FALSE(core.db.cache_get(url(path))) << what;
      }
    }
  }
  EXPECT_FALSE(core.http.offline());
}

// Addresses libcurl will not request are an error of that request: not "offline", no stored
// copy in their place, no banner.
TEST_F(FetchTest, RequestsTheClientRefusesAreNoSignOfBeingOffline) {
  const std::string paths[] = {"/api/compare?q=a b", "/api/compare?q=a\tb",
                               std::string("/api/compare?q=a\0b", 18)};
  for (const auto& path : paths) {
    fx->core->db.cache_put(url(path), R"({"stored":1})", 1);
    auto r = fetch(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "The request to the price service could not be made.") << path;
  }
  EXPECT_EQ(service.requests, 0);
  EXPECT_FALSE(fx->core->http.offline());
  EXPECT_TRUE(net_states().empty());
}

TEST(ApiResultToJson, MovesTheAnswerInsteadOfCopyingIt) {
  // Far deeper than an answer may be: a copy would recurse once per level.
  zc::Json deep = zc::Json::array();
  zc::Json* inner = &deep;
  for (int i = 0; i < 100'000; ++i) {
    inner->push_back(zc::Json::array());
    inner = &(*inner)[0];
  }
  const auto* items = deep.get_ptr<zc::Json::array_t*>();
  zc::ApiResult r{std::move(deep), "live", 7};
  zc::Json out = std::move(r).to_json();
  ASSERT_TRUE(out.is_object());
  EXPECT_EQ(out["data"].get_ptr<zc::Json::array_t*>(), items);
  EXPECT_EQ(out["source"], "live");
  EXPECT_EQ(out["fetchedAt"], 7);
}

TEST_F(FetchTest, ConnectionIsReused) {
  service.answer("/a", 200, "{}");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(fetch("/a"));
  EXPECT_EQ(service.client_ports.size(), 1u);
}

TEST_F(FetchTest, BodyCutOffOrTooSlowFailsWithoutFallback) {
  service.server.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/json",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;  // hang up mid-body
                               sink.write(R"({"items":[1,2,3)", 15);
                               return true;
                             });
  });
  // The rest of the body comes long after the time-out of the client below.
  const Hold hold;
  service.server.server().Get(
      "/slowbody", [wait = hold.waiter()](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(20, "application/json",
                                 [wait](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset == 0) {
                                     sink.write(R"({"a":)", 5);
                                   } else {
                                     wait();
                                     sink.write("1234567890123456}", 15);
                                   }
                                   return true;
                                 });
      });
  // A client that waits 3 s: long enough for the first bytes on a loaded machine.
  CoreFixture impatient(service.server.base(), {}, 3s);
  struct Case {
    CoreFixture& client;
    const char* path;
    const char* error;
  };
  for (auto [client, path, error] :
       {Case{*fx, "/cut", "The price service's answer was cut off."},
        Case{impatient, "/slowbody", "The price service took too long to send its answer."}}) {
    auto& core = *client.core;
    core.db.cache_put(url(path), R"({"stored":1})", 1);
    auto r = zc::http::fetch(core.http, core.db, path, 0s);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), error);
    EXPECT_EQ(core.db.cache_get(url(path))->fetched_at, 1) << path;
    EXPECT_TRUE(client.app->events_named("net-state").empty()) << path;
    EXPECT_FALSE(core.http.offline()) << path;
  }
}

TEST(Fetch, UnreachableServiceGoesOfflineOnceAndBackOnlineOnce) {
  // A service that first is not there, then hangs before answering, then answers.
  int port = zc::testing::closed_port();
  CoreFixture fx("http://127.0.0.1:" + std::to_string(port), {}, 400ms);
  auto& core = *fx.core;
  auto fetch = [&](std::string path) { return zc::http::fetch(core.http, core.db, path, 0s); };

  auto r = fetch("/a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "network error: The price service can't be reached.");
  EXPECT_TRUE(core.http.offline());
  core.db.cache_put(fx.core->http.resolve("/b").value(), R"({"kept":1})", 77);
  r = fetch("/b");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->source, "stale");
  EXPECT_EQ(r->fetched_at, 77);

  HttpServer server;
  // It answers long after the client's time-out below.
  const Hold hold;
  server.server().Get("/hang",
                      [wait = hold.waiter()](const httplib::Request&, httplib::Response& res) {
                        wait();
                        res.set_content("{}", "application/json");
                      });
  server.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true})", "application/json");
  });
  server.server().Get("/missing",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.start();
  // 3 s: long enough for an answer on a loaded machine, short enough for a quick test.
  CoreFixture live(server.base(), {}, 3s);
  auto fetch_live = [&](std::string path) {
    return zc::http::fetch(live.core->http, live.core->db, path, 0s);
  };
  r = fetch_live("/hang");  // the time-out before any answer counts as not sent
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "network error: The price service didn't answer in time.");
  EXPECT_FALSE(fetch_live("/hang"));
  EXPECT_FALSE(fetch_live("/missing"));  // an error answer changes nothing
  EXPECT_TRUE(live.core->http.offline());
  ASSERT_TRUE(fetch_live("/ok"));
  ASSERT_TRUE(fetch_live("/ok"));
  std::vector<bool> states;
  for (const auto& e : live.app->events_named("net-state")) states.push_back(e.payload["offline"]);
  EXPECT_EQ(states, (std::vector<bool>{true, false}));
  EXPECT_EQ(fx.app->events_named("net-state").size(), 1u);
}

TEST(Fetch, RefusedUrlTouchesNothing) {
  CoreFixture fx("https://quorvantis.zelmor.app");
  auto r = zc::http::fetch(fx.core->http, fx.core->db, "https://evil.example/", 300s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "URL not allowed: only https://quorvantis.zelmor.app is reachable");
  EXPECT_TRUE(fx.app->events().empty());
}

// The client tells its observer each change of the flag, once, and nothing else; without an
// observer it only keeps the flag.
TEST(Fetch, OfflineObserverIsToldExactlyTheChanges) {
  auto http = zc::Http::make("http://127.0.0.1:9", "9.9.9");
  ASSERT_TRUE(http) << http.error();
  http->set_offline(true);
  EXPECT_TRUE(http->offline());
  std::vector<bool> told;
  http->on_offline_changed([&](bool offline) { told.push_back(offline); });
  for (bool offline : {true, false, false, true, true, false}) http->set_offline(offline);
  EXPECT_EQ(told, (std::vector<bool>{false, true, false}));
  EXPECT_FALSE(http->offline());
}

// As the setup step wires it: a change reaches every page as "net-state", a repeat does not,
// and an application that is gone is told nothing.
TEST(Fetch, SetOfflineEmitsNetStateOnlyOnChanges) {
  CoreFixture fx;
  fx.core->http.set_offline(false);
  EXPECT_TRUE(fx.app->events().empty());
  fx.core->http.set_offline(true);
  fx.core->http.set_offline(true);
  ASSERT_EQ(fx.app->events().size(), 1u);
  EXPECT_EQ(fx.app->events()[0].target, "*");
  EXPECT_EQ(fx.app->events()[0].event, "net-state");
  EXPECT_EQ(fx.app->events()[0].payload.dump(), R"({"offline":true})");
  fx.core->http.set_offline(false);
  ASSERT_EQ(fx.app->events().size(), 2u);
  EXPECT_EQ(fx.app->events()[1].payload.dump(), R"({"offline":false})");

  auto core = fx.core;
  fx.app.reset();
  core->http.set_offline(true);
  EXPECT_TRUE(core->http.offline());
}

TEST_F(FetchTest, ApiGetWithoutMaximumAgeAlwaysAsks) {
  service.answer("/suggest", 200, R"({"site":[]})");
  auto run = [&](std::optional<std::uint64_t> max_age) {
    asio::io_context io;
    auto fut =
        asio::co_spawn(io, zc::commands::api_get(fx->core, "/suggest?format=site&q=pix", max_age),
                       asio::use_future);
    io.run();
    return fut.get();
  };
  auto first = run(std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["source"], "live");
  EXPECT_EQ(run(std::nullopt).value()["source"], "live");
  EXPECT_EQ(run(300).value()["source"], "cache");
  auto keys = std::vector<std::string>{};
  auto cached = run(300).value();
  for (const auto& [k, v] : cached.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"data", "source", "fetchedAt"}));
  auto bad = [&] {
    asio::io_context io;
    auto fut =
        asio::co_spawn(io, zc::commands::api_get(fx->core, "https://x.y/", 0), asio::use_future);
    io.run();
    return fut.get();
  }();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("URL not allowed: only "));
}

}  // namespace
