// The configuration the program is built with: identity, windows, the page security policy
// with the digests of the scripts really embedded, the pages' permissions, the window icon
// and the asset table made from the front end's build output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "app/config/config.hpp"
#include "shell/assets.hpp"
#include "shell/basic_app.hpp"
#include "tools/asset_table/asset_table.hpp"

namespace {

namespace cfg = quorvantis_lib::config;
constexpr std::string_view kBase = "https://quorvantis.zelmor.app";

// The static inside is built on the first call and then shared, so what the environment says at
// that moment is fixed for the later callers. Tests that need other inputs call generated_context
// themselves.
const shell::Config& config() {
  static const shell::Config c = cfg::generated_context(cfg::embedded_assets(), kBase);
  return c;
}

// Gives the decompressed text of an asset. An unknown key and a failed decompression both come
// back as an empty string, so callers check for content before they rely on it.
std::string served(std::string_view key) {
  const shell::Asset* asset = config().assets.find(key);
  if (asset == nullptr) return {};
  auto text = shell::decompress(*asset);
  return text ? *text : std::string{};
}

// The asset key matching a pattern such as "/assets/lib-[^.]+\\.js".
std::string key_like(const std::string& pattern) {
  // regex_match has to cover the whole key, so a pattern starts with the slash and escapes its
  // dots. If several keys match, the last one in the table is returned; with no match the result
  // is empty.
  std::regex re(pattern);
  std::string found;
  for (const auto& a : config().assets.assets)
    if (std::regex_match(std::string(a.key), re)) found = a.key;
  return found;
}

TEST(Config, IdentityAndPackage) {
  const auto& c = config();
  EXPECT_EQ(c.product_name, "Quorvantis");
  EXPECT_EQ(c.identifier, "com.zelmor.quorvantis");
  EXPECT_EQ(c.version, "0.2.3");
  // U+2014 as UTF-8, a space on each side.
  EXPECT_EQ(c.description,
            "Quorvantis \xE2\x80\x94 compare prices across stores and get told when they drop");
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"zelmor-quorvantis"});
  // Being constexpr, this copy forces the version to be parsed at compile time; the expectations
  // below then read the finished parts.
  constexpr auto v = cfg::kPackage.version;
  EXPECT_TRUE(v.valid);
  EXPECT_EQ((std::tuple{v.major, v.minor, v.patch}), (std::tuple{0, 2, 3}));
  EXPECT_EQ(cfg::kPackage.package_name, "quorvantis");
  EXPECT_EQ(cfg::kPackage.authors, "");
}

// Exactly three dot-separated numbers are accepted. The refused texts have too few or too many
// parts, a letter, a leading v, a leading zero as in 02, a pre-release or build suffix, or an
// empty part.
TEST(Config, VersionsAndDevelopmentAddressesAreCheckedWhenBuilt) {
  for (std::string_view bad :
       {"", "0.2", "0.2.3.4", "0.2.x", "v0.2.3", "0.02.3", "0.2.3-beta", "0.2.3+build", "1..2"})
    EXPECT_FALSE(cfg::parse_semver(bad).valid) << bad;
  constexpr auto ten = cfg::parse_semver("10.0.12");
  static_assert(ten.valid && ten.major == 10 && ten.patch == 12);
  // An accepted address has plain http, a host, a port and a closing slash. The refused ones break
  // this one point at a time: https, no port, no host, no slash, a space in the host, a port of
  // six digits.
  EXPECT_TRUE(cfg::is_dev_url("http://localhost:5181/"));
  for (std::string_view bad :
       {"https://localhost:5181/", "http://localhost/", "http://:5181/", "http://localhost:5181",
        "http://local host:5181/", "http://localhost:518100/"})
    EXPECT_FALSE(cfg::is_dev_url(bad)) << bad;
}

