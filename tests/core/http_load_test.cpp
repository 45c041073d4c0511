// The web client under load: many threads at once over HTTP and HTTPS, a service that hangs,
// and an answer far beyond the limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/commands.hpp"
#include "core/http.hpp"
#include "core/runtime.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/silent_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tls_cert.hpp"

namespace zc = zelmor_core;
using namespace std::chrono_literals;
using zc::testing::CoreFixture;
using zc::testing::HttpServer;
using zc::testing::HttpsServer;
using zc::testing::SilentServer;
using zc::testing::TempDir;

namespace {

// Every thread asks both servers at once, a third of its requests over TLS; each answer must
// be the one to its own request.
TEST(HttpConcurrency, ThreadsOverHttpAndHttpsEachGetTheirOwnAnswer) {
  TempDir dir;
  const auto ca_file = dir / "ca.pem";
  zc::testing::SelfSignedCert cert(ca_file);
  HttpServer plain;
  HttpsServer tls(cert.cert(), cert.key());
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(R"({"n":")" + req.get_param_value("n") + R"("})", "application/json");
  };
  // A server thread serves one connection at a time: enough of them for every client thread.
  auto pool = [] { return new httplib::ThreadPool(48); };
  plain.server().new_task_queue = pool;
  tls.server().new_task_queue = pool;
  // Nor does a server close a connection the client keeps for its next request, however slow
  // the run: a close racing a request on a kept connection is not what is tested here.
  plain.server().set_keep_alive_timeout(600);
  tls.server().set_keep_alive_timeout(600);
  plain.server().Get("/echo", echo);
  tls.server().Get("/echo", echo);
  plain.start();
  tls.start();
  ASSERT_TRUE(tls.server().is_valid());

  auto http = zc::Http::make(plain.base(), "9.9.9", 120s, ca_file.string());
  ASSERT_TRUE(http) << http.error();
  constexpr int kThreads = 32, kEach = 400;
  std::atomic<int> right = 0;
  std::mutex mutex;
  std::vector<std::string> wrong;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string n = std::to_string(t) + "-" + std::to_string(i);
        const std::string& base = i % 3 == 0 ? tls.base() : plain.base();
        auto got = http->get(base + "/echo?n=" + n);
        if (got.kind == zc::HttpOutcome::Kind::kAnswered && got.status == 200 &&
            got.body == R"({"n":")" + n + R"("})") {
          ++right;
          continue;
        }
        std::lock_guard lock(mutex);
        if (wrong.size() < 5)
          wrong.push_back(base + " " + n + ": " + std::to_string(got.status) + " " + got.body +
                          " " + got.error);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string shown;
  for (const auto& w : wrong) shown += "\n  " + w;
  EXPECT_EQ(right, kThreads * kEach) << "wrong answers, the first ones:" << shown;

  // Without the test's certificate the same server is not trusted: certificates are verified.
  auto untrusting = zc::Http::make(plain.base(), "9.9.9", 120s);
  ASSERT_TRUE(untrusting);
  auto refused = untrusting->get(tls.base() + "/echo?n=x");
  EXPECT_EQ(refused.kind, zc::HttpOutcome::Kind::kUnreachable) << refused.error;
  EXPECT_NE(refused.error.find("certificate"), std::string::npos) << refused.error;
}

// What the tasks waiting on a hung service saw.
struct Tally {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> errors;
  int answered = 0;
};

asio::awaitable<void> ask(std::shared_ptr<zc::Core> core, std::string path, Tally* tally) {
  auto r = co_await zc::commands::api_get(std::move(core), std::move(path), 0);
  std::lock_guard lock(tally->mutex);
  ++tally->answered;
  tally->errors.push_back(r ? std::string("answered") : r.error());
  tally->cv.notify_all();
}

// Requests that wait on a service that never answers hold no thread: the run time's blocking
// work goes on (more of it than the blocking pool has threads) while all of them are out.
TEST(HttpHang, TasksWaitingOnAHungServiceHoldNoThread) {
  SilentServer silent;
  CoreFixture fx(silent.base(), {}, 600s);
  constexpr std::size_t kWaiting = 64;
  Tally tally;
  for (std::size_t i = 0; i < kWaiting; ++i)
    zc::rt::spawn(fx.core->runtime, ask(fx.core, "/suggest?q=" + std::to_string(i), &tally));
  ASSERT_EQ(silent.wait_for_connections(kWaiting, 120s), kWaiting)
      << "waited 120 s for the requests to reach the hung service";

  std::vector<std::future<int>> work;
  for (int j = 0; j < 32; ++j)
    work.push_back(asio::co_spawn(fx.core->runtime.workers(),
                                  zc::rt::blocking(fx.core->runtime, [j] { return j; }),
                                  asio::use_future));
  for (int j = 0; j < 32; ++j) {
    ASSERT_EQ(work[j].wait_for(60s), std::future_status::ready)
        << "blocking work " << j << " waited 60 s behind the requests to the hung service";
    EXPECT_EQ(work[j].get(), j);
  }
  {
    std::lock_guard lock(tally.mutex);
    EXPECT_EQ(tally.answered, 0) << "a request to the hung service ended early";
  }

  silent.release();
  std::unique_lock lock(tally.mutex);
  ASSERT_TRUE(tally.cv.wait_for(lock, 120s, [&] { return tally.answered == kWaiting; }))
      << "waited 120 s for the requests to end once the service let go; " << tally.answered
      << " of " << kWaiting << " did";
  for (const auto& e : tally.errors)
    EXPECT_EQ(e, "network error: The price service can't be reached.");
}

