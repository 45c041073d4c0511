// quorvantis-standin: the stand-in maker service as a program, for the demo and for tests
// that drive the real executable. Listens on loopback only and runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <fmt/format.h>

#include "tools/standin/service.hpp"

namespace {

constexpr const char* kUsage =
    "usage: quorvantis-standin [--port N] [--host ADDRESS]\n"
    "\n"
    "Answers the maker's web service requests from sample data, on a loopback address.\n"
    "\n"
    "  --port N        port to listen on (default 8787; 0 picks a free port)\n"
    "  --host ADDRESS  loopback address to listen on: 127.0.0.1 (default), another\n"
    "                  127.x.y.z address, localhost or ::1\n"
    "  --help          print this text\n"
    "\n"
    "Knobs for tests: POST a JSON body to /__standin/reset, /__standin/price,\n"
    "/__standin/demo-drop, /__standin/respond, /__standin/release or /__standin/link; GET\n"
    "/__standin/requests "
    "and /__standin/state.\n";

// Loopback only: the stand-in has no business being reachable from other machines.
bool is_loopback(const std::string& host) {
  if (host == "::1") return true;
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Returns the exit status for main() to pass on: 2 for a bad command line, apart from the 1 of a
// service that could not start.
int usage_error(std::string_view message) {
  fmt::print(stderr, "quorvantis-standin: {}\n\n{}", message, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  standin::Options options;
  options.port = 8787;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fmt::print("{}", kUsage);
      return 0;
    }
    // Tested before either option reads argv[++i], which would otherwise step past the last
    // argument.
    if ((arg == "--port" || arg == "--host") && i + 1 >= argc) {
      return usage_error(fmt::format("{} needs a value", arg));
    }
    if (arg == "--port") {
      const std::string value = argv[++i];
      std::size_t used = 0;
      int port = -1;
      try {
        port = std::stoi(value, &used);
      } catch (const std::exception&) {
      }
      // stoi stops at the first character that is no digit, so "80x" gives port 80 with used at 2
      // of 3 characters and is refused. When stoi throws, port is still -1 and fails the range
      // test.
      if (used != value.size() || port < 0 || port > 65535) {
        return usage_error(fmt::format("not a port: {}", value));
      }
      options.port = port;
    } else if (arg == "--host") {
      options.host = argv[++i];
      if (options.host == "localhost") options.host = "127.0.0.1";
      if (!is_loopback(options.host)) {
        return usage_error(fmt::format("refusing {}: only loopback addresses", options.host));
      }
    } else {
      return usage_error(fmt::format("unknown argument: {}", arg));
    }
  }

  // The signals are taken by sigwait below; the service's threads inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Has to come before start() creates threads: a thread without the mask could take SIGTERM by
  // its default action and end the process before stop() runs.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  standin::Service service(options);
  if (auto started = service.start(); !started) {
    fmt::print(stderr, "quorvantis-standin: {}\n", started.error());
    return 1;
  }
  fmt::print("stand-in service listening on {}\n", service.base_url());
  // Output to a pipe is buffered in blocks, so without the flush a parent process waiting for this
  // line, perhaps to learn a picked port, would not see it while the program runs.
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop_signals, &signal);
  service.stop();
  return 0;
}
