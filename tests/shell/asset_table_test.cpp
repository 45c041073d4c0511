// The asset-table generator: the inline scripts it finds, and a round trip through the build
// (the test pages' table, generated and compiled by zelmor_add_asset_table) checked against
// the files themselves and against digests computed by the openssl tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "shell/assets.hpp"
#include "tests/shell/gtk_harness.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/asset_table/asset_table.hpp"

namespace {

// Checks the generator in two ways: scan, render and the two script functions are called directly
// on small inputs, and the table compiled into the test is compared with the pages on disk.
// Expected digests of files come from openssl_digest, so the generator's hashing is not measured
// against itself. The last test reads kPages at run time, so a page edited after the build makes
// it fail until the table is generated again.
const std::filesystem::path kPages = SHELL_TEST_PAGES;

// Binary mode keeps the bytes as they are, which digests and sizes depend on. A file that cannot
// be opened reads as empty text.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The policy source of a file's content, as `openssl dgst -sha256 -binary | openssl base64`
// computes it.
std::string openssl_digest(const std::filesystem::path& file) {
  // The quotes keep a path with spaces in one piece, and -A puts the base64 on one line, so no
  // line feed gets into the policy source.
  std::string command = "openssl dgst -sha256 -binary '" + file.string() + "' | openssl base64 -A";
  FILE* pipe = popen(command.c_str(), "r");
  // No digest equals this text, so the caller's comparison fails and shows the reason.
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return "'sha256-" + out + "'";
}

TEST(AssetTableGenerator, FindsTheInlineScriptsAsTheParserSeesThem) {
  const std::string html =
      "<!doctype html><html><head>\r\n"
      "<script type=\"module\" src=\"/a.js\"></script>\n"
      "<!-- <script>commented out</script> -->\n"
      "<SCRIPT data-x='a > b'>one();\r\ntwo();</SCRIPT>\n"
      "<script>three()</script >\n"
      "<scripts>not a script</scripts>\n"
      "<script src=x.js>ignored</script>\n"
      "<script\ttype=module>four()</script>\n";
  // Scripts with a src, the commented one and the <scripts> element give nothing. The CR LF inside
  // the first script becomes a single LF, because an HTML parser normalises line breaks before the
  // script has a text to hash.
  EXPECT_EQ(asset_table::inline_scripts(html),
            (std::vector<std::string>{"one();\ntwo();", "three()", "four()"}));
  EXPECT_EQ(asset_table::inline_scripts("<script>unterminated"),
            (std::vector<std::string>{"unterminated"}));
}

TEST(AssetTableGenerator, DigestIsTheBase64OfTheSha256) {
  // The well-known SHA-256 of the empty string.
  EXPECT_EQ(asset_table::script_digest(""),
            "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  zelmor_core::testing::TempDir dir;
  // The dash takes several bytes in UTF-8, so this covers text beyond ASCII. The temporary stream
  // closes at the end of the statement, before the file is read.
  std::ofstream(dir / "s.js") << "window.x = '—';\n";
  EXPECT_EQ(asset_table::script_digest(read_file(dir / "s.js")), openssl_digest(dir / "s.js"));
}

TEST(AssetTableGenerator, RefusesWhatCannotBecomeATable) {
  zelmor_core::testing::TempDir dir;
  EXPECT_FALSE(asset_table::scan(dir / "missing").has_value());
  auto table = asset_table::scan(dir.path());
  ASSERT_TRUE(table.has_value());
  // Refused are an empty name, a leading digit, an empty part on either side of "::", a space and
  // a hyphen.
  for (const char* bad : {"", "1x", "a::", "::a", "a b", "a-b"})
    EXPECT_FALSE(asset_table::render(*table, bad).has_value()) << bad;
  EXPECT_TRUE(asset_table::render(*table, "a::b_2::c").has_value());
}

TEST(AssetTableGenerator, RoundTripThroughTheBuild) {
  const shell::AssetTable table = shell::testing::test_pages();

  std::vector<std::string> expected_keys, expected_scripts;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kPages)) {
    if (!entry.is_regular_file()) continue;  // follows the bridge's symbolic link
    auto key = "/" + entry.path().lexically_relative(kPages).generic_string();
    expected_keys.push_back(key);
    if (key.ends_with(".js")) expected_scripts.push_back(key);
  }
  // Directory iteration has no fixed order. Sorting here also means that the table itself must be
  // sorted by key.
  std::sort(expected_keys.begin(), expected_keys.end());
  std::sort(expected_scripts.begin(), expected_scripts.end());

  std::vector<std::string> keys;
  for (const auto& asset : table.assets) {
    keys.push_back(std::string(asset.key));
    auto content = shell::decompress(asset);
    ASSERT_TRUE(content.has_value()) << content.error();
    // The leading slash has to go: joining an absolute path would replace kPages instead of
    // extending it.
    const auto file = kPages / asset.key.substr(1);
    EXPECT_EQ(*content, read_file(file)) << asset.key;
    EXPECT_EQ(asset.size, std::filesystem::file_size(file)) << asset.key;
    // Compression can lengthen a tiny file, so up to 7 extra bytes pass.
    EXPECT_LT(asset.brotli.size(), asset.size + 8) << asset.key;
  }
  EXPECT_EQ(keys, expected_keys);

  std::vector<std::string> digests;
  for (const auto& key : expected_scripts)
    digests.push_back(openssl_digest(kPages / key.substr(1)));
  // Hashes are compared by position, in the order of the sorted script keys.
  EXPECT_EQ(table.script_hashes, digests);

  // index.html has one inline script; its digest is that of exactly its text.
  zelmor_core::testing::TempDir dir;
  std::ofstream(dir / "inline.js", std::ios::binary) << "window.inlineRan = true;";
  ASSERT_TRUE(table.inline_script_hashes.contains("/index.html"));
  EXPECT_EQ(table.inline_script_hashes.at("/index.html"),
            (std::vector<std::string>{openssl_digest(dir / "inline.js")}));
}

}  // namespace