// A number from /proc/self/status, in KiB.
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  return -1;
}

constexpr const char* kChildUrl = "ZELMOR_TEST_CHILD_URL";
constexpr const char* kChildDb = "ZELMOR_TEST_CHILD_DB";
constexpr const char* kChildReport = "ZELMOR_TEST_CHILD_REPORT";

// The measuring half, in a process of its own that runs only this test: one fetch, then its
// outcome and how far the peak resident size rose during it, written to the report file.
TEST(HttpMemoryChild, OneFetch) {
  const char* url = std::getenv(kChildUrl);
  const char* db_path = std::getenv(kChildDb);
  const char* report_path = std::getenv(kChildReport);
  if (url == nullptr || db_path == nullptr || report_path == nullptr)
    GTEST_SKIP() << "run by HttpMemory.AHugeAnswerIsRefusedEarlyWithMemoryBounded";
  const std::string_view whole(url);
  const auto path_at = whole.find('/', whole.find("//") + 2);
  auto db = zc::Db::open(db_path);
  ASSERT_TRUE(db) << db.error();
  auto http = zc::Http::make(std::string(whole.substr(0, path_at)), "9.9.9", 120s);
  ASSERT_TRUE(http) << http.error();
  // The peak starts again from what the process holds now ("5": reset the high-water mark).
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kib("VmHWM:");
  auto r = zc::http::fetch(*http, *db, whole.substr(path_at), 0s);
  const long peak = status_kib("VmHWM:");
  std::ofstream(report_path) << (r ? std::string("answered") : r.error()) << "\n"
                             << peak - before << "\n";
}

struct ChildReport {
  std::string outcome;   // "answered" or the fetch's error
  long growth_kib = -1;  // how far the peak resident size rose during the fetch
};

// Runs one fetch in a new process of this test program, so that only its memory is measured.
ChildReport fetch_in_child(const std::string& url, const std::filesystem::path& db_path,
                           const std::filesystem::path& report_path) {
  std::vector<std::string> env_text = {std::string(kChildUrl) + "=" + url,
                                       std::string(kChildDb) + "=" + db_path.string(),
                                       std::string(kChildReport) + "=" + report_path.string()};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(nullptr);
  std::string exe = "/proc/self/exe", filter = "--gtest_filter=HttpMemoryChild.OneFetch";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  // The child's own test output goes to a file beside the report, shown when it sent none.
  const std::string log_path = report_path.string() + ".log";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, exe.c_str(), &files, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return {"the child could not be started"};
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildReport out;
  std::ifstream in(report_path);
  if (!std::getline(in, out.outcome)) {
    std::ifstream log(log_path);
    out.outcome = "no report from the child (status " + std::to_string(status) +
                  "): " + std::string(std::istreambuf_iterator<char>(log), {});
  }
  std::string growth;
  if (std::getline(in, growth) && !growth.empty()) out.growth_kib = std::stol(growth);
  return out;
}

// A 200 MB answer, generated as it is sent, with its length announced and without: refused as
// too large, read no further than the limit, in a few times the limit's memory.
TEST(HttpMemory, AHugeAnswerIsRefusedEarlyWithMemoryBounded) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's shadow memory counts in the resident size";
#endif
  constexpr std::size_t kHuge = std::size_t{200} << 20;
  constexpr std::size_t kChunk = 64 * 1024;
  std::string chunk;
  while (chunk.size() < kChunk) chunk += "0,";
  std::atomic<std::size_t> sent = 0;
  auto piece = [&](std::size_t offset) { return offset == 0 ? "[" + chunk.substr(1) : chunk; };
  // Answers the server has finished sending (or given up on): each child's fetch is the only
  // one the server is busy with.
  std::mutex mutex;
  std::condition_variable cv;
  int finished = 0;
  auto finish = [&](bool) {
    std::lock_guard lock(mutex);
    ++finished;
    cv.notify_all();
  };
  HttpServer server;
  server.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/json",
        [&](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= kHuge) {
            sink.done();
            return true;
          }
          const std::string p = piece(offset);
          sent += p.size();
          return sink.write(p.data(), p.size());
        },
        finish);
  });
  server.server().Get("/length", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        kHuge, "application/json",
        [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          const std::string p = piece(offset);
          sent += p.size();
          return sink.write(p.data(), p.size());
        },
        finish);
  });
  server.start();
  TempDir dir;
  int asked = 0;
  for (const std::string path : {"/chunked", "/length"}) {
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(cv.wait_for(lock, 120s, [&] { return finished == asked; }))
          << "waited 120 s for the server to finish the answer before " << path;
    }
    ++asked;
    sent = 0;
    auto report = fetch_in_child(server.base() + path, dir / "zelmor.sqlite",
                                 dir / (std::string("report") + path.substr(1)));
    EXPECT_EQ(report.outcome, "The price service's answer is too large.") << path;
    ASSERT_GE(report.growth_kib, 0) << path;
    // The body at the limit, the smaller one it grew from, and what AddressSanitizer's
    // allocator keeps of freed memory: well under the whole answer's 200 MB.
    EXPECT_LT(report.growth_kib, static_cast<long>(5 * zc::kMaxAnswerBytes / 1024))
        << path << ": the peak resident size rose by " << report.growth_kib << " KiB";
    // What the server got to send before the client hung up: the limit and what the sockets
    // hold, not the whole answer.
    EXPECT_LT(sent, kHuge / 4) << path;
  }
  auto db = zc::Db::open(dir / "zelmor.sqlite");
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->cache_get(server.base() + "/chunked"));
  EXPECT_FALSE(db->cache_get(server.base() + "/length"));
}

}  // namespace
