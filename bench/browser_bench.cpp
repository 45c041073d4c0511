// Browser and extension detection over a large profile tree: 20 Chrome profiles with 30
// extensions each, the product's own extension in only one of them, so the scan reads every
// other manifest. Target: one `browser::status` under 20 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>

#include "core/browser.hpp"
#include "core/sys/fake/environment.hpp"
#include "core/sys/fake/registry.hpp"
#include "core/sys/platform.hpp"
#include "tests/support/temp_dir.hpp"

namespace zc = zelmor_core;
namespace fs = std::filesystem;
using zc::Json;

namespace {

// Together these give 20 x 30 = 600 manifests; `BrowserStatus` also checks its result against
// `kProfiles`.
constexpr int kProfiles = 20;
constexpr int kExtensions = 30;

// Makes the missing parent folders first, since an ofstream creates only the file. The temporary
// stream closes at the end of its statement, so the text is on disk before the next step.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A 32-letter id, distinct for each pair while p is below 26 and e below 676: the third letter
// carries what the second wraps. For p = 3, e = 29 it begins "ddb", and the rest stays 'a'.
std::string extension_id(int p, int e) {
  std::string id(32, 'a');
  id[0] = static_cast<char>('a' + p % 26);
  id[1] = static_cast<char>('a' + e % 26);
  id[2] = static_cast<char>('a' + e / 26);
  return id;
}

// Built once; the folder lives until the process ends.
const zc::testing::TempDir& tree() {
  // The static's initializer runs on the first call only, so repeated runs of the benchmark
  // function share one tree.
  static auto* dir = [] {
    auto* d = new zc::testing::TempDir();
    fs::path user_data = d->path() / "Google" / "Chrome" / "User Data";
    Json cache = Json::object();
    for (int p = 0; p < kProfiles; ++p) {
      std::string name = p == 0 ? "Default" : "Profile " + std::to_string(p);
      cache[name] = {{"name", "Person " + std::to_string(p)}};
      Json settings = Json::object();
      for (int e = 0; e < kExtensions; ++e) {
        // True once, for p = 10 and e = 29: the last extension of "Profile 10". The others get
        // hosts such as "search0.test".
        bool own = p == kProfiles / 2 && e == kExtensions - 1;
        std::string host = own ? "quorvantis.zelmor.app" : "search" + std::to_string(e) + ".test";
        Json manifest = {
            {"manifest_version", 3},
            {"name", "Extension " + std::to_string(e)},
            {"version", "1.0." + std::to_string(e)},
            {"description", std::string(400, 'x')},
            {"permissions", {"storage", "tabs", "activeTab"}},
            {"chrome_settings_overrides",
             {{"search_provider", {{"search_url", "https://" + host + "/s?q={searchTerms}"}}}}}};
        auto id = extension_id(p, e);
        write(user_data / name / "Extensions" / id / ("1.0." + std::to_string(e) + "_0") /
                  "manifest.json",
              manifest.dump(2));
        settings[id] = {{"state", 1},
                        {"first_install_time", "13350000000000000"},
                        {"granted_permissions", {{"api", {"storage", "tabs"}}}}};
      }
      write(user_data / name / "Preferences",
            Json{{"extensions", {{"settings", settings}}}, {"profile", {{"name", name}}}}.dump());
      write(user_data / name / "Secure Preferences", Json{{"extensions", Json::object()}}.dump());
    }
    // Written after the loop, because `cache` gains one entry per profile folder there.
    write(user_data / "Local State",
          Json{{"profile", {{"last_used", "Profile 3"}, {"info_cache", cache}}}}.dump());
    return d;
  }();
  return *dir;
}

void BrowserStatus(benchmark::State& state) {
  auto env = std::make_shared<zc::sys::fake::Environment>();
  // Points the scan at the tree, whose "Google/Chrome/User Data" lies under this folder. This
  // first call of `tree()` also builds it, outside the timed loop.
  env->set("LOCALAPPDATA", tree().path().string());
  const zc::sys::Platform facilities{.registry = std::make_shared<zc::sys::fake::Registry>(),
                                     .environment = env};
  std::size_t found = 0;
  for (auto _ : state) {
    auto status = zc::browser::status(facilities, "quorvantis.zelmor.app");
    found = status.profiles.size();
    benchmark::DoNotOptimize(status);
  }
  // A scan that found fewer profiles would look fast, so a count other than 20 is reported as an
  // error.
  if (found != kProfiles) state.SkipWithError("the tree was not read whole");
}
BENCHMARK(BrowserStatus)->Unit(benchmark::kMillisecond);

}  // namespace

// The target is only printed here; the measured time does not change the exit code.
int main(int argc, char** argv) {
  std::printf("target: browser_status over %d profiles x %d extensions under 20 ms\n", kProfiles,
              kExtensions);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
