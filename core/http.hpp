// The client of the maker's web service: one web base (every other URL is refused), the
// application's user agent, a total time-out per request, bounded answers, the online/offline
// flag (told to the observer its owner hands it: the client knows nothing of the pages), and
// the cached GET `fetch` that keeps good JSON answers in the database and falls back to them
// when the network fails.
//
// Every request runs on the client's own thread, which drives one libcurl multi handle: its
// connections, DNS answers and TLS sessions are shared by all requests there, and no other
// thread touches libcurl. A task awaiting an answer holds no thread meanwhile, so a service
// that hangs delays only the work that waits for it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/db.hpp"
#include "core/json.hpp"

namespace zelmor_core {

inline constexpr std::chrono::milliseconds kHttpTimeout{12'000};

// The largest answer the client reads. The service's largest real answer, a price check of a
// thousand-product watch list, is about 300 KiB; 8 MiB leaves room for twenty-five times that,
// while what one answer costs (the body, its decoded copy, the parsed tree, the stored row) stays
// at tens of megabytes. Reading stops as soon as an answer is known to be larger.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{8} << 20;
// The deepest nesting of arrays and objects an answer may have. The service's answers nest four
// levels; copying, comparing and writing a JSON value recurse once per level, so a bound here
// keeps every later use of an answer (including writing it for the page) within the stack.
inline constexpr std::size_t kMaxAnswerDepth = 128;
// The most members one object of an answer may have. The reader looks each key up among the
// ones before it (the object keeps their order), so an object's cost grows with the square of
// its size: one object of 40,000 members takes seconds, one the size of kMaxAnswerBytes would
// hold a worker thread for half an hour. The service's objects have a dozen members.
inline constexpr std::size_t kMaxAnswerMembers = 1000;

struct ApiResult {
  Json data;
  std::string source;  // "live", "cache" or "stale"
  std::int64_t fetched_at = 0;

  // {"data", "source", "fetchedAt"} in that order; `data` is moved, never copied.
  Json to_json() &&;
};

// What became of one GET.
struct HttpOutcome {
  enum class Kind {
    kAnswered,     // a status and the whole body (decoded as UTF-8, bad bytes as U+FFFD)
    kUnreachable,  // the service could not be reached: no such host, no connection, TLS, no
                   // answer within the time-out
    kRefused,      // the client would not make this request (a malformed address, a scheme it
                   // does not speak, a failure of its own): nothing says the service is down
    kBodyFailed,   // a reply came, but no whole HTTP answer: cut off, too slow, not HTTP
    kTooLarge,     // the answer is larger than kMaxAnswerBytes; reading stopped there
  };
  Kind kind = Kind::kUnreachable;
  bool timed_out = false;  // the client's time-out ended the request
  long status = 0;
  std::string body;
  std::string error;  // the HTTP client's own description of a failure, for the log
};

class Http {
 public:
  // `timeout` is the total time of a request, from sending to the last byte of the body.
  // `ca_file` names the certificates to trust instead of the system's: only tests set it, for
  // a loopback server of their own. Certificates are always verified.
  static std::expected<Http, std::string> make(std::string base, std::string_view version,
                                               std::chrono::milliseconds timeout = kHttpTimeout,
                                               std::string ca_file = {});
  Http(Http&&) noexcept;
  Http& operator=(Http&&) noexcept;
  ~Http();  // requests still out end as kRefused

  const std::string& base() const;
  const std::string& user_agent() const;
  // The full URL for a path under the base, or "URL not allowed: only {} is reachable".
  std::expected<std::string, std::string> resolve(std::string_view path) const;

  bool offline() const;
  // Stores the flag; when it changed, tells the observer (if one is set) on this thread.
  void set_offline(bool offline) const;
  // Who is told when the flag changes: called with the new value, once per change, on the
  // thread that changed it (a worker's or a task's), so it must be safe to call from any
  // thread and must not block. Set once by the owner, before requests are made; replaces
  // any earlier one.
  using OfflineObserver = std::function<void(bool offline)>;
  void on_offline_changed(OfflineObserver observer);

  // A plain GET of a URL (already resolved). `done` is called once, on the client's thread,
  // and must not block: it hands the outcome on.
  using Completion = std::move_only_function<void(HttpOutcome)>;
  void start_get(std::string url, Completion done) const;
  // The same GET for a task: it resumes on the task's executor, and no thread waits meanwhile.
  asio::awaitable<HttpOutcome> get_async(std::string url) const;
  // The same GET, waiting on the calling thread: for callers that are no task (tests, tools).
  HttpOutcome get(const std::string& url) const;

 private:
  struct State;
  explicit Http(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// `base` less its trailing slashes, then `path`; refuses nothing.
std::string join_url(std::string_view base, std::string_view path);

namespace http {

// The texts a failed fetch gives the page. An unreachable service's begin with "network
// error: ", which is how callers tell it from a bad answer.
inline constexpr std::string_view kUnreachableText =
    "network error: The price service can't be reached.";
inline constexpr std::string_view kNoAnswerInTimeText =
    "network error: The price service didn't answer in time.";
inline constexpr std::string_view kUnreadableText = "The price service's answer could not be read.";
inline constexpr std::string_view kCutOffText = "The price service's answer was cut off.";
inline constexpr std::string_view kSlowAnswerText =
    "The price service took too long to send its answer.";
inline constexpr std::string_view kTooLargeText = "The price service's answer is too large.";
inline constexpr std::string_view kNotMadeText =
    "The request to the price service could not be made.";

// The cached GET. A maximum age under one second never uses the stored copy without asking.
// Only an answer that passed `parse_json` is stored; a stored copy that no longer passes is
// removed and not used. The error is a plain sentence; the details go to the log.
// The client and the database must outlive the task.
asio::awaitable<std::expected<ApiResult, std::string>> fetch_async(
    const Http& http, const Db& db, std::string path, std::chrono::nanoseconds max_age);
// The same, waiting on the calling thread: for callers that are no task (tests, tools).
std::expected<ApiResult, std::string> fetch(const Http& http, const Db& db, std::string_view path,
                                            std::chrono::nanoseconds max_age);

// Reads an answer as the client accepts it: at most kMaxAnswerBytes, nested at most
// kMaxAnswerDepth deep, objects of at most kMaxAnswerMembers members, a number beyond a
// double's range read as null (that field is "not a number", the rest of the answer stands).
// The reader's own message on failure, for the log.
std::expected<Json, std::string> parse_json(std::string_view text);

}  // namespace http
}  // namespace zelmor_core
