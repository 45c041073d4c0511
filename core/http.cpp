#include "core/http.hpp"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "core/core.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace zelmor_core {

namespace {

constexpr std::string_view kLog = "zelmor_core::http";

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// One GET on its way through the client's thread.
struct Request {
  std::string url;
  Http::Completion done;
  std::string body;
  bool got_status = false;
  bool too_large = false;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  const std::size_t n = size * count;
  // An answer without a length (or with a false one) is stopped at the limit: returning less
  // than was handed over ends the transfer.
  if (n > kMaxAnswerBytes - r->body.size()) {
    r->too_large = true;
    return 0;
  }
  // Grown as append would, but never past the limit.
  if (r->body.capacity() < r->body.size() + n)
    r->body.reserve(
        std::min(kMaxAnswerBytes, std::max(2 * r->body.capacity(), r->body.size() + n)));
  r->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) static_cast<Request*>(user)->got_status = true;
  return size * count;
}

// Why a request that got no HTTP status failed: the service could not be reached, the reply
// was no HTTP, or the client itself would not or could not make the request. Only the first
// is "offline"; a malformed address must not raise the offline banner while the service is up.
HttpOutcome::Kind kind_without_status(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_PROXY:
    case CURLE_QUIC_CONNECT_ERROR:
      return HttpOutcome::Kind::kUnreachable;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
      return HttpOutcome::Kind::kBodyFailed;
    default:
      return HttpOutcome::Kind::kRefused;
  }
}

HttpOutcome refused(std::string why) {
  HttpOutcome out;
  out.kind = HttpOutcome::Kind::kRefused;
  out.error = std::move(why);
  return out;
}

// Hands an outcome to its caller; a completion that throws is logged, and the client's
// thread goes on.
void complete(Http::Completion& done, HttpOutcome outcome) {
  try {
    done(std::move(outcome));
  } catch (const std::exception& e) {
    ZLOG_ERROR(kLog, "an HTTP completion failed: {}", e.what());
  } catch (...) {
    ZLOG_ERROR(kLog, "an HTTP completion failed");
  }
}

struct EngineSettings {
  std::string user_agent;
  std::chrono::milliseconds timeout;
  std::string ca_file;
};

// The client's thread and its multi handle. Other threads only queue requests and wake it;
// every libcurl handle is used on this thread alone, so nothing of libcurl is shared across
// threads.
class Engine {
 public:
  static std::expected<std::shared_ptr<Engine>, std::string> start(EngineSettings settings) {
    auto engine = std::make_shared<Engine>(std::move(settings));
    engine->multi_ = curl_multi_init();
    engine->share_ = curl_share_init();
    if (engine->multi_ == nullptr || engine->share_ == nullptr ||
        curl_share_setopt(engine->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) !=
            CURLSHE_OK)
      return std::unexpected(std::string("cannot start the HTTP client"));
    try {
      // The thread keeps the engine alive until it has finished.
      engine->thread_ = std::thread([engine] { engine->run(); });
    } catch (const std::system_error& e) {
      return std::unexpected(std::string("cannot start the HTTP client: ") + e.what());
    }
    return engine;
  }

  explicit Engine(EngineSettings settings) : settings_(std::move(settings)) {}
  Engine(const Engine&) = delete;
  ~Engine() {
    for (CURL* h : idle_) curl_easy_cleanup(h);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    if (share_ != nullptr) curl_share_cleanup(share_);
  }

