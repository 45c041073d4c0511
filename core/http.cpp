#include "core/http.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/core.hpp"

namespace zelmor_core {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The share object's locks, one per kind of shared data.
struct ShareLocks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;
};

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ShareLocks*>(user)->mutexes[data].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<ShareLocks*>(user)->mutexes[data].unlock();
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

struct Transfer {
  std::string body;
  bool got_status = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) static_cast<Transfer*>(user)->got_status = true;
  return size * count;
}

// The first `n` Unicode scalar values of a valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < n; ++seen) {
    auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  return text.substr(0, std::min(i, text.size()));
}

}  // namespace

struct Http::State {
  std::string base;
  std::string user_agent;
  std::chrono::milliseconds timeout;
  mutable std::atomic<bool> offline{false};
  ShareLocks locks;
  CURLSH* share = nullptr;
  // Idle easy handles, reused so that each keeps its settings; connections live in `share`.
  mutable std::mutex idle_mutex;
  mutable std::vector<CURL*> idle;

  ~State() {
    for (CURL* h : idle) curl_easy_cleanup(h);
    if (share != nullptr) curl_share_cleanup(share);
  }

  CURL* acquire() const {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void release(CURL* h) const {
    std::lock_guard lock(idle_mutex);
    idle.push_back(h);
  }
};

Json ApiResult::to_json() const {
  Json out = Json::object();
  out["data"] = data;
  out["source"] = source;
  out["fetchedAt"] = fetched_at;
  return out;
}

std::expected<Http, std::string> Http::make(std::string base, std::string_view version,
                                            std::chrono::milliseconds timeout) {
  init_curl_once();
  auto state = std::make_unique<State>();
  state->base = std::move(base);
  state->user_agent = fmt::format("ZelmorApp/{}", version);
  state->timeout = timeout;
  if (!valid_header_value(state->user_agent))
    return std::unexpected(fmt::format("invalid user agent {:?}", state->user_agent));
  state->share = curl_share_init();
  if (state->share == nullptr) return std::unexpected(std::string("cannot start the HTTP client"));
  curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(state->share, CURLSHOPT_USERDATA, &state->locks);
  for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
    if (curl_share_setopt(state->share, CURLSHOPT_SHARE, data) != CURLSHE_OK)
      return std::unexpected(std::string("cannot start the HTTP client"));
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

void Http::set_offline(const shell::AppHandle& app, bool offline) const {
  bool old = state_->offline.exchange(offline);
  if (!app || old == offline) return;
  Json payload = Json::object();
  payload["offline"] = offline;
  (void)app->emit("net-state", payload);
}

HttpOutcome Http::get(const std::string& url) const {
  HttpOutcome out;
  CURL* h = state_->acquire();
  if (h == nullptr) {
    out.error = "cannot start an HTTP request";
    return out;
  }
  Transfer transfer;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, state_->share);
  curl_easy_setopt(h, CURLOPT_USERAGENT, state_->user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(state_->timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  state_->release(h);

  if (rc != CURLE_OK) {
    out.error = errbuf[0] != '\0' ? std::string(errbuf.data()) : curl_easy_strerror(rc);
    out.kind = transfer.got_status || status != 0 ? HttpOutcome::Kind::kBodyFailed
                                                  : HttpOutcome::Kind::kNotSent;
    out.status = status;
    return out;
  }
  out.kind = HttpOutcome::Kind::kAnswered;
  out.status = status;
  out.body = to_valid_utf8(transfer.body);
  return out;
}

std::string join_url(std::string_view base, std::string_view path) {
  return std::string(trim_trailing_slashes(base)) + std::string(path);
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Accept the longest valid prefix; a broken sequence becomes one U+FFFD.
    std::size_t j = 1;
    for (; j < len && i + j < n; ++j) {
      unsigned char b = p[i + j];
      unsigned char min = j == 1 ? lo : 0x80, max = j == 1 ? hi : 0xBF;
      if (b < min || b > max) break;
    }
    if (j == len) {
      out.append(s.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += j;
  }
  return out;
}

namespace http {

std::expected<Json, std::string> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

namespace {
std::expected<ApiResult, std::string> from_stored(const CachedBody& stored,
                                                  std::string_view source) {
  auto data = parse_json(stored.body);
  if (!data) return std::unexpected(data.error());
  return ApiResult{std::move(*data), std::string(source), stored.fetched_at};
}
}  // namespace

std::expected<ApiResult, std::string> fetch(const Http& http, const Db& db,
                                            const shell::AppHandle& app, std::string_view path,
                                            std::chrono::nanoseconds max_age) {
  auto url = http.resolve(path);
  if (!url) return std::unexpected(url.error());
  auto stored = db.cache_get(*url);

  auto whole_secs = std::chrono::duration_cast<std::chrono::seconds>(max_age);
  if (whole_secs.count() >= 1 && stored) {
    auto sub_ns = (max_age - whole_secs).count();
    std::int64_t limit_ms = whole_secs.count() * 1000 + sub_ns / 1'000'000;
    if (now_ms() - stored->fetched_at < limit_ms) return from_stored(*stored, "cache");
  }

  HttpOutcome got = http.get(*url);
  switch (got.kind) {
    case HttpOutcome::Kind::kNotSent:
      http.set_offline(app, true);
      if (stored) return from_stored(*stored, "stale");
      return std::unexpected(fmt::format("network error: {}", got.error));
    case HttpOutcome::Kind::kBodyFailed:
      return std::unexpected(got.error);
    case HttpOutcome::Kind::kAnswered:
      break;
  }
  if (got.status >= 200 && got.status <= 299) {
    auto data = parse_json(got.body);
    if (!data) return std::unexpected(data.error());
    std::int64_t now = now_ms();
    db.cache_put(*url, got.body, now);
    http.set_offline(app, false);
    return ApiResult{std::move(*data), "live", now};
  }
  if (stored) return from_stored(*stored, "stale");
  return std::unexpected(
      fmt::format("HTTP {} for {}: {}", got.status, *url, first_chars(got.body, 200)));
}

}  // namespace http
}  // namespace zelmor_core
