// A stand-in for the maker's web service, for tests and the demo.
//
// It answers the service's requests on a loopback port from the compiled-in catalogue
// (fixtures.hpp), keeps the extension pairings in memory, and sends the cross-origin headers
// the real service sends to the page. Knobs, settable while it runs and from any thread, make
// runs deterministic: change or drop a price, stage a demonstration drop, force an answer
// (status, body, delay, held until released, invalid JSON, a body cut short) on a path. The same
// knobs are reachable over HTTP under "/__standin/" (POST with a JSON body), for tests that drive
// the real program.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

using Json = nlohmann::ordered_json;

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;  // 0 = any free port
};

enum class BodyMode {
  kAsIs,
  kInvalidJson,  // the body is replaced by text that does not parse
  kTruncated,    // Content-Length announces the whole body, half of it is sent, then the
                 // connection is closed
};

// How requests for one path are answered while the rule lasts.
struct Forced {
  std::string path;             // the request path without its query, compared exactly
  std::optional<int> status{};  // answer with this status
  std::optional<Json> body{};   // ... and this body; without one a status of 400 or more sends
                                // a short error object, any other keeps the normal answer
  BodyMode mode = BodyMode::kAsIs;
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool hold = false;                   // then wait for release_held() (or the service stopping)
  int times = -1;                      // how many requests it applies to; -1 = until cleared
};

struct PriceChange {
  double old_price = 0;
  double price = 0;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string user_agent;
  std::string origin;
  std::string body;
};

class Service {
 public:
  explicit Service(Options options = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds the port and answers on a background thread from then on. Once per service.
  std::expected<void, std::string> start();
  void stop();
  int port() const;
  std::string base_url() const;  // "http://HOST:PORT"

  // Prices of a catalogue product (named by any query that finds it): the price a refresh
  // reports and the cheapest offer of its comparison. The change lasts until reset.
  std::expected<PriceChange, std::string> set_price(std::string_view query, double price);
  std::expected<PriceChange, std::string> drop_price(std::string_view query, double percent);

  // The product's refresh item carries a demoDrop object: the one given, or, when it is null,
  // one made from the current price.
  std::expected<void, std::string> arm_demo_drop(std::string_view query, Json demo_drop = nullptr);
  std::expected<void, std::string> disarm_demo_drop(std::string_view query);

  void force(Forced rule);                        // replaces an earlier rule for the same path
  void clear_forced(std::string_view path = {});  // empty = every path
  // Lets every answer that a rule holds go; the number of them that were waiting.
  int release_held();

  // What the extension would have told the service about a pairing token.
  void set_link(std::string_view token, std::optional<std::string> browser,
                std::optional<Json> recent);

  // Back to the catalogue as compiled: no changes, rules, pairings or recorded requests.
  void reset();

  // Every request but the control requests, oldest first.
  std::vector<RecordedRequest> requests() const;
  // Prices, demonstration drops, forced rules and pairings, as the control API shows them.
  Json state() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace standin