  void submit(std::unique_ptr<Request> request) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        queue_.push_back(std::move(request));
        request = nullptr;
      }
    }
    if (request) {
      complete(request->done, refused("the HTTP client has stopped"));
      return;
    }
    curl_multi_wakeup(multi_);
  }

  // Ends the thread; requests still out end as refused. From the owner only.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (!thread_.joinable()) return;
    // The last owner may be a completion running on the thread itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

 private:
  // Idle easy handles kept for reuse; more would only hold memory.
  static constexpr std::size_t kIdleHandles = 16;
  // curl_multi_poll also returns when a transfer's own time-out falls due.
  static constexpr int kPollMs = 60'000;

  void run() {
    std::vector<std::unique_ptr<Request>> incoming;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        incoming.swap(queue_);
      }
      for (auto& r : incoming) begin(std::move(r));
      incoming.clear();
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode rc = msg->data.result;
        end(easy, rc);
      }
      curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    }
    {
      std::lock_guard lock(mutex_);
      incoming.swap(queue_);
    }
    for (auto& r : incoming) complete(r->done, refused("the HTTP client has stopped"));
    for (auto& [easy, r] : active_) {
      curl_multi_remove_handle(multi_, easy);
      curl_easy_cleanup(easy);
      complete(r->done, refused("the HTTP client has stopped"));
    }
    active_.clear();
  }

  void begin(std::unique_ptr<Request> r) {
    CURL* h = nullptr;
    if (!idle_.empty()) {
      h = idle_.back();
      idle_.pop_back();
      curl_easy_reset(h);
    } else {
      h = curl_easy_init();
    }
    if (h == nullptr) return complete(r->done, refused("cannot start an HTTP request"));
    curl_easy_setopt(h, CURLOPT_URL, r->url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, share_);
    curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
    if (!settings_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings_.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, r->errbuf.data());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, r.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, r.get());
    if (curl_multi_add_handle(multi_, h) != CURLM_OK) {
      curl_easy_cleanup(h);
      return complete(r->done, refused("cannot start an HTTP request"));
    }
    active_.emplace(h, std::move(r));
  }

  void end(CURL* h, CURLcode rc) {
    auto found = active_.find(h);
    if (found == active_.end()) return;
    std::unique_ptr<Request> r = std::move(found->second);
    active_.erase(found);
    curl_multi_remove_handle(multi_, h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (idle_.size() < kIdleHandles) {
      idle_.push_back(h);
    } else {
      curl_easy_cleanup(h);
    }

    HttpOutcome out;
    out.status = status;
    if (rc == CURLE_OK) {
      out.kind = HttpOutcome::Kind::kAnswered;
      out.body = text::to_valid_utf8(r->body);
    } else {
      out.error = r->errbuf[0] != '\0' ? std::string(r->errbuf.data()) : curl_easy_strerror(rc);
      out.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
      if (r->too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        out.kind = HttpOutcome::Kind::kTooLarge;
      } else if (r->got_status || status != 0) {
        out.kind = HttpOutcome::Kind::kBodyFailed;
      } else {
        out.kind = kind_without_status(rc);
      }
    }
    r->body = {};
    complete(r->done, std::move(out));
  }

  const EngineSettings settings_;
  CURLM* multi_ = nullptr;
  // TLS sessions, used on this thread only (so it needs no locks); the multi handle keeps the
  // connections and DNS answers itself.
  CURLSH* share_ = nullptr;
  std::thread thread_;

  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Request>> queue_;

  // The thread's own.
  std::unordered_map<CURL*, std::unique_ptr<Request>> active_;
  std::vector<CURL*> idle_;
};

}  // namespace

struct Http::State {
  std::string base;
  std::string user_agent;
  mutable std::atomic<bool> offline{false};
  mutable std::mutex observer_mutex;  // guards observer
  OfflineObserver observer;
  std::shared_ptr<Engine> engine;

  ~State() {
    if (engine) engine->stop();
  }
};

Json ApiResult::to_json() && {
  Json out = Json::object();
  // Growing an object copies its members (a key is const, so a member cannot be moved), and
  // the answer with them: room for all three first.
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(3);
  members.emplace_back("data", std::move(data));
  members.emplace_back("source", std::move(source));
  members.emplace_back("fetchedAt", fetched_at);
  return out;
}

