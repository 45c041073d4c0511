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

#include <spdlog/sinks/base_sink.h>

namespace zelmor_core::log {
namespace {

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "off") return spdlog::level::off;
  if (lower == "error") return spdlog::level::err;
  if (lower == "warn" || lower == "warning") return spdlog::level::warn;
  if (lower == "info") return spdlog::level::info;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "trace") return spdlog::level::trace;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

struct Filter {
  spdlog::level::level_enum fallback = spdlog::level::info;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

  static Filter parse(const char* spec) {
    Filter f;
    if (spec == nullptr) return f;
    std::string_view rest(spec);
    while (!rest.empty()) {
      auto comma = rest.find(',');
      auto item = trim(rest.substr(0, comma));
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
      auto name = trim(item.substr(0, eq));
      if (auto level = parse_level(trim(item.substr(eq + 1))); level && !name.empty())
        f.targets.emplace_back(std::string(name), *level);
    }
    return f;
  }

  // The most specific directive that covers the target wins.
  spdlog::level::level_enum level_for(std::string_view target) const {
    auto level = fallback;
    std::size_t best = 0;
    for (const auto& [name, lvl] : targets) {
      bool covers = target == name ||
                    (target.starts_with(name) && target.substr(name.size()).starts_with("::"));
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
  static Registry* r = new Registry();
  return *r;
}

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

std::string redact_link(std::string_view link) {
  auto q = link.find('?');
  if (q == std::string_view::npos) return std::string(link);
  std::string out(link.substr(0, q + 1));
  std::string_view rest = link.substr(q + 1);
  bool first = true;
  while (true) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    if (!first) out += '&';
    first = false;
    if (pair == "t" || pair.starts_with("t=")) {
      out += "t=[token]";
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

}  // namespace zelmor_core::log