TEST(Config, Windows) {
  const auto& w = config().windows;
  // This has to be an ASSERT: the test goes on to index w[0] and w[1], which would read past the
  // end of a shorter list. The order matters too, main first and quick second.
  ASSERT_EQ(w.size(), 2u);
  const auto& main = w[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Quorvantis");
  // The minimum sizes are optional, so the expected values are wrapped in std::optional to tell an
  // unset limit from a number.
  EXPECT_EQ((std::tuple{main.width, main.height, main.min_width, main.min_height}),
            (std::tuple{1080, 720, std::optional(760), std::optional(520)}));
  EXPECT_FALSE(main.max_width || main.max_height);
  EXPECT_TRUE(main.center && main.resizable && main.decorations && main.focus);
  // Both windows are configured hidden, so showing them is left to code that runs after they are
  // created.
  EXPECT_FALSE(main.visible || main.always_on_top || main.skip_taskbar);
  EXPECT_EQ(
      (std::tuple{main.background.r, main.background.g, main.background.b, main.background.a}),
      (std::tuple{250, 251, 250, 255}));

  const auto& quick = w[1];
  EXPECT_EQ(quick.label, "quick");
  EXPECT_EQ(quick.url, "quick.html");
  EXPECT_EQ(quick.title, "Quorvantis \xE2\x80\x94 Quick compare");
  EXPECT_EQ((std::tuple{quick.width, quick.height}), (std::tuple{600, 460}));
  EXPECT_FALSE(quick.min_width || quick.min_height || quick.max_width || quick.max_height);
  EXPECT_TRUE(quick.center && quick.always_on_top && quick.skip_taskbar && quick.focus);
  EXPECT_FALSE(quick.visible || quick.resizable || quick.decorations);
  EXPECT_EQ(
      (std::tuple{quick.background.r, quick.background.g, quick.background.b, quick.background.a}),
      (std::tuple{255, 255, 255, 255}));
}

TEST(Config, PolicyConnectsOnlyToTheProductsService) {
  // The whole policy is compared as one string, so an added source, a dropped directive or a
  // changed order fails here.
  EXPECT_EQ(config().csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
            "'self' https: data: blob:; font-src 'self' data:; connect-src 'self' "
            "https://quorvantis.zelmor.app");
  // A development web base: its origin, without path or query.
  for (std::string_view base : {"http://127.0.0.1:8787", "http://127.0.0.1:8787/api?x=1"})
    EXPECT_TRUE(
        cfg::content_security_policy(base).ends_with("connect-src 'self' http://127.0.0.1:8787"))
        << base;
  // Pairs with the per-document policy below, where script-src gains digests while style-src stays
  // exactly as written here.
  EXPECT_EQ(config().csp_keep_exact, std::vector<std::string>{"style-src"});
}

TEST(Config, EachDocumentIsServedWithTheDigestsOfTheEmbeddedScripts) {
  const auto& c = config();
  // Collected in the order lib, main, quick. The comparison with script_hashes is between vectors,
  // so the table has to list its digests in this same order.
  std::vector<std::string> digests;
  for (const char* name : {"lib", "main", "quick"}) {
    std::string key = key_like(std::string("/assets/") + name + "-[A-Za-z0-9_-]{8}\\.js");
    ASSERT_FALSE(key.empty()) << name;
    // The digest is taken over the decompressed text, the form in which a page receives the
    // script, and not over the stored Brotli bytes.
    digests.push_back(asset_table::script_digest(served(key)));
  }
  EXPECT_EQ(c.assets.script_hashes, digests);
  for (const char* document : {"/index.html", "/quick.html"}) {
    // The entry must exist even though it is empty: at() throws for a missing document, and an
    // empty list states that the page has no inline scripts.
    ASSERT_TRUE(c.assets.inline_script_hashes.contains(document)) << document;
    EXPECT_TRUE(c.assets.inline_script_hashes.at(document).empty()) << document;
    // The three digests go straight after 'self' in script-src, separated by single spaces. Both
    // documents get the same three, although neither page loads all of the scripts.
    EXPECT_EQ(shell::document_policy(c, document),
              "default-src 'self'; script-src 'self' " + digests[0] + " " + digests[1] + " " +
                  digests[2] +
                  "; style-src 'self' 'unsafe-inline'; img-src 'self' https: data: blob:; "
                  "font-src 'self' data:; connect-src 'self' https://quorvantis.zelmor.app");
  }
}

TEST(Config, EmbedsTheFrontEndsNineAssetsCompressed) {
  const auto& table = config().assets;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/index.html", "text/html"},
      {"/quick.html", "text/html"},
      {"/assets/lib-[A-Za-z0-9_-]{8}\\.js", "text/javascript"},
      {"/assets/main-[A-Za-z0-9_-]{8}\\.js", "text/javascript"},
      {"/assets/quick-[A-Za-z0-9_-]{8}\\.js", "text/javascript"},
      {"/assets/lib-[A-Za-z0-9_-]{8}\\.css", "text/css"},
      {"/assets/main-[A-Za-z0-9_-]{8}\\.css", "text/css"},
      {"/icon\\.png", "image/png"},
      {"/omnibox\\.png", "image/png"},
  };
  // Equal counts together with a match for each pattern below mean that an extra file in the build
  // output fails the test, as does a missing one.
  ASSERT_EQ(table.assets.size(), expected.size());
  for (const auto& [pattern, type] : expected) {
    std::string key = key_like(pattern);
    ASSERT_FALSE(key.empty()) << pattern;
    const shell::Asset* asset = table.find(key);
    EXPECT_EQ(shell::mime_type(key), type) << key;
    auto content = shell::decompress(*asset);
    ASSERT_TRUE(content.has_value()) << key;
    // The size field holds the length before compression, so it is compared with the decompressed
    // content and not with the stored bytes.
    EXPECT_EQ(content->size(), asset->size) << key;
    EXPECT_GT(asset->size, 0u) << key;
    // Text shrinks; a PNG is compressed already, yet the stored form is Brotli too.
    if (type != "image/png") EXPECT_LT(asset->brotli.size(), asset->size) << key;
  }
  EXPECT_EQ(table.find("/nothing.js"), nullptr);
  EXPECT_EQ(table.find("index.html"), nullptr);  // keys begin with "/"
}

