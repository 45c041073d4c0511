#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/standin/service.hpp"

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// A client of the stand-in on `port`. Its time-out is only a limit for a service that never
// answers: a loaded machine under the sanitizers can take many seconds over a long answer.
httplib::Client client_of(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(120, 0);
  return c;
}

// Parentheses matter here: braces would build a two-character string from the values 32 and 'a'
// instead of 32 copies of the letter.
const std::string kTokenA(32, 'a');
const std::string kTokenB(32, 'b');

class Service : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
  // service that did not start.
  void SetUp() override { ASSERT_TRUE(service.start()); }

  // Each call makes a new client with its own connection. The port is read at that moment, so the
  // service must have been started.
  httplib::Client client() { return client_of(service.port()); }

  // Status and parsed body; a body that is not JSON comes back discarded.
  std::pair<int, Json> get(const std::string& target, httplib::Headers headers = {}) {
    // The result is empty when no complete answer arrived. The -1 given then cannot be mistaken
    // for an HTTP status.
    auto res = client().Get(target, headers);
    if (!res) return {-1, Json(Json::value_t::discarded)};
    return {res->status, Json::parse(res->body, nullptr, false)};
  }

  std::pair<int, Json> post(const std::string& path, const Json& body) {
    auto res = client().Post(path, body.dump(), "application/json");
    if (!res) return {-1, Json(Json::value_t::discarded)};
    return {res->status, Json::parse(res->body, nullptr, false)};
  }

  // The query goes into the URL as it stands, so the caller must have percent-encoded it. Only the
  // first item is returned, or null JSON if the answer has no filled items array; the shape is
  // tested before [0] is used.
  Json refresh_item(const std::string& encoded_query) {
    auto [status, body] = get("/api/price-refresh?cacheOnly=1&items=" + encoded_query);
    EXPECT_EQ(status, 200);
    return body.is_object() && body["items"].is_array() && !body["items"].empty() ? body["items"][0]
                                                                                  : Json();
  }

  standin::Service service;
};

// contains() comes first because operator[] on a const object must not be given a missing key.
bool all_strings(const Json& j, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (!j.contains(k) || !j[k].is_string()) return false;
  }
  return true;
}

// The ten sample products the home page offers as chips must all compare and refresh, and the
// refresh must report the cheapest product offer of the comparison.
TEST_F(Service, EverySampleProductComparesAndRefreshes) {
  const char* samples[] = {"airpods pro 2",     "sony wh-1000xm5", "nintendo switch oled",
                           "kindle paperwhite", "dyson v15",       "ps5 slim",
                           "ipad air",          "meta quest 3",    "macbook air m4",
                           "gopro hero 13"};
  // Collects all the queries, joined by an encoded '|', for the single request after the loop.
  std::string list;
  // Both flags gather over all samples: one accessory title and one offer without a price anywhere
  // are enough, so a single product may lack either.
  bool saw_accessory_title = false, saw_offer_without_price = false;
  for (const std::string q : samples) {
    std::string encoded = q;
    // Only spaces are encoded, which is enough for these names: "ps5 slim" becomes "ps5%20slim".
    // The loop ends because the inserted text holds no space.
    for (std::size_t at; (at = encoded.find(' ')) != std::string::npos;)
      encoded.replace(at, 1, "%20");
    list += (list.empty() ? "" : "%7C") + encoded;

    auto [status, answer] = get("/api/compare?q=" + encoded);
    ASSERT_EQ(status, 200) << q;
    EXPECT_EQ(answer["query"], q);
    ASSERT_TRUE(answer["items"].is_array() && answer["items"].size() >= 3) << q;
    EXPECT_TRUE(answer["stores"].is_number_integer()) << q;
    ASSERT_TRUE(answer["priceRange"]["min"].is_number() && answer["priceRange"]["max"].is_number());
    EXPECT_TRUE(answer["source"].is_string());
    for (const Json& offer : answer["items"]) {
      EXPECT_TRUE(all_strings(offer, {"title", "store", "link", "thumbnail"})) << offer.dump();
      EXPECT_TRUE(offer["link"].get<std::string>().starts_with("https://")) << offer.dump();
      if (!offer["price"].is_number()) saw_offer_without_price = true;
      const std::string title = offer["title"];
      for (const char* word : {"Case", "Cover", "Renewed", "Strap", "Cable", "Tips", "Dock"}) {
        if (title.find(word) != std::string::npos) saw_accessory_title = true;
      }
    }

    const Json item = refresh_item(encoded);
    EXPECT_EQ(item["query"], q);
    EXPECT_EQ(item["found"], true) << q;
    EXPECT_EQ(item["price"], answer["priceRange"]["min"]) << q;
    EXPECT_TRUE(all_strings(item, {"store", "link", "title", "thumbnail", "source"})) << q;
    EXPECT_FALSE(item.contains("demoDrop"));
  }
  EXPECT_TRUE(saw_accessory_title);
  EXPECT_TRUE(saw_offer_without_price);

  // One request for the whole list, answered in order.
  auto [status, all] = get("/api/price-refresh?cacheOnly=1&items=" + list);
  ASSERT_EQ(status, 200);
  ASSERT_EQ(all["items"].size(), std::size(samples));
  EXPECT_EQ(all["items"][9]["query"], "gopro hero 13");
}

