/*
 * Checks the path from a page's call, a command name with JSON arguments, through invoke_handler
 * to the command and back as a pair of success flag and value. The tests cover the table of names,
 * the decoding of arguments with its exact error texts, commands that run at the same time, and
 * calls made when no Core exists. Most go through DispatchTest::call, which waits for the answer;
 * the concurrency test holds the futures itself, because waiting on the first would keep the
 * second from being sent.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/dispatch.hpp"
#include "app/store.hpp"
#include "tests/support/core_fixture.hpp"
#include "tools/standin/service.hpp"

namespace zc = zelmor_core;
namespace store = quorvantis_lib::store;
using quorvantis_lib::Json;
using namespace std::chrono_literals;

namespace {

// Used both by the fixture and by the test without a Core, so the two go through the same
// dispatcher.
shell::Builder with_dispatcher() {
  shell::Builder b;
  b.command_handler = quorvantis_lib::invoke_handler;
  return b;
}

struct DispatchTest : testing::Test {
  // Must outlive fx, and does so by being declared first, since members are destroyed in reverse
  // order.
  standin::Service service;
  std::unique_ptr<zc::testing::CoreFixture> fx;
  void SetUp() override {
    ASSERT_TRUE(service.start());
    fx = std::make_unique<zc::testing::CoreFixture>(service.base_url(), store::kSchema, 30s,
                                                    with_dispatcher());
  }
  // (ok, value or error) of a call from the main window's page.
  std::pair<bool, Json> call(const std::string& cmd, Json args) {
    // The wait is bounded because get() alone would hang the whole run if an answer never came. A
    // missing answer looks like a refused call with the text "timed out", so a test that expects a
    // failure should check the text as well as the flag.
    auto fut = fx->app->page_call("main", cmd, std::move(args));
    if (fut.wait_for(60s) != std::future_status::ready) return {false, "timed out"};
    return fut.get();
  }
};

TEST_F(DispatchTest, TheTableHoldsTheTwentyFourCommands) {
  // The order is compared too. The names run from shortest to longest, from js_log with 6
  // characters to set_clipboard_enabled with 21, so a new command has to be entered here at the
  // same place as in the table.
  std::vector<std::string_view> expected = {"js_log",
                                            "api_get",
                                            "run_job",
                                            "compare",
                                            "test_toast",
                                            "keep_awake",
                                            "window_show",
                                            "window_hide",
                                            "startup_get",
                                            "startup_set",
                                            "tracked_add",
                                            "product_info",
                                            "settings_all",
                                            "settings_set",
                                            "browser_open",
                                            "tracked_list",
                                            "price_history",
                                            "simulate_drop",
                                            "frontend_ready",
                                            "browser_status",
                                            "tracked_remove",
                                            "clipboard_enabled",
                                            "tracked_set_target",
                                            "set_clipboard_enabled"};
  EXPECT_EQ(quorvantis_lib::command_names(), expected);
  // Names match exactly: a different case or a trailing space is enough to miss. The name is
  // repeated as it was sent, so the empty one gives two spaces in a row in the message.
  for (const char* name : {"Tracked_List", "tracked_list ", "", "nope", "shell_open"}) {
    auto [ok, value] = call(name, Json::object());
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, Json(std::string("Command ") + name + " not found"));
  }
}

TEST_F(DispatchTest, ParameterKinds) {
  struct Case {
    const char* cmd;
    const char* args;  // JSON
    bool ok;
    // Compared in full when ok is false. For a success the value is not compared, only printed if
    // the flag is wrong.
    const char* error;  // expected text, or "" for any success
  };
  // Types are not converted: 3.0 is no integer, "12" no number and 0 no boolean. A number of the
  // right kind but out of range is an "invalid value" instead: 18446744073709551615 is 2^64 - 1,
  // too large for i64, and -1 is below u64. Null arguments count as an object without keys, a null
  // or absent optional as not given, and unknown keys such as "extra" are ignored. In the
  // tracked_add row both title and price are wrong, and title is reported because it is read
  // first.
  const Case cases[] = {
      // integer
      {"price_history", R"({"id":3})", true, ""},
      {"price_history", R"({"id":-3})", true, ""},
      {"price_history", R"({"id":3.0})", false,
       "invalid args `id` for command `price_history`: invalid type: floating point `3`, expected "
       "i64"},
      {"price_history", R"({"id":"3"})", false,
       "invalid args `id` for command `price_history`: invalid type: string \"3\", expected i64"},
      {"price_history", R"({"id":18446744073709551615})", false,
       "invalid args `id` for command `price_history`: invalid value: integer "
       "`18446744073709551615`, expected i64"},
      {"price_history", R"({})", false,
       "invalid args `id` for command `price_history`: command price_history missing required "
       "key id"},
      {"price_history", R"(null)", false,
       "invalid args `id` for command `price_history`: command price_history missing required "
       "key id"},
      // optional number
      {"tracked_set_target", R"({"id":1,"target":12.5})", true, ""},
      {"tracked_set_target", R"({"id":1,"target":null})", true, ""},
      {"tracked_set_target", R"({"id":1})", true, ""},
      {"tracked_set_target", R"({"id":1,"target":"12"})", false,
       "invalid args `target` for command `tracked_set_target`: invalid type: string \"12\", "
       "expected f64"},
      // boolean
      {"set_clipboard_enabled", R"({"enabled":false})", true, ""},
      {"set_clipboard_enabled", R"({"enabled":0})", false,
       "invalid args `enabled` for command `set_clipboard_enabled`: invalid type: integer `0`, "
       "expected a boolean"},
      // string
      {"settings_set", R"({"key":"k","value":"v","extra":[1,2]})", true, ""},
      {"settings_set", R"({"key":"k","value":1})", false,
       "invalid args `value` for command `settings_set`: invalid type: integer `1`, expected a "
       "string"},
      {"settings_set", R"({"value":"v"})", false,
       "invalid args `key` for command `settings_set`: command settings_set missing required key "
       "key"},
      // optional unsigned integer
      {"api_get", R"({"path":"https://elsewhere.example/","maxAgeSec":-1})", false,
       "invalid args `maxAgeSec` for command `api_get`: invalid value: integer `-1`, expected u64"},
      {"api_get", R"({"path":"https://elsewhere.example/","maxAgeSec":1.5})", false,
       "invalid args `maxAgeSec` for command `api_get`: invalid type: floating point `1.5`, "
       "expected u64"},
      // browser
      {"browser_open", R"({"browser":"firefox","url":""})", false,
       "invalid args `browser` for command `browser_open`: unknown variant `firefox`, expected "
       "`chrome` or `edge`"},
      {"browser_open", R"({"browser":"chrome"})", false,
       "invalid args `url` for command `browser_open`: command browser_open missing required key "
       "url"},
      // optional strings, reading order: the first bad key is the one reported
      {"tracked_add", R"({"query":"x","title":5,"price":"no"})", false,
       "invalid args `title` for command `tracked_add`: invalid type: integer `5`, expected a "
       "string"},
      {"js_log", R"({"level":"info","msg":"hello"})", true, ""},
  };
  for (const auto& c : cases) {
    // All rows share one Core, so what a successful row stores, such as the setting "k", is still
    // there for the rows after it.
    auto [ok, value] = call(c.cmd, Json::parse(c.args));
    EXPECT_EQ(ok, c.ok) << c.cmd << " " << c.args << " -> " << value.dump();
    // An error reaches the page as a plain JSON string, not as an object with fields.
    if (!c.ok) EXPECT_EQ(value, Json(c.error)) << c.cmd << " " << c.args;
  }
}

TEST_F(DispatchTest, ABodyDoesNotRunAfterAnArgumentError) {
  // The query is valid and only link has the wrong type. If the body started before every argument
  // was decoded, "ps5 slim" would already be on the watch list.
  auto [ok, value] = call("tracked_add", Json::parse(R"({"query":"ps5 slim","link":false})"));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(store::list_tracked(fx->core->db).empty());
  EXPECT_TRUE(fx->app->events_named("tracked-changed").empty());
  // The same call without the bad key succeeds, which shows that link alone caused the refusal.
  // std::tie can assign here because ok and value name the parts of a pair that is not const.
  std::tie(ok, value) = call("tracked_add", Json::parse(R"({"query":"ps5 slim"})"));
  EXPECT_TRUE(ok) << value.dump();
  EXPECT_TRUE(value.is_number_integer());
  EXPECT_EQ(store::list_tracked(fx->core->db).size(), 1u);
}

TEST_F(DispatchTest, AnswersOfTheSynchronousRows) {
  // With nothing stored yet, the lists answer an empty array and an empty object rather than null,
  // and the clipboard setting reads as false.
  EXPECT_EQ(call("tracked_list", Json::object()).second, Json::array());
  EXPECT_EQ(call("settings_all", Json::object()).second, Json::object());
  EXPECT_EQ(call("clipboard_enabled", Json::object()).second, Json(false));
  EXPECT_TRUE(call("frontend_ready", Json::object()).second.is_null());
  auto info = call("product_info", Json::object());
  EXPECT_TRUE(info.first);
  EXPECT_EQ(info.second["id"], "quorvantis");
  EXPECT_TRUE(call("window_show", Json{{"label", "quick"}}).first);
  EXPECT_TRUE(fx->app->headless_window("quick")->is_visible().value());
  // A label that belongs to no window is not an error: the answer is null, the same as for a
  // command with nothing to return.
  EXPECT_TRUE(call("window_hide", Json{{"label", "nope"}}).second.is_null());
}

TEST_F(DispatchTest, TaskRowsRunConcurrently) {
  // Two compares at once: the service holds each answer a while. Both requests reach it
  // before either answer is back; one after the other, the second would be asked only once
  // the first had been answered.
  service.force({.path = "/api/compare", .delay = 5s});
  // page_call returns at once with a future, so the second request can be sent while the first is
  // still held. The two calls come from different windows and ask for different products, so
  // neither can be served from the other's cached answer.
  auto a = fx->app->page_call("main", "compare", Json{{"q", "ipad air"}});
  auto b = fx->app->page_call("quick", "compare", Json{{"q", "ps5 slim"}});
  // Counts only comparison requests, so that any other request to the service cannot end the wait
  // too early.
  auto compares_asked = [&] {
    std::size_t n = 0;
    for (const auto& r : service.requests()) n += r.target.starts_with("/api/compare?") ? 1 : 0;
    return n;
  };
  // A limit for the polling loop: if the commands were run one after the other, or a request never
  // came, the test reports it instead of hanging.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (compares_asked() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(compares_asked(), 2u) << "waited 60 s for both compare requests";
  // A wait of zero only looks at the state. As each answer is held for 5 s and the loop polls
  // every 10 ms, the first is still open when the second request is seen. Run in sequence, the
  // first would have to be ready by now.
  EXPECT_NE(a.wait_for(0s), std::future_status::ready)
      << "the first was answered before the second was asked";
  // Fatal on purpose, because get() on a future that is not ready would block without limit.
  ASSERT_EQ(a.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(60s), std::future_status::ready);
  auto ra = a.get(), rb = b.get();
  EXPECT_TRUE(ra.first) << ra.second.dump();
  EXPECT_TRUE(rb.first) << rb.second.dump();
  EXPECT_EQ(ra.second["tracked"], false);
  // An unknown job id passes the argument check, being a proper string, and is refused by the
  // command itself. The id is repeated between curly quotes.
  auto job = call("run_job", Json{{"id", "nope"}});
  EXPECT_FALSE(job.first);
  EXPECT_EQ(job.second, Json("Unknown job \u201cnope\u201d"));
}

// Where the setup step never made the Core (it failed first), the pages' calls of the rows that
// run as tasks are still answered: with what is missing, in the words of the call with a Core.
TEST(DispatchWithoutCore, TaskRowsAnswerThatNothingIsThere) {
  // The app is built straight from the builder, without CoreFixture, so no Core is ever put into
  // its managed state.
  auto app = shell::headless::App::make(zc::testing::test_config(), with_dispatcher());
  struct Case {
    const char* cmd;
    const char* args;  // JSON
    const char* error;
  };
  // The path and id given are valid, so the refusals come from the absent Core and not from the
  // arguments. The first two commands name the missing state, while simulate_drop answers "not
  // tracked", as nothing can be watched without a database.
  const Case cases[] = {
      {"api_get", R"({"path":"/suggest?q=ipad"})",
       "state not managed for field `core` on command `api_get`. You must call `.manage()` "
       "before using this command"},
      {"browser_status", "{}",
       "state not managed for field `core` on command `browser_status`. You must call "
       "`.manage()` before using this command"},
      {"simulate_drop", R"({"id":1})", "not tracked"},
  };
  for (const auto& c : cases) {
    auto fut = app->page_call("main", c.cmd, Json::parse(c.args));
    // Stops the test at the first command that gives no answer, since the get() below would
    // otherwise wait for ever.
    ASSERT_EQ(fut.wait_for(60s), std::future_status::ready)
        << "waited 60 s for the answer to " << c.cmd << ": none came";
    auto [ok, value] = fut.get();
    EXPECT_FALSE(ok) << c.cmd;
    EXPECT_EQ(value, Json(c.error)) << c.cmd;
  }
}

TEST_F(DispatchTest, HostileArgumentsAnswerAndNeverCrash) {
  // 1,048,576 characters, used for one text argument after another.
  const std::string huge(1 << 20, 'x');
  // FF and FE never occur in UTF-8, and C3 opens a two-byte character that "(" cannot complete.
  const std::string not_utf8 = "\xFF\xFE\xC3(";
  for (const auto& name : quorvantis_lib::command_names()) {
    // The names come from the table itself, so a newly added command is put through this loop
    // unless it is listed here.
    if (name == "keep_awake" || name == "browser_open" || name == "test_toast") continue;
    // The first four arguments lack every key or are no object at all. The two large objects hold
    // the keys of many commands at once, which works because a command ignores keys it does not
    // know. In the first of them id is a text and fails to decode where a number is wanted; in the
    // second it is a valid 1, so commands that take an id get past that argument.
    for (const Json& args : {Json::object(), Json(nullptr), Json::array({1, 2}), Json("text"),
                             Json{{"id", huge},
                                  {"q", huge},
                                  {"query", huge},
                                  {"path", huge},
                                  {"key", huge},
                                  {"value", huge},
                                  {"label", huge},
                                  {"msg", huge},
                                  {"level", huge}},
                             Json{{"id", 1},
                                  {"q", not_utf8},
                                  {"query", not_utf8},
                                  {"path", not_utf8},
                                  {"key", not_utf8},
                                  {"value", not_utf8},
                                  {"label", not_utf8},
                                  {"msg", not_utf8},
                                  {"level", not_utf8},
                                  {"enabled", true},
                                  {"title", not_utf8}}}) {
      auto [ok, value] = call(std::string(name), args);
      (void)ok;
      // Success and refusal are both accepted; what counts is that an answer comes within the 60 s
      // of call(). The replace handler below matters because dump() by default throws on text that
      // is not UTF-8, and an answer may repeat the bytes it was given.
      EXPECT_NE(value, Json("timed out")) << name;
      // Whatever came back can be written as text for the page.
      EXPECT_NO_THROW((void)value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
  }
}

}  // namespace