TEST(Config, DocumentsNameExactlyTheEmbeddedAssets) {
  struct Case {
    std::string document;
    std::string title;
    std::vector<std::string> names;  // in document order
  };
  const std::vector<Case> cases = {
      {"/index.html",
       "Quorvantis",
       {key_like("/assets/main-.*\\.js"), key_like("/assets/lib-.*\\.js"),
        key_like("/assets/lib-.*\\.css"), key_like("/assets/main-.*\\.css")}},
      {"/quick.html",
       "Quorvantis \xE2\x80\x94 Quick compare",
       {key_like("/assets/quick-.*\\.js"), key_like("/assets/lib-.*\\.js"),
        key_like("/assets/lib-.*\\.css")}},
  };
  // The raw string needs its own delimiter, re, because the pattern itself contains a closing
  // bracket followed by a quote, which would end a plain raw string early.
  const std::regex reference(R"re((?:src|href)="([^"]+)")re");
  for (const auto& c : cases) {
    std::string html = served(c.document);
    ASSERT_FALSE(html.empty()) << c.document;
    EXPECT_NE(html.find("<title>" + c.title + "</title>"), std::string::npos) << c.document;
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(html.find("<div id=\"app\"></div>"), std::string::npos);
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference);
         it != std::sregex_iterator(); ++it)
      names.push_back((*it)[1]);
    // Comparing whole vectors checks order and completeness together: one more src or href in the
    // page, such as an icon link, would make the lists differ.
    EXPECT_EQ(names, c.names) << c.document;
    EXPECT_TRUE(asset_table::inline_scripts(html).empty()) << c.document;
    EXPECT_EQ(html.find("<style"), std::string::npos) << c.document;
  }
  EXPECT_NE(served("/quick.html").find("<body class=\"quick\">"), std::string::npos);
}

TEST(Config, ImagesAreRgbaPngsOfTheirSizes) {
  auto ihdr = [](const std::string& png) {
    // Reads a big-endian number. Going through unsigned char keeps bytes above 127 from being
    // sign-extended. The width 1350 is stored as 00 00 05 46, which gives 5 * 256 + 70.
    auto be32 = [&](std::size_t at) {
      return (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
             (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
             (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
             static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 3]));
    };
    // Width, height, bit depth and colour type (6: RGBA) of the header chunk.
    return std::tuple{be32(16), be32(20), static_cast<int>(png[24]), static_cast<int>(png[25])};
  };
  for (const auto& [key, width, height] :
       {std::tuple{"/icon.png", 512u, 512u}, std::tuple{"/omnibox.png", 1350u, 506u}}) {
    std::string png = served(key);
    // 33 bytes are the 8 of the signature and the 25 of the header chunk: length 4, type 4, data
    // 13, checksum 4. Passing this makes the fixed offsets up to 25 valid to read.
    ASSERT_GT(png.size(), 33u) << key;
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n") << key;
    EXPECT_EQ(ihdr(png), (std::tuple{width, height, 8, 6})) << key;
  }
}

