// The client of the maker's web service: one libcurl connection cache for the process, one
// web base (every other URL is refused), the application's user agent, a total time-out per
// request, the online/offline flag with its "net-state" event, and the cached GET `fetch`
// that keeps good JSON answers in the database and falls back to them when the network fails.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/db.hpp"
#include "core/json.hpp"
#include "shell/app.hpp"

namespace zelmor_core {

inline constexpr std::chrono::milliseconds kHttpTimeout{12'000};

struct ApiResult {
  Json data;
  std::string source;  // "live", "cache" or "stale"
  std::int64_t fetched_at = 0;

  Json to_json() const;  // {"data", "source", "fetchedAt"} in that order
};

// What became of one GET.
struct HttpOutcome {
  enum class Kind {
    kAnswered,    // a status and the whole body (decoded as UTF-8, bad bytes as U+FFFD)
    kNotSent,     // no answer at all: no connection, no such host, TLS, time-out
    kBodyFailed,  // a status came, reading the body did not finish
  };
  Kind kind = Kind::kNotSent;
  long status = 0;
  std::string body;
  std::string error;  // the HTTP client's description, for the two failures
};

class Http {
 public:
  // `timeout` is the total time of a request, from sending to the last byte of the body.
  static std::expected<Http, std::string> make(std::string base, std::string_view version,
                                               std::chrono::milliseconds timeout = kHttpTimeout);
  Http(Http&&) noexcept;
  Http& operator=(Http&&) noexcept;
  ~Http();

  const std::string& base() const;
  const std::string& user_agent() const;
  // The full URL for a path under the base, or "URL not allowed: only {} is reachable".
  std::expected<std::string, std::string> resolve(std::string_view path) const;

  bool offline() const;
  // Stores the flag; when it changed and there is an application, emits "net-state".
  void set_offline(const shell::AppHandle& app, bool offline) const;

  // A plain GET of a URL (already resolved), through the shared connection cache.
  HttpOutcome get(const std::string& url) const;

 private:
  struct State;
  explicit Http(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// `base` less its trailing slashes, then `path`; refuses nothing.
std::string join_url(std::string_view base, std::string_view path);

// Replaces every byte sequence that is not UTF-8 with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

namespace http {

// The cached GET. A maximum age under one second never uses the stored copy without asking.
std::expected<ApiResult, std::string> fetch(const Http& http, const Db& db,
                                            const shell::AppHandle& app, std::string_view path,
                                            std::chrono::nanoseconds max_age);

// Parses a body with the JSON reader; its message on failure.
std::expected<Json, std::string> parse_json(std::string_view text);

}  // namespace http
}  // namespace zelmor_core