std::expected<Http, std::string> Http::make(std::string base, std::string_view version,
                                            std::chrono::milliseconds timeout,
                                            std::string ca_file) {
  init_curl_once();
  auto state = std::make_unique<State>();
  state->base = std::move(base);
  state->user_agent = fmt::format("ZelmorApp/{}", version);
  if (!valid_header_value(state->user_agent))
    return std::unexpected(fmt::format("invalid user agent {:?}", state->user_agent));
  auto engine = Engine::start(EngineSettings{state->user_agent, timeout, std::move(ca_file)});
  if (!engine) return std::unexpected(engine.error());
  state->engine = std::move(*engine);
  return Http(std::move(state));
}

Http::Http(std::unique_ptr<State> state) : state_(std::move(state)) {}
Http::Http(Http&&) noexcept = default;
Http& Http::operator=(Http&&) noexcept = default;
Http::~Http() = default;

const std::string& Http::base() const {
  return state_->base;
}
const std::string& Http::user_agent() const {
  return state_->user_agent;
}
bool Http::offline() const {
  return state_->offline.load();
}

std::expected<std::string, std::string> Http::resolve(std::string_view path) const {
  std::string_view base = trim_trailing_slashes(state_->base);
  if (!path.empty() && path.front() == '/') return std::string(base) + std::string(path);
  if (path.starts_with(base)) {
    std::string_view rest = path.substr(base.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == '?') return std::string(path);
  }
  return std::unexpected(fmt::format("URL not allowed: only {} is reachable", base));
}

void Http::set_offline(bool offline) const {
  bool old = state_->offline.exchange(offline);
  if (old == offline) return;
  OfflineObserver observer;
  {
    std::lock_guard lock(state_->observer_mutex);
    observer = state_->observer;
  }
  if (observer) observer(offline);
}

void Http::on_offline_changed(OfflineObserver observer) {
  std::lock_guard lock(state_->observer_mutex);
  state_->observer = std::move(observer);
}

void Http::start_get(std::string url, Completion done) const {
  // libcurl reads the address as a C string: one with a NUL in it would ask for less.
  if (url.find('\0') != std::string::npos) {
    complete(done, refused("the address holds a NUL character"));
    return;
  }
  auto request = std::make_unique<Request>();
  request->url = std::move(url);
  request->done = std::move(done);
  state_->engine->submit(std::move(request));
}

asio::awaitable<HttpOutcome> Http::get_async(std::string url) const {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(HttpOutcome)>(
      [this](auto handler, std::string url) {
        // The task's executor is kept busy while the request is out, so that a context that
        // runs until it has no work waits for the answer.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        start_get(std::move(url),
                  [handler = std::move(handler), work = std::move(work)](HttpOutcome out) mutable {
                    auto ex = work.get_executor();
                    asio::post(ex, [handler = std::move(handler), out = std::move(out)]() mutable {
                      std::move(handler)(std::move(out));
                    });
                  });
      },
      asio::use_awaitable, std::move(url));
}

HttpOutcome Http::get(const std::string& url) const {
  std::promise<HttpOutcome> promise;
  auto answer = promise.get_future();
  start_get(url, [promise = std::move(promise)](HttpOutcome out) mutable {
    promise.set_value(std::move(out));
  });
  return answer.get();
}

std::string join_url(std::string_view base, std::string_view path) {
  return std::string(trim_trailing_slashes(base)) + std::string(path);
}

namespace http {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The end of the JSON number that starts at `i`, or npos when the text there is no number
// by JSON's grammar (the reader then refuses it itself).
std::size_t number_end(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n || !is_digit(s[i])) return std::string_view::npos;
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < n && is_digit(s[i])) ++i;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !is_digit(s[i])) return std::string_view::npos;
    while (i < n && is_digit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !is_digit(s[i])) return std::string_view::npos;
    while (i < n && is_digit(s[i])) ++i;
  }
  return i;
}