// Each request the program and its page send, with the fields they read of the answer.
TEST_F(Service, EachRequestAnswersWhatItsCallerReads) {
  // One row of the table: send makes the request, and check looks at the body once the status has
  // been compared and the body is known to be an object.
  struct Case {
    std::string name;
    std::function<std::pair<int, Json>()> send;
    int status;
    std::function<void(const Json&)> check;
  };
  // The rows share one service, so their order counts. The sync row makes kTokenA known before the
  // merge row, where kTokenB is still unseen and causes the 409. The log checks after the loop
  // also rely on positions 0 and 6.
  const Case cases[] = {
      {"compare, queried in other letter case and spacing",
       [&] { return get("/api/compare?q=%20%20PS5%20%20Slim%20"); }, 200,
       [](const Json& a) {
         // Letter case is folded, outer spaces are dropped and inner runs shrink to one: "  PS5
         // Slim " becomes "ps5 slim".
         EXPECT_EQ(a["query"], "ps5 slim");
         EXPECT_FALSE(a["items"].empty());
       }},
      {"compare, unknown product", [&] { return get("/api/compare?q=no%20such%20gadget"); }, 200,
       [](const Json& a) {
         EXPECT_EQ(a["items"], Json::array());
         EXPECT_FALSE(a.contains("priceRange"));
       }},
      {"refresh echoes each query as asked, unknown ones not found",
       [&] { return get("/api/price-refresh?cacheOnly=1&items=iPad%20Air%7Cno%20such%20gadget"); },
       200,
       [](const Json& a) {
         ASSERT_EQ(a["items"].size(), 2u);
         EXPECT_EQ(a["items"][0]["query"], "iPad Air");
         EXPECT_EQ(a["items"][0]["found"], true);
         // The whole object is compared, so an item that was not found carries these two fields
         // and nothing else, not even a null price.
         EXPECT_EQ(a["items"][1], (Json{{"query", "no such gadget"}, {"found", false}}));
       }},
      {"suggestions", [&] { return get("/suggest?format=site&q=airp"); }, 200,
       [](const Json& a) {
         ASSERT_FALSE(a["site"].empty());
         const Json& s = a["site"][0];
         EXPECT_TRUE(all_strings(s, {"name", "detail", "thumb", "target", "kind"}));
         EXPECT_EQ(s["target"], "/compare?q=airpods%20pro%202");
         EXPECT_TRUE(all_strings(a["brand"], {"name", "annotation"}));
         EXPECT_TRUE(a["web"].is_array() && a["web"][0].is_string());
         EXPECT_EQ(a["query"], "airp");
       }},
      {"web results", [&] { return get("/api/websearch?q=sony%20wh-1000xm5%20review"); }, 200,
       [](const Json& a) {
         ASSERT_EQ(a["sponsored"].size(), 1u);
         ASSERT_FALSE(a["results"].empty());
         for (const Json& e : a["sponsored"])
           EXPECT_TRUE(all_strings(e, {"title", "snippet", "link", "source"}));
         for (const Json& e : a["results"])
           EXPECT_TRUE(all_strings(e, {"title", "snippet", "link", "source"}));
         EXPECT_TRUE(a["results"][0]["thumbnail"].is_string());
         EXPECT_TRUE(a["related"].is_array() && a["related"][0].is_string());
       }},
      {"extension info", [&] { return get("/api/ext-info"); }, 200,
       [&](const Json& a) {
         EXPECT_EQ(a["page"], service.base_url() + "/extension");
         EXPECT_TRUE(a["tryWord"].is_string());
       }},
      {"sync of a new token",
       [&] {
         return post("/api/link/sync",
                     {{"t", kTokenA}, {"items", Json::array({1, 2})}, {"version", "1.0.0"}});
       },
       200,
       [](const Json& a) {
         // The 2 is the number of list entries sent. The browser field is false because nothing
         // has opened the pairing page for this token yet.
         EXPECT_EQ(a, (Json{{"browser", false}, {"items", 2}, {"recent", Json::array()}}));
       }},
      {"sync with a malformed token",
       [&] {
         return post("/api/link/sync", {{"t", "ABC"}});
       },
       400, [](const Json& a) { EXPECT_TRUE(a["error"].is_string()); }},
      {"merge with a token the service never saw",
       [&] {
         return post("/api/link/merge", {{"t", kTokenA}, {"add", kTokenB}});
       },
       409, [](const Json&) {}},
      {"unlink",
       [&] {
         return post("/api/link/unlink", {{"t", kTokenB}});
       },
       200, [](const Json&) {}},
      {"unknown path", [&] { return get("/api/nothing-here?x=1"); }, 404,
       [](const Json& a) { EXPECT_EQ(a["error"], "no such path: /api/nothing-here"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [status, body] = c.send();
    EXPECT_EQ(status, c.status);
    // Fatal, because the checks index the body by key, which needs an object. It also holds the
    // rows with an empty check to a JSON object as their answer.
    ASSERT_TRUE(body.is_object());
    c.check(body);
  }
  // The log holds the requests as sent, for tests that check what the program asked.
  const auto log = service.requests();
  // Each row must have sent exactly one request. Targets are logged still percent-encoded, as row
  // 0 shows, and row 6 is the first sync.
  ASSERT_EQ(log.size(), std::size(cases));
  EXPECT_EQ(log[0].target, "/api/compare?q=%20%20PS5%20%20Slim%20");
  EXPECT_EQ(log[6].method, "POST");
}

// A refresh of a long watch list has a request line far beyond httplib's 8 KiB limit.
TEST_F(Service, RefreshOfAThousandQueriesIsAnswered) {
  std::string list;
  // A query takes 16 characters and a separator 3, so the list is 1000 * 16 + 999 * 3 = 18,997
  // characters long. The first query gets no separator, which would otherwise add an empty item.
  for (int i = 0; i < 1000; ++i) list += (i ? "%7C" : "") + std::string("meta%20quest%203");
  ASSERT_GT(list.size(), 16000u);
  const std::string target = "/api/price-refresh?cacheOnly=1&items=" + list;
  auto [status, body] = get(target);
  ASSERT_EQ(status, 200);
  ASSERT_EQ(body["items"].size(), 1000u);
  EXPECT_EQ(body["items"][999]["found"], true);
  // Comparing the logged target with the one sent shows that no part of the long line was cut off.
  EXPECT_EQ(service.requests().back().target, target);
}

TEST_F(Service, PriceAndDemoDropKnobs) {
  // The starting price is read from the service, so the checks below do not depend on the value in
  // the sample data.
  const double before = refresh_item("kindle%20paperwhite")["price"];

  auto [status, change] =
      post("/__standin/price", {{"query", "Kindle Paperwhite"}, {"dropPercent", 10}});
  ASSERT_EQ(status, 200);
  EXPECT_EQ(change["query"], "kindle paperwhite");
  EXPECT_EQ(change["oldPrice"], before);
  const double after = change["price"];
  // Ten percent off, rounded to whole cents: before * 0.9 * 100 is before * 90. A price of 149.99
  // would give round(13499.1) / 100 = 134.99.
  EXPECT_DOUBLE_EQ(after, std::round(before * 90) / 100);

  // The next refresh reports the drop, and the comparison agrees with it.
  EXPECT_EQ(refresh_item("kindle%20paperwhite")["price"], after);
  auto [s2, answer] = get("/api/compare?q=kindle%20paperwhite");
  EXPECT_EQ(answer["priceRange"]["min"], after);
  // The start value is far above the prices here, so a list without a single numeric price fails
  // the check. At most, rather than equal, lets the list hold cheaper entries that priceRange does
  // not count.
  double cheapest = 1e9;
  for (const Json& o : answer["items"]) {
    if (o["price"].is_number()) cheapest = std::min(cheapest, o["price"].get<double>());
  }
  EXPECT_LE(cheapest, after);

  // An absolute price replaces the earlier drop instead of building on it.
  EXPECT_EQ(post("/__standin/price", {{"query", "kindle paperwhite"}, {"price", 99.5}}).first, 200);
  EXPECT_EQ(refresh_item("kindle%20paperwhite")["price"], 99.5);
  EXPECT_EQ(post("/__standin/price", {{"query", "no such gadget"}, {"price", 1}}).first, 404);

  // A demoDrop made from the current price, then one given verbatim (wrong types included).
  ASSERT_EQ(post("/__standin/demo-drop", {{"query", "kindle paperwhite"}}).first, 200);
  Json drop = refresh_item("kindle%20paperwhite")["demoDrop"];
  EXPECT_EQ(drop["newPrice"], 99.5);
  EXPECT_GT(drop["oldPrice"].get<double>(), 99.5);
  EXPECT_TRUE(all_strings(drop, {"store", "title"}));

  const Json custom = {{"oldPrice", "a string"}, {"newPrice", 80}};
  ASSERT_EQ(
      post("/__standin/demo-drop", {{"query", "kindle paperwhite"}, {"demoDrop", custom}}).first,
      200);
  EXPECT_EQ(refresh_item("kindle%20paperwhite")["demoDrop"], custom);

  // Reset undoes both knobs: the price goes back to the one read at the start, not to 99.5, and
  // the demoDrop field disappears.
  ASSERT_EQ(post("/__standin/reset", Json::object()).first, 200);
  const Json item = refresh_item("kindle%20paperwhite");
  EXPECT_EQ(item["price"], before);
  EXPECT_FALSE(item.contains("demoDrop"));
}

TEST_F(Service, ForcedAnswers) {
  struct Case {
    // The JSON posted to /__standin/respond. Its path has no query string, although the targets it
    // applies to do.
    Json rule;
    std::string target;
    int status;  // -1: the client could not read the answer
    std::function<void(const httplib::Result&)> check;
  };
  const auto is_json = [](const httplib::Result& r) {
    return !Json::parse(r->body, nullptr, false).is_discarded();
  };
  // The check of the truncated row may look only at error(), since its result holds no response to
  // dereference. The row with its own body compares exact text, so it also fixes the compact
  // spelling without spaces.
  const Case cases[] = {
      {{{"path", "/api/compare"}, {"status", 500}},
       "/api/compare?q=ps5%20slim",
       500,
       [](const httplib::Result& r) {
         EXPECT_EQ(Json::parse(r->body)["error"], "forced status 500");
       }},
      {{{"path", "/api/price-refresh"}, {"mode", "invalid-json"}},
       "/api/price-refresh?items=ps5%20slim",
       200,
       [&](const httplib::Result& r) { EXPECT_FALSE(is_json(r)); }},
      {{{"path", "/api/price-refresh"}, {"status", 200}, {"body", {{"items", "not a list"}}}},
       "/api/price-refresh?items=ps5%20slim",
       200,
       [](const httplib::Result& r) { EXPECT_EQ(r->body, R"({"items":"not a list"})"); }},
      {{{"path", "/api/compare"}, {"mode", "truncated"}},
       "/api/compare?q=ps5%20slim",
       -1,
       [](const httplib::Result& r) { EXPECT_EQ(r.error(), httplib::Error::Read); }},
      {{{"path", "/nowhere"}, {"status", 204}, {"body", nullptr}},
       "/nowhere",
       204,
       [](const httplib::Result&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule.dump());
    // The ordinary answer is fetched first as a yardstick. After the forced one, status and body
    // must equal it exactly, so this works only for targets whose answer does not vary between
    // calls.
    auto normal = client().Get(c.target);
    ASSERT_TRUE(normal);
    // The row is const, so the limit is added to a copy.
    Json rule = c.rule;
    rule["times"] = 1;
    ASSERT_EQ(post("/__standin/respond", rule).first, 200);
    auto res = client().Get(c.target);
    EXPECT_EQ(res ? res->status : -1, c.status);
    c.check(res);
    // The rule was for one request only.
    auto again = client().Get(c.target);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, normal->status);
    EXPECT_EQ(again->body, normal->body);
  }

  // Statuses the pairing handles, forced through the C++ side; a slow answer is still whole.
  service.force({.path = "/api/link/sync", .status = 410});
  service.force({.path = "/api/link/merge", .status = 409});
  service.force({.path = "/api/ext-info", .delay = 300ms});
  EXPECT_EQ(post("/api/link/sync", {{"t", kTokenA}}).first, 410);
  EXPECT_EQ(post("/api/link/sync", {{"t", kTokenA}}).first, 410);
  EXPECT_EQ(post("/api/link/merge", {{"t", kTokenA}, {"add", kTokenB}}).first, 409);
  // A steady clock cannot be set back during the wait. Only the lower bound is checked, since a
  // busy machine may take longer.
  const auto start = std::chrono::steady_clock::now();
  auto [status, info] = get("/api/ext-info");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(info["page"].is_string());
  service.clear_forced();
  // The 410s above were forced answers and did not end the token, so it syncs normally once the
  // rules are gone.
  EXPECT_EQ(post("/api/link/sync", {{"t", kTokenA}}).first, 200);
}

// Each step builds on the one before. An ended token is not the same as an unseen one: the first
// sync of a new token gives 200, while a sync after a merge or unlink gives 410.
TEST_F(Service, PairingLifeCycle) {
  const Json sync_a = {
      {"t", kTokenA}, {"items", Json::array({{{"title", "Ps5 Slim"}}})}, {"version", "1.0.0"}};
  EXPECT_EQ(post("/api/link/sync", sync_a).second["browser"], false);

  // Opening the pairing page is where the extension learns the token.
  auto page = client().Get("/link?t=" + kTokenA + "&src=app");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(post("/api/link/sync", sync_a).second["browser"], "chrome");

  const Json recent =
      Json::array({{{"path", "/compare?q=ps5%20slim"}, {"title", "PS5 Slim"}, {"at", 1}}});
  // Takes the browser's part by placing its visits in the link; the next sync hands them to the
  // program.
  ASSERT_EQ(post("/__standin/link", {{"t", kTokenA}, {"recent", recent}}).first, 200);
  auto [s1, synced] = post("/api/link/sync", sync_a);
  EXPECT_EQ(synced["recent"], recent);
  // The stored list is read from the service object because a sync answer gives only the number of
  // items.
  EXPECT_EQ(service.state()["links"][kTokenA]["items"], sync_a["items"]);

  // Two known tokens merge; the one merged away has ended.
  EXPECT_EQ(post("/api/link/sync", {{"t", kTokenB}}).first, 200);
  EXPECT_EQ(post("/api/link/merge", {{"t", kTokenA}, {"add", kTokenB}}).first, 200);
  EXPECT_EQ(post("/api/link/sync", {{"t", kTokenB}}).first, 410);
  // A merge refuses an ended token with 409, the same status as for one it never saw.
  EXPECT_EQ(post("/api/link/merge", {{"t", kTokenA}, {"add", kTokenB}}).first, 409);

  EXPECT_EQ(post("/api/link/unlink", {{"t", kTokenA}}).first, 200);
  EXPECT_EQ(post("/api/link/sync", sync_a).first, 410);
  EXPECT_EQ(client().Get("/link?t=" + kTokenA)->status, 410);
}

TEST_F(Service, CrossOriginHeaders) {
  const std::string origin = "zelmor://localhost";
  struct Case {
    std::string method, path;
    httplib::Headers headers;
    int status;
    std::string allow_origin;  // expected Access-Control-Allow-Origin, empty = none
  };
  // Besides the preflight and a plain GET, the rows cover a 404, which a page can read only if it
  // carries the header too, a request without an Origin, and a control path that grants nothing
  // even when an Origin is sent.
  const Case cases[] = {
      {"OPTIONS",
       "/api/link/sync",
       {{"Origin", origin},
        {"Access-Control-Request-Method", "POST"},
        {"Access-Control-Request-Headers", "content-type"}},
       204,
       origin},
      {"GET", "/api/ext-info", {{"Origin", origin}}, 200, origin},
      {"GET", "/api/nothing", {{"Origin", "http://127.0.0.1:5173"}}, 404, "http://127.0.0.1:5173"},
      {"GET", "/api/ext-info", {}, 200, ""},
      {"GET", "/__standin/state", {{"Origin", origin}}, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // The request is built by hand because the preflight needs the OPTIONS method together with
    // chosen headers.
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.headers = c.headers;
    auto res = client().send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // An absent header reads as an empty string, so this one comparison covers the rows that
    // expect none.
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), c.allow_origin);
    if (c.allow_origin.empty()) continue;
    // The allowed origin follows the request, so a cache has to be told that the answer depends on
    // it.
    EXPECT_EQ(res->get_header_value("Vary"), "Origin");
    if (c.method == "OPTIONS") {
      EXPECT_NE(res->get_header_value("Access-Control-Allow-Methods").find("POST"),
                std::string::npos);
      EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), "Content-Type");
    }
  }
}