TEST(Config, WindowIconIsTheInitialOnTheBrandGreen) {
  const shell::Icon& icon = config().default_icon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto px = [&](int x, int y) {
    // Rows run from the top with four bytes a pixel. For px(15, 7) the offset is (7 * 32 + 15) * 4
    // = 956, within the 4096 bytes asserted above.
    const auto* p = &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
    return std::tuple{int{p[0]}, int{p[1]}, int{p[2]}, int{p[3]}};
  };
  const auto green = std::tuple{0x0E, 0x6B, 0x4F, 255};
  const auto white = std::tuple{255, 255, 255, 255};
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
    EXPECT_EQ(std::get<3>(px(x, y)), 0) << x << "," << y;  // transparent corners
  EXPECT_EQ(px(2, 16), green);                             // left of the letter
  EXPECT_EQ(px(15, 14), green);                            // the letter's hole
  EXPECT_EQ(px(15, 7), white);                             // the top of the ring
  EXPECT_EQ(px(22, 21), white);                            // the tail
  EXPECT_EQ(px(29, 3), green);                             // far corner, inside the rounding
  EXPECT_EQ(config().default_icon.rgba, cfg::default_icon().rgba);
}

TEST(Config, PagesMayCallOnlyTheGrantedFrameworkCommands) {
  const auto& cap = config().capability;
  EXPECT_EQ(cap.windows, (std::set<std::string>{"main", "quick"}));
  EXPECT_EQ(cap.commands, (std::set<std::string>{"emit", "emit_to", "listen", "open_url",
                                                 "start_dragging", "unlisten"}));
  struct Case {
    std::string window, command, url;
    bool allowed;
  };
  // Windows and commands match by exact name, so "Main" is refused where "main" passes. For
  // open_url the scheme decides as well: https, http, mailto and tel pass, while file, javascript
  // and the program's own deep link scheme do not.
  const std::vector<Case> cases = {
      {"main", "listen", "", true},
      {"quick", "emit", "", true},
      {"quick", "start_dragging", "", true},
      {"main", "start_dragging", "", true},
      {"main", "open_url", "https://quorvantis.zelmor.app/privacy", true},
      {"main", "open_url", "http://example.com/", true},
      {"quick", "open_url", "mailto:support@zelmor.app", true},
      {"main", "open_url", "tel:+15551234", true},
      {"main", "open_url", "file:///etc/passwd", false},
      {"main", "open_url", "javascript:alert(1)", false},
      {"main", "open_url", "zelmor-quorvantis://watchlist", false},
      {"main", "register", "", false},  // global shortcuts stay native
      {"main", "write_text", "", false},
      {"main", "reveal_item_in_dir", "", false},
      {"other", "listen", "", false},
      {"Main", "listen", "", false},
  };
  for (const auto& c : cases) {
    shell::Json args = shell::Json::object();
    // The argument is left out when the case has no address, so the other commands are checked
    // with an empty object.
    if (!c.url.empty()) args["url"] = c.url;
    EXPECT_EQ(shell::check_permission(cap, c.window, c.command, args).has_value(), c.allowed)
        << c.window << " " << c.command << " " << c.url;
  }
}

TEST(Config, DevelopmentServerOnlyWhenAskedForInADevelopmentBuild) {
  struct Case {
    const char* value;  // null: not set
    bool dev_server;
  };
  // The value must be exactly "1", and even then the result depends on the build: with
  // ZELMOR_DEV_BUILD at 0 the last case expects no address either.
  for (const auto& c : {Case{nullptr, false}, Case{"0", false}, Case{"yes", false},
                        Case{"1", ZELMOR_DEV_BUILD != 0}}) {
    if (c.value == nullptr) {
      unsetenv("QUORVANTIS_DEV_SERVER");
    } else {
      setenv("QUORVANTIS_DEV_SERVER", c.value, 1);
    }
    // A fresh context is made for each value, because config() keeps the one from its first call
    // and would not see the variable change.
    auto made = cfg::generated_context({}, kBase);
    EXPECT_EQ(made.dev_url.has_value(), c.dev_server) << (c.value ? c.value : "unset");
    if (made.dev_url) EXPECT_EQ(*made.dev_url, "http://localhost:5181/");
  }
  // The last case leaves the variable set for the whole process. Clearing it keeps a config() that
  // is first built after this test from picking up the development server.
  unsetenv("QUORVANTIS_DEV_SERVER");
}

}  // namespace
