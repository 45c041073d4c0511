#include "shell/diagnostics.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace shell {

namespace {

struct Current {
  std::mutex mutex;
  // Shared, so that a message being handed over keeps its sink while another replaces it.
  std::shared_ptr<const DiagnosticSink> sink;
};

Current& current() {
  static Current* c = new Current();  // never destroyed: messages may come during exit
  return *c;
}

}  // namespace

DiagnosticSink set_diagnostics(DiagnosticSink sink) {
  auto next = sink ? std::make_shared<const DiagnosticSink>(std::move(sink)) : nullptr;
  auto& c = current();
  std::shared_ptr<const DiagnosticSink> previous;
  {
    std::lock_guard lock(c.mutex);
    previous = std::exchange(c.sink, std::move(next));
  }
  return previous ? *previous : DiagnosticSink{};
}

void diagnose(Severity severity, std::string_view message) {
  auto& c = current();
  std::shared_ptr<const DiagnosticSink> sink;
  {
    std::lock_guard lock(c.mutex);
    sink = c.sink;
  }
  if (sink) {
    (*sink)(severity, message);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

}  // namespace shell