// The program: loopback only, one line on standard output, serves until SIGTERM.
TEST(Program, ListensOnLoopbackUntilTerminated) {
  // Starts the program with its standard output on a pipe. The caller gets the process id and must
  // close out_fd and wait for the process.
  const auto run = [](std::vector<std::string> args, int& out_fd) {
    args.insert(args.begin(), STANDIN_EXE);
    // These pointers lead into the strings of args, so args must not change between here and the
    // spawn. The list ends with a null pointer, as posix_spawn requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, STANDIN_EXE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its copy of the write end; otherwise a read would not see the end of the
    // stream when the child exits without printing a line.
    close(pipe_fds[1]);
    out_fd = pipe_fds[0];
    return pid;
  };
  // Waits for the process and so also reaps it. Death by a signal gives -1, which keeps it apart
  // from a normal exit.
  const auto exit_code = [](pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  int fd = -1;
  // An address beyond loopback must be refused with exit code 2 instead of being served.
  EXPECT_EQ(exit_code(run({"--host", "0.0.0.0"}, fd)), 2);
  close(fd);

  // Port 0 lets the system choose a free port, so the number is known only from the line the
  // program prints.
  const pid_t pid = run({"--port", "0"}, fd);
  // Reading one byte at a time stops right at the newline, or at the end of the stream if the
  // program exits early.
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  close(fd);
  const std::string prefix = "stand-in service listening on http://127.0.0.1:";
  ASSERT_TRUE(line.starts_with(prefix)) << line;
  auto client = client_of(std::stoi(line.substr(prefix.size())));
  auto res = client.Get("/api/compare?q=dyson%20v15");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  kill(pid, SIGTERM);
  // Exit code 0 shows that the program caught SIGTERM and ended by itself; being killed by the
  // signal would give -1.
  EXPECT_EQ(exit_code(pid), 0);
}

}  // namespace
