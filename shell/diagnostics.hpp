// The framework's own messages: a page whose web process stopped, a file it could not write,
// a setup step that failed with no owner to take the error, a test hook that went wrong. Each
// is one line on standard error, unless the program hands them to its log with
// `set_diagnostics`. The framework depends on no layer above it, so it is told where to put
// them rather than reaching for the program's logger.
#pragma once

#include <functional>
#include <string_view>

namespace shell {

enum class Severity { kError, kWarning };

// Takes one message (a line, without its newline), on whichever thread the framework noticed
// what it says.
using DiagnosticSink = std::function<void(Severity severity, std::string_view message)>;

// Where the messages go from now on, for the whole process; an empty sink puts back standard
// error. Answers the sink it replaces (empty for standard error).
DiagnosticSink set_diagnostics(DiagnosticSink sink);

// Hands one message to the sink, or writes it to standard error. Any thread.
void diagnose(Severity severity, std::string_view message);

}  // namespace shell
