/*
 * Writes filtered log records to standard error and strips the pairing token from links before
 * they are logged. `target` hands out one logger per name, each with a level worked out by the
 * `Filter`, and all of them write through the one `StderrSink`, which formats the line. The
 * `Registry` holds this shared state under its mutex; `install` and `configure` rebuild the filter
 * and bring loggers that already exist up to date, so a logger may be asked for before either is
 * called. `redact_link` stands apart and touches none of that state.
 */
#include "core/log.hpp"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>

#include "core/text.hpp"

namespace zelmor_core::log {
namespace {

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string lower;
  // The cast to unsigned char is needed because `tolower` is undefined for negative values, which
  // a plain char may hold.
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "off") return spdlog::level::off;
  if (lower == "error") return spdlog::level::err;
  if (lower == "warn" || lower == "warning") return spdlog::level::warn;
  if (lower == "info") return spdlog::level::info;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "trace") return spdlog::level::trace;
  return std::nullopt;
}

struct Filter {
  spdlog::level::level_enum fallback = spdlog::level::info;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

  // Reads "warn, zelmor_core::jobs=debug" as the fallback warn plus one target at debug. A later
  // bare level replaces an earlier one, a bare word that is no level becomes a target at trace,
  // and a directive with an unknown level or an empty name is dropped without a word. A null text
  // leaves the default, info.
  static Filter parse(const char* spec) {
    Filter f;
    if (spec == nullptr) return f;
    std::string_view rest(spec);
    while (!rest.empty()) {
      auto comma = rest.find(',');
      auto item = text::trim_ascii_space(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      if (item.empty()) continue;
      auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = parse_level(item)) {
          f.fallback = *level;
        } else {
          f.targets.emplace_back(std::string(item), spdlog::level::trace);
        }
        continue;
      }
      auto name = text::trim_ascii_space(item.substr(0, eq));
      if (auto level = parse_level(text::trim_ascii_space(item.substr(eq + 1)));
          level && !name.empty())
        f.targets.emplace_back(std::string(name), *level);
    }
    return f;
  }

  // The most specific directive that covers the target wins.
  spdlog::level::level_enum level_for(std::string_view target) const {
    auto level = fallback;
    std::size_t best = 0;
    for (const auto& [name, lvl] : targets) {
      // The rest must begin with "::", so "zelmor_core" covers "zelmor_core::jobs" but
      // "zelmor_core::job" does not.
      bool covers = target == name ||
                    (target.starts_with(name) && target.substr(name.size()).starts_with("::"));
      // Covering names of equal length are the same name, so `>=` lets the later of two directives
      // for one target win.
      if (covers && name.size() >= best) {
        best = name.size();
        level = lvl;
      }
    }
    return level;
  }
};

bool colour_wanted(const char* style) {
  std::string_view s = style == nullptr ? "" : style;
  if (s == "always") return true;
  if (s == "never") return false;
  const char* term = std::getenv("TERM");
  return isatty(STDERR_FILENO) == 1 && term != nullptr && std::string_view(term) != "dumb";
}

std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err:
      return "ERROR";
    case spdlog::level::warn:
      return "WARN ";
    case spdlog::level::info:
      return "INFO ";
    case spdlog::level::debug:
      return "DEBUG";
    default:
      return "TRACE";
  }
}

std::string_view level_colour(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err:
      return "\x1b[31m";
    case spdlog::level::warn:
      return "\x1b[33m";
    case spdlog::level::info:
      return "\x1b[32m";
    case spdlog::level::debug:
      return "\x1b[34m";
    default:
      return "\x1b[35m";
  }
}

class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void set_colour(bool on) {
    std::lock_guard lock(mutex_);
    colour_ = on;
  }

 protected:
  // The base class calls this with `mutex_` held, so it must not lock it again; `set_colour` comes
  // from outside and locks it itself.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line;
    line.reserve(64 + msg.payload.size());
    std::time_t secs = std::chrono::system_clock::to_time_t(msg.time);
    std::tm utc{};
    gmtime_r(&secs, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    line += colour_ ? "\x1b[2m[\x1b[0m" : "[";
    line += stamp;
    line += ' ';
    if (colour_) line += level_colour(msg.level);
    line += level_text(msg.level);
    if (colour_) line += "\x1b[0m";
    line += ' ';
    line.append(msg.logger_name.data(), msg.logger_name.size());
    line += colour_ ? "\x1b[2m]\x1b[0m " : "] ";
    for (char c : std::string_view(msg.payload.data(), msg.payload.size())) {
      line += c;
      // Indents the continuation lines of a message, so they can't be mistaken for new records.
      if (c == '\n') line += "    ";
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  void flush_() override { std::fflush(stderr); }

 private:
  bool colour_ = false;
};

struct Registry {
  std::mutex mutex;
  bool installed = false;
  Filter filter;
  std::shared_ptr<StderrSink> sink = std::make_shared<StderrSink>();
  // Loggers are never destroyed: call sites keep references to them.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  // Left undestroyed on purpose, so code that logs while the program's static objects are torn
  // down still finds its logger.
  static Registry* r = new Registry();
  return *r;
}

// Call with the registry's mutex held. The filter is replaced as a whole, so no directive of an
// earlier call lingers, and call sites that cached a logger see its new level through the same
// reference.
void apply(Registry& r, const char* filter, const char* style) {
  r.filter = Filter::parse(filter);
  r.sink->set_colour(colour_wanted(style));
  for (auto& [name, logger] : r.loggers) logger->set_level(r.filter.level_for(name));
}

}  // namespace

