// The time zone of this process for one scope: TZ set and read, the one before put back
// afterwards. Zones are given in POSIX spelling ("KIT-14" is 14 hours east of Greenwich), which
// needs no zone database.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zelmor_core::testing {

class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ~ZoneScope() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Zones far from UTC on either side and at half hours, with their offsets east of UTC: a time
// taken in the wrong zone is hours off, and in some of them on another day.
struct TestZone {
  const char* tz;
  int east_seconds;
};
inline constexpr TestZone kTestZones[] = {{"UTC0", 0},
                                          {"KIT-14", 14 * 3600},
                                          {"BIT+12", -12 * 3600},
                                          {"IST-5:30", 5 * 3600 + 1800},
                                          {"NST+3:30", -(3 * 3600 + 1800)}};

}  // namespace zelmor_core::testing
