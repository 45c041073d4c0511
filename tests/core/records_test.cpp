/*
 * Checks how the product record is built and answered, and how clock times become Unix
 * milliseconds. The record comes from `ProductInfo::make`, which takes its packaged flag from the
 * identity passed in, and `commands::product_info` then turns the core's record into JSON whose
 * key order and value types are pinned here.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/commands.hpp"
#include "core/core.hpp"
#include "core/sys/fake/package.hpp"
#include "core/sys/platform.hpp"
#include "product/version.hpp"
#include "tests/support/core_fixture.hpp"

namespace zc = zelmor_core;

namespace {

TEST(ProductInfo, MakeFormsBaseAndPlaceholders) {
  zc::sys::fake::PackageIdentity package;
  auto info = zc::ProductInfo::make("quorvantis", "Quorvantis", "#0E6B4F", "E", "Tag.",
                                    "zelmor-quorvantis", package);
  EXPECT_EQ(info.base, "https://quorvantis." + std::string(zc::maker_domain()));
  EXPECT_EQ(info.version, product::kVersion);
}

TEST(ProductInfo, PackagedFollowsTheProcessIdentity) {
  struct Case {
    std::shared_ptr<zc::sys::PackageIdentity> identity;
    bool packaged;
  };
  // An identity built without arguments stands for an unpackaged process, one with two names for a
  // packaged one.
  for (const auto& c :
       {Case{std::make_shared<zc::sys::fake::PackageIdentity>(), false},
        Case{std::make_shared<zc::sys::fake::PackageIdentity>(u"Zelmor.Quorvantis_1.0.0.0_x64__abc",
                                                              u"Zelmor.Quorvantis_abc!App"),
             true}}) {
    EXPECT_EQ(zc::ProductInfo::make("p", "P", "#000000", "", "", "s", *c.identity).packaged,
              c.packaged);
  }
}

TEST(ProductInfo, AnswerKeepsKeyOrderAndTypes) {
  zc::testing::CoreFixture fx;
  fx.core->info.version = "2.3.4";
  auto answer = zc::commands::product_info(*fx.core);
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "brand", "base", "color", "emoji", "tagline",
                                            "scheme", "packaged", "version"}));
  EXPECT_TRUE(answer["packaged"].is_boolean());
  EXPECT_EQ(answer["version"], "2.3.4");
  for (const auto& [k, v] : answer.items()) {
    if (k != "packaged") {
      EXPECT_TRUE(v.is_string()) << k;
    }
  }
  // Offset 0 is the opening brace, so finding the quoted key at 1 means `id` is also first in the
  // serialized text.
  EXPECT_EQ(answer.dump().find("\"id\""), 1u);
}

TEST(NowMs, TruncatesSubMilliseconds) {
  using namespace std::chrono;
  // 1,999,900 µs is 1999.9 ms: cutting off gives 1999, where rounding would give 2000.
  auto t = system_clock::time_point(duration_cast<system_clock::duration>(microseconds(1'999'900)));
  EXPECT_EQ(zc::to_unix_ms(t), 1999);
  // Read first, so it cannot exceed the later reading unless the system clock is set back in
  // between.
  auto before = zc::now_ms();
  auto from_clock = zc::to_unix_ms(system_clock::now());
  EXPECT_LE(before, from_clock);
  EXPECT_GT(before, 1'700'000'000'000);
}

}  // namespace
