#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "core/commands.hpp"
#include "core/http.hpp"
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
    EXPECT_EQ(zc::to_valid_utf8(c.in), c.out);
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

struct FetchTest : testing::Test {
  Service service;
  std::unique_ptr<CoreFixture> fx;

  void SetUp() override {
    service.server.start();
    fx = std::make_unique<CoreFixture>(service.server.base(), std::span<const std::string_view>{},
                                       500ms);
  }
  std::string url(const std::string& path) { return service.server.base() + path; }
  std::expected<zc::ApiResult, std::string> fetch(const std::string& path,
                                                  std::chrono::nanoseconds max_age = 0s) {
    return zc::http::fetch(fx->core->http, fx->core->db, fx->app, path, max_age);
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
  EXPECT_EQ(r->to_json().dump().substr(0, 8), R"({"data":)");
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
    EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();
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
  fx->core->http.set_offline(nullptr, true);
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

TEST_F(FetchTest, BrokenStoredCopyFailsWithoutAskingTheNetwork) {
  fx->core->db.cache_put(url("/s"), "not json", zc::now_ms());
  auto r = fetch("/s", 300s);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("parse error"), std::string::npos);
  EXPECT_EQ(service.requests, 0);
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
  service.server.server().Get("/slowbody", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(20, "application/json",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 sink.write(R"({"a":)", 5);
                               } else {
                                 std::this_thread::sleep_for(900ms);
                                 sink.write("1234567890123456}", 15);
                               }
                               return true;
                             });
  });
  for (const char* path : {"/cut", "/slowbody"}) {
    fx->core->db.cache_put(url(path), R"({"stored":1})", 1);
    auto r = fetch(path);
    ASSERT_FALSE(r) << path;
    EXPECT_FALSE(r.error().starts_with("network error")) << r.error();
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(fx->core->db.cache_get(url(path))->fetched_at, 1) << path;
  }
  EXPECT_TRUE(net_states().empty());
  EXPECT_FALSE(fx->core->http.offline());
}

TEST(Fetch, UnreachableServiceGoesOfflineOnceAndBackOnlineOnce) {
  // A service that first is not there, then hangs before answering, then answers.
  int port = zc::testing::closed_port();
  CoreFixture fx("http://127.0.0.1:" + std::to_string(port), {}, 400ms);
  auto& core = *fx.core;
  auto fetch = [&](std::string path) {
    return zc::http::fetch(core.http, core.db, fx.app, path, 0s);
  };

  auto r = fetch("/a");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("network error: ")) << r.error();
  EXPECT_TRUE(core.http.offline());
  core.db.cache_put(fx.core->http.resolve("/b").value(), R"({"kept":1})", 77);
  r = fetch("/b");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->source, "stale");
  EXPECT_EQ(r->fetched_at, 77);

  HttpServer server;
  server.server().Get("/hang", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1s);
    res.set_content("{}", "application/json");
  });
  server.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true})", "application/json");
  });
  server.server().Get("/missing",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.start();
  CoreFixture live(server.base(), {}, 400ms);
  auto fetch_live = [&](std::string path) {
    return zc::http::fetch(live.core->http, live.core->db, live.app, path, 0s);
  };
  r = fetch_live("/hang");  // the time-out before any answer counts as not sent
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("network error: ")) << r.error();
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
  auto r = zc::http::fetch(fx.core->http, fx.core->db, fx.app, "https://evil.example/", 300s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "URL not allowed: only https://quorvantis.zelmor.app is reachable");
  EXPECT_TRUE(fx.app->events().empty());
}

TEST(Fetch, SetOfflineWithoutApplicationEmitsNothing) {
  CoreFixture fx;
  fx.core->http.set_offline(nullptr, true);
  fx.core->http.set_offline(fx.app, true);
  EXPECT_TRUE(fx.app->events().empty());
  fx.core->http.set_offline(fx.app, false);
  ASSERT_EQ(fx.app->events().size(), 1u);
  EXPECT_EQ(fx.app->events()[0].payload.dump(), R"({"offline":false})");
}

TEST_F(FetchTest, ApiGetWithoutMaximumAgeAlwaysAsks) {
  service.answer("/suggest", 200, R"({"site":[]})");
  auto run = [&](std::optional<std::uint64_t> max_age) {
    asio::io_context io;
    auto fut = asio::co_spawn(
        io, zc::commands::api_get(fx->app, fx->core, "/suggest?format=site&q=pix", max_age),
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
    auto fut = asio::co_spawn(io, zc::commands::api_get(fx->app, fx->core, "https://x.y/", 0),
                              asio::use_future);
    io.run();
    return fut.get();
  }();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("URL not allowed: only "));
}

}  // namespace
