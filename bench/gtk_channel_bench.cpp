// The GTK framework's command channel against a bare WebKit script-message handler with reply,
// in the same web view and the same run: 2,000 sequential round trips from the page each, to a
// trivial command and back, timed in the page. Target: ours within 1.25× of the bare handler.
//
// Needs a display: tests/shell/with_display.sh build/bench/gtk_channel_bench
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>

#include "tests/shell/gtk_harness.hpp"

namespace {

constexpr int kCalls = 2000;
// Must be at least 1, since the median indexes into the collected rounds; an odd count gives a
// true middle value.
constexpr int kRounds = 5;
constexpr double kTarget = 1.25;

// Answers with a bare `true`, the same result the `ping` command resolves to, so both paths carry
// an equally small reply. The value has to be made in the context of the incoming message.
// Returning TRUE tells WebKit that the message was handled.
gboolean bare_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  JSCValue* answer = jsc_value_new_boolean(jsc_value_get_context(value), TRUE);
  webkit_script_message_reply_return_value(reply, answer);
  // Drops the reference that jsc_value_new_boolean gave us; the reply holds what it needs itself.
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main() {
  shell::Builder builder;
  // Claims only `ping` and resolves it at once, so the measured time is the channel's and not the
  // command's.
  builder.command_handler = [](const shell::AppHandle&, shell::Invocation& call) {
    if (call.command != "ping") return false;
    call.responder.resolve(true);
    return true;
  };
  builder.setup = [](const shell::AppHandle& app) -> shell::Result<> {
    auto* view = std::static_pointer_cast<shell::gtk::App>(app)->gtk_window("main")->web_view();
    auto* content = webkit_web_view_get_user_content_manager(view);
    // The name "bare" must match in three places: this registration, the signal's detail below,
    // and `messageHandlers.bare` in the page script.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(&bare_reply),
                     nullptr);
    return {};
  };

  std::vector<double> ours, bare;
  std::string failure;
  auto done =
      shell::testing::run_with_pages(std::move(builder),
                                     shell::testing::gtk_test_config("com.zelmor.bench.channel"),
                                     [&](const std::shared_ptr<shell::gtk::App>& app) {
                                       // The calls are awaited one by one, so a figure is the mean
                                       // latency in milliseconds, not throughput. Each round makes
                                       // 8,000 calls: 2,000 per path to warm up, then 2,000 per
                                       // path timed. The returned object's fields are evaluated in
                                       // order, so the two timings never overlap.
                                       const std::string body = R"js(
          const n = )js" + std::to_string(kCalls) + R"js(;
          const bare = window.webkit.messageHandlers.bare;
          const time = async (call) => {
            const start = performance.now();
            for (let i = 0; i < n; i++) await call(i);
            return (performance.now() - start) / n;
          };
          const viaBare = (i) => bare.postMessage({ cmd: 'ping', args: { i } });
          const viaOurs = (i) => testApi.invoke('ping', { i });
          await time(viaBare);  // warm both paths up
          await time(viaOurs);
          return { bare: await time(viaBare), ours: await time(viaOurs) };
        )js";
                                       for (int round = 0; round < kRounds; ++round) {
                                         auto r = app->run_script("main", body);
                                         // The first failed round ends the run; `failure` carries
                                         // the reason out to main, which then prints no figures.
                                         if (!r) {
                                           failure = r.error();
                                           return;
                                         }
                                         bare.push_back((*r)["bare"].get<double>());
                                         ours.push_back((*r)["ours"].get<double>());
                                       }
                                     });
  // This has to come before the medians, which would index an empty vector if no round had
  // finished.
  if (!done || !failure.empty()) {
    std::fprintf(stderr, "gtk_channel_bench: %s\n", done ? failure.c_str() : done.error().c_str());
    return 1;
  }
  // Takes its vector by value, so sorting leaves the caller's order alone. With 5 rounds it picks
  // index 2, the third smallest.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double b = median(bare), o = median(ours);
  std::printf("command round trip, %d sequential calls, median of %d rounds:\n", kCalls, kRounds);
  // The page reports milliseconds, so 0.05 becomes 50 µs here.
  std::printf("  bare WebKit handler with reply: %7.1f µs per call\n", b * 1000);
  std::printf("  our channel (bridge + dispatch): %7.1f µs per call\n", o * 1000);
  // For example, 0.060 ms against 0.050 ms gives 1.20×, which is met; 0.065 ms gives 1.30×, which
  // is not. A missed target is only printed: the exit code stays 0, and 1 is kept for a run that
  // failed.
  std::printf("  ratio: %.2f× (target: within %.2f×) — %s\n", o / b, kTarget,
              o / b <= kTarget ? "met" : "NOT met");
  return 0;
}
