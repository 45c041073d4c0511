// The process-wide logger: one line per record on standard error,
// "[<UTC time> <LEVEL> <target>] <message>", one spdlog logger per target sharing one sink.
//
// QUORVANTIS_LOG filters records: a comma-separated list of directives, each a level
// ("warn"), a target with a level ("zelmor_core::jobs=debug") or a bare target (all its
// records); a target directive covers the target and its sub-modules. Levels: off, error,
// warn, info, debug, trace. Default "info".
// QUORVANTIS_LOG_STYLE: "always" forces colour, "never" turns it off, anything else colours
// only when standard error is a terminal.
#pragma once

#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace zelmor_core::log {

inline constexpr std::string_view kFilterVariable = "QUORVANTIS_LOG";
inline constexpr std::string_view kStyleVariable = "QUORVANTIS_LOG_STYLE";

// Installs the logger from the two environment variables; later calls are ignored.
void install();

// Rebuilds the logger from explicit values (an absent value means "unset").
void configure(const char* filter, const char* style);

// The logger of one target; created on first use with the level the filter gives it.
spdlog::logger& target(std::string_view name);

// A link as it may be logged, without the pairing token (the key to the user's data on the
// maker's service) in any spelling. The link is percent-decoded first, as often as it takes;
// in a plain query ("?a=1&t=…") the value of each parameter that may name the token becomes
// "[token]"; a token in any other spelling (encoded, after ";" or "#", nested too deeply)
// hides the whole query as "[redacted]". Links without a token are logged as they came.
std::string redact_link(std::string_view link);

}  // namespace zelmor_core::log

// Levels are checked before the message is formatted.
// `tgt` must be a constant: the logger is looked up once per call site.
#define ZLOG(level, tgt, ...)                                                 \
  do {                                                                        \
    static spdlog::logger& zlog_logger_ = ::zelmor_core::log::target(tgt);    \
    if (zlog_logger_.should_log(level)) zlog_logger_.log(level, __VA_ARGS__); \
  } while (0)
#define ZLOG_ERROR(tgt, ...) ZLOG(::spdlog::level::err, tgt, __VA_ARGS__)
#define ZLOG_WARN(tgt, ...) ZLOG(::spdlog::level::warn, tgt, __VA_ARGS__)
#define ZLOG_INFO(tgt, ...) ZLOG(::spdlog::level::info, tgt, __VA_ARGS__)
#define ZLOG_DEBUG(tgt, ...) ZLOG(::spdlog::level::debug, tgt, __VA_ARGS__)