// Whether a JSON number is too large for a double (the JSON reader refuses the whole text for
// one). A number too small for one is the reader's to round to zero.
bool overflows(std::string_view number) {
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range either way: the decimal exponent of the first significant digit says which.
  std::size_t i = number.front() == '-' ? 1 : 0;
  long magnitude = 0;
  bool significant = false;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    if (significant) ++magnitude;
    if (number[i] != '0') significant = true;
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && is_digit(number[i]); ++i) {
      if (significant) break;
      --magnitude;
      if (number[i] != '0') significant = true;
    }
    while (i < number.size() && is_digit(number[i])) ++i;
  }
  long exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    const bool negative = i < number.size() && number[i] == '-';
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
    for (; i < number.size(); ++i) exponent = std::min(exponent * 10 + (number[i] - '0'), 1L << 30);
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent >= 0;
}

// One pass over the text outside its strings, before the JSON reader sees it: nesting deeper
// than the limit is refused, and each number beyond a double's range becomes null. The text is
// copied only when such a number is found.
std::expected<std::string, std::string> prepare(std::string_view s) {
  std::string out;
  std::size_t copied = 0;  // what of `s` is in `out` already
  std::size_t depth = 0;
  // For each open array or object: the members of an object so far, or -1 for an array.
  std::array<long, kMaxAnswerDepth + 1> members{};
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const char c = s[i];
    if (c == '"') {
      for (++i; i < n && s[i] != '"'; ++i)
        if (s[i] == '\\') ++i;
      ++i;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxAnswerDepth)
        return std::unexpected(
            fmt::format("nested deeper than {} levels at byte {}", kMaxAnswerDepth, i));
      members[depth] = c == '{' ? 0 : -1;
      ++i;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
      ++i;
    } else if (c == ':') {
      // Each member of an object has the one colon outside its texts.
      if (depth > 0 && members[depth] >= 0 &&
          ++members[depth] > static_cast<long>(kMaxAnswerMembers))
        return std::unexpected(
            fmt::format("an object of more than {} members at byte {}", kMaxAnswerMembers, i));
      ++i;
    } else if (c == '-' || is_digit(c)) {
      const std::size_t end = number_end(s, i);
      if (end == std::string_view::npos) {
        ++i;
        continue;
      }
      if (overflows(s.substr(i, end - i))) {
        out.append(s.substr(copied, i - copied));
        out += "null";
        copied = end;
      }
      i = end;
    } else {
      ++i;
    }
  }
  if (copied == 0) return std::string();
  out.append(s.substr(copied));
  return out;
}

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
  if (text.size() > kMaxAnswerBytes)
    return std::unexpected(
        fmt::format("{} bytes, more than the limit of {}", text.size(), kMaxAnswerBytes));
  auto prepared = prepare(text);
  if (!prepared) return std::unexpected(prepared.error());
  try {
    return Json::parse(prepared->empty() ? text : std::string_view(*prepared));
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

namespace {

using Result = std::expected<ApiResult, std::string>;

// A request to make, with the stored copy to fall back to.
struct Plan {
  std::string url;
  std::optional<CachedBody> stored;
};

// A stored copy read back through the checks a new answer passes; one that fails them (a
// damaged row, or one an older version stored) is removed, so that it is neither used nor
// read again.
std::optional<ApiResult> read_stored(const Db& db, const std::string& url, CachedBody stored,
                                     std::string_view source) {
  auto data = parse_json(stored.body);
  if (data) return ApiResult{std::move(*data), std::string(source), stored.fetched_at};
  ZLOG_WARN(kLog, "the stored answer for {:?} could not be read and was removed: {}",
            log::redact_link(url), data.error());
  db.cache_remove(url);
  return std::nullopt;
}

// What is decided before the network: a refused path, or a stored copy young enough.
std::variant<Result, Plan> plan(const Http& http, const Db& db, std::string_view path,
                                std::chrono::nanoseconds max_age) {
  auto url = http.resolve(path);
  if (!url) return Result(std::unexpected(url.error()));
  auto stored = db.cache_get(*url);

  auto whole_secs = std::chrono::duration_cast<std::chrono::seconds>(max_age);
  if (whole_secs.count() >= 1 && stored) {
    auto sub_ns = (max_age - whole_secs).count();
    std::int64_t limit_ms = whole_secs.count() * 1000 + sub_ns / 1'000'000;
    if (now_ms() - stored->fetched_at < limit_ms) {
      if (auto cached = read_stored(db, *url, std::move(*stored), "cache"))
        return Result(std::move(*cached));
      stored.reset();
    }
  }
  return Plan{std::move(*url), std::move(stored)};
}

// The stored copy in place of a failed request, or the failure.
Result stale_or(const Db& db, Plan& p, std::string_view failure) {
  if (p.stored) {
    if (auto stale = read_stored(db, p.url, std::move(*p.stored), "stale"))
      return *std::move(stale);
  }
  return std::unexpected(std::string(failure));
}

std::string_view failure_text(const HttpOutcome& got) {
  switch (got.kind) {
    case HttpOutcome::Kind::kUnreachable:
      return got.timed_out ? kNoAnswerInTimeText : kUnreachableText;
    case HttpOutcome::Kind::kRefused:
      return kNotMadeText;
    case HttpOutcome::Kind::kTooLarge:
      return kTooLargeText;
    case HttpOutcome::Kind::kBodyFailed:
      return got.timed_out ? kSlowAnswerText : got.status != 0 ? kCutOffText : kUnreadableText;
    case HttpOutcome::Kind::kAnswered:
      break;
  }
  return kUnreadableText;
}

Result finish(const Http& http, const Db& db, Plan p, HttpOutcome got) {
  if (got.kind != HttpOutcome::Kind::kAnswered) {
    ZLOG_WARN(kLog, "GET {:?}: {}", log::redact_link(p.url), got.error);
    const std::string_view failure = failure_text(got);
    // Only a service out of reach is "offline", and only then a stored copy stands in.
    if (got.kind != HttpOutcome::Kind::kUnreachable) return std::unexpected(std::string(failure));
    http.set_offline(true);
    return stale_or(db, p, failure);
  }
  if (got.status >= 200 && got.status <= 299) {
    auto data = parse_json(got.body);
    if (!data) {
      ZLOG_WARN(kLog, "GET {:?}: the answer could not be read: {}", log::redact_link(p.url),
                data.error());
      return std::unexpected(std::string(kUnreadableText));
    }
    std::int64_t now = now_ms();
    db.cache_put(p.url, got.body, now);
    http.set_offline(false);
    return ApiResult{std::move(*data), "live", now};
  }
  return stale_or(
      db, p,
      fmt::format("HTTP {} for {}: {}", got.status, p.url, text::first_code_points(got.body, 200)));
}

}  // namespace

std::expected<ApiResult, std::string> fetch(const Http& http, const Db& db, std::string_view path,
                                            std::chrono::nanoseconds max_age) {
  auto planned = plan(http, db, path, max_age);
  if (auto* done = std::get_if<Result>(&planned)) return std::move(*done);
  auto& p = std::get<Plan>(planned);
  HttpOutcome got = http.get(p.url);
  return finish(http, db, std::move(p), std::move(got));
}

asio::awaitable<std::expected<ApiResult, std::string>> fetch_async(
    const Http& http, const Db& db, std::string path, std::chrono::nanoseconds max_age) {
  auto planned = plan(http, db, path, max_age);
  if (auto* done = std::get_if<Result>(&planned)) co_return std::move(*done);
  auto& p = std::get<Plan>(planned);
  HttpOutcome got = co_await http.get_async(p.url);
  co_return finish(http, db, std::move(p), std::move(got));
}

}  // namespace http
}  // namespace zelmor_core