void install() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.installed) return;
  r.installed = true;
  apply(r, std::getenv(std::string(kFilterVariable).c_str()),
        std::getenv(std::string(kStyleVariable).c_str()));
}

void configure(const char* filter, const char* style) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Also makes a later `install` do nothing, so explicit values are not overwritten from the
  // environment.
  r.installed = true;
  apply(r, filter, style);
}

spdlog::logger& target(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(name);
  if (it == r.loggers.end()) {
    auto logger = std::make_shared<spdlog::logger>(std::string(name), r.sink);
    logger->set_level(r.filter.level_for(name));
    logger->flush_on(spdlog::level::trace);
    it = r.loggers.emplace(std::string(name), std::move(logger)).first;
  }
  return *it->second;
}

namespace {

constexpr std::string_view kQueryStarts = "?#;";
constexpr std::string_view kPairEnds = "&;?#";
// A link encoded more deeply than this is taken to hide something.
constexpr int kDecodeRounds = 8;

// Decoded until nothing changes; none when that takes more than kDecodeRounds rounds.
std::optional<std::string> fully_decoded(std::string_view link) {
  std::string text(link);
  // The last round can only confirm that nothing changes, so up to seven layers are undone.
  // "%2574" becomes "%74", then "t", and a third round ends the loop.
  for (int round = 0; round < kDecodeRounds; ++round) {
    std::string next = text::percent_decode(text);
    if (next == text) return text;
    text = std::move(next);
  }
  return std::nullopt;
}

// Whether a reader could take a parameter name for the token's: "t" in either case, also
// with white space, controls (a NUL ends the name for a C reader) or "+" (a space in a form)
// around or in it.
bool may_name_token(std::string_view key) {
  std::string bare;
  for (char c : key) {
    auto u = static_cast<unsigned char>(c);
    if (u > 0x20 && u != 0x7F && c != '+') bare += static_cast<char>(std::tolower(u));
  }
  return bare == "t";
}

// Controls decoded out of a link would start a new log line or colour it.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      out += fmt::format("%{:02X}", u);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string redact_link(std::string_view link) {
  constexpr std::string_view kHidden = "[redacted]";
  auto decoded = fully_decoded(link);
  if (!decoded) {
    // Too deeply encoded to know where the query starts, so the link is cut at the first character
    // that could begin or hide one.
    auto cut = link.find_first_of("%?#;");
    return printable(link.substr(0, cut)) + std::string(kHidden);
  }
  auto start = decoded->find_first_of(kQueryStarts);
  // No query in any spelling: nothing to hide, and the link is logged as it came.
  if (start == std::string::npos) return std::string(link);
  std::string_view query = std::string_view(*decoded).substr(start + 1);

  // A plain query ("?a=1&t=…", nothing encoded, "&" between the pairs) keeps every other
  // pair readable; in any other spelling the token's end is not sure, so all of it goes.
  const bool plain = *decoded == link && (*decoded)[start] == '?' &&
                     query.find_first_of(kQueryStarts) == std::string_view::npos;
  bool token = false;
  std::string kept;
  // Runs for every spelling, since it also finds out whether there is a token at all.
  // "a=1&t=abc&b=2" gives "a=1&t=[token]&b=2"; a piece without "=" is taken whole as a name.
  for (std::size_t at = 0;;) {
    auto end = query.find_first_of(kPairEnds, at);
    std::string_view pair = query.substr(at, end == std::string_view::npos ? end : end - at);
    if (may_name_token(pair.substr(0, pair.find('=')))) {
      token = true;
      kept += "t=[token]";
    } else {
      kept += pair;
    }
    if (end == std::string_view::npos) break;
    kept += query[end];
    at = end + 1;
  }
  if (!token) return std::string(link);
  // `kept` is used only for a plain query. In "x?a=1;t=abc" the ";" makes it not plain, and the
  // result is "x?[redacted]".
  return printable(decoded->substr(0, start + 1)) + (plain ? kept : std::string(kHidden));
}

}  // namespace zelmor_core::log
