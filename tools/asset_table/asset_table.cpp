/*
 * Turns a folder of built web pages into C++ source that embeds them. scan compresses each regular
 * file with Brotli, sorts the entries by key and then collects script digests in
 * Content-Security-Policy form, one list for script files and one per page for inline scripts.
 * render takes that table and a function name and writes byte arrays plus a function that fills a
 * shell::AssetTable. write_if_changed stores text only where it differs from the file. Failures
 * travel back as messages in Result.
 */
#include "tools/asset_table/asset_table.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace asset_table {

namespace {

// The suffix only picks a Brotli tuning mode, so a wrong guess can cost size but not correctness.
// Case counts: "/A.HTML" is treated as generic.
bool is_text(std::string_view key) {
  for (std::string_view ext : {".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map"})
    if (key.ends_with(ext)) return true;
  return false;
}

char lower(char c) {
  // std::tolower is undefined for negative values, which a plain char above 0x7F may have.
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Case-insensitive search for an ASCII needle.
std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.empty() || text.size() < needle.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    bool match = true;
    for (std::size_t j = 0; j < needle.size() && match; ++j)
      match = lower(text[i + j]) == lower(needle[j]);
    if (match) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Walks a start tag's attributes from `pos` (just after the tag name) to its closing '>'.
// Answers the position after '>' and whether a src attribute was seen.
std::pair<std::size_t, bool> read_start_tag(std::string_view html, std::size_t pos) {
  // Quoted values are skipped whole, so neither a '>' nor the word src inside quotes counts:
  // <script data-x="src>"> leaves this false. A tag that never closes ends at html.size().
  bool has_src = false;
  while (pos < html.size()) {
    while (pos < html.size() && (is_space(html[pos]) || html[pos] == '/')) ++pos;
    if (pos >= html.size()) break;
    if (html[pos] == '>') return {pos + 1, has_src};
    std::size_t name_start = pos;
    while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
           html[pos] != '/')
      ++pos;
    std::string name;
    for (std::size_t i = name_start; i < pos; ++i) name += lower(html[i]);
    // Only the full name counts, in either letter case; data-src does not.
    if (name == "src") has_src = true;
    while (pos < html.size() && is_space(html[pos])) ++pos;
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      while (pos < html.size() && is_space(html[pos])) ++pos;
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        char quote = html[pos++];
        while (pos < html.size() && html[pos] != quote) ++pos;
        if (pos < html.size()) ++pos;
      } else {
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
      }
    }
  }
  return {html.size(), has_src};
}

// An HTML parser turns CR LF and a lone CR into LF, so an inline script must be hashed in that
// form to match the browser's digest. "a\r\nb\rc" becomes "a\nb\nc".
std::string normalise_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Accepts identifiers joined by "::". "web::pages" passes, while "::f", "f::", "a:b" and "2x" fail
// through an empty part, a stray colon or a leading digit. Keywords are not checked.
bool valid_function_name(std::string_view name) {
  if (name.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find("::", start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || std::isdigit(static_cast<unsigned char>(part[0]))) return false;
    for (char c : part)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    if (end == std::string_view::npos) return true;
    start = end + 2;
  }
}

// A C++ string literal; octal escapes, since a hex escape would swallow following digits.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // As unsigned, bytes from 0x80 up compare correctly and print as three octal digits. A newline
    // becomes \012, and '?' becomes \077 so that no trigraph can form.
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7F || c == '?') {
      out += fmt::format("\\{:03o}", c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace

std::string script_digest(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  // A SHA-256 digest has 32 bytes, giving 4 * 11 = 44 characters. The extra one is for the
  // terminating NUL that EVP_EncodeBlock writes, and the resize below drops it.
  std::string base64(4 * ((size + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                static_cast<int>(size));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < html.size()) {
    std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) break;
    // Comments are skipped first, so a script tag inside one yields no digest. An unclosed comment
    // takes the rest of the page.
    if (html.substr(lt, 4) == "<!--") {
      std::size_t end = html.find("-->", lt + 4);
      pos = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    // The character after the name must end it, so <scripted> is not taken for a script.
    bool is_script = find_ci(html.substr(lt, 7), "<script", 0) == 0 && lt + 7 < html.size() &&
                     (is_space(html[lt + 7]) || html[lt + 7] == '>' || html[lt + 7] == '/');
    if (!is_script) {
      pos = lt + 1;
      continue;
    }
    auto [body_start, has_src] = read_start_tag(html, lt + 7);
    // The body is raw text up to the closing tag; a '<' inside it does not start a new tag.
    std::size_t close = find_ci(html, "</script", body_start);
    std::size_t body_end = close == std::string_view::npos ? html.size() : close;
    if (!has_src) out.push_back(normalise_newlines(html.substr(body_start, body_end - body_start)));
    if (close == std::string_view::npos) break;
    std::size_t gt = html.find('>', close);
    pos = gt == std::string_view::npos ? html.size() : gt + 1;
  }
  return out;
}

Result<std::vector<std::uint8_t>> compress(std::string_view key, std::string_view content) {
  // The bound is 0 if the size would overflow, hence the test for empty. The size variable goes in
  // as the capacity and comes back as the length written.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()));
  std::size_t size = out.size();
  if (out.empty() || !BrotliEncoderCompress(
                         BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                         is_text(key) ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, content.size(),
                         reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data()))
    return std::unexpected(fmt::format("cannot compress {}", key));
  out.resize(size);
  return out;
}

Result<Table> scan(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    return std::unexpected(fmt::format("{} is not a folder", folder.string()));
  Table table;
  std::filesystem::recursive_directory_iterator it(
      folder, std::filesystem::directory_options::follow_directory_symlink, ec);
  if (ec) return std::unexpected(fmt::format("cannot read {}: {}", folder.string(), ec.message()));
  for (; it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec)
      return std::unexpected(fmt::format("cannot read {}: {}", folder.string(), ec.message()));
    if (!it->is_regular_file(ec)) continue;
    const auto& path = it->path();
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The input stream is tested, not the string stream: copying an empty file sets the fail bit
    // on the target only, so empty files are still accepted.
    if (!in) return std::unexpected(fmt::format("cannot read {}", path.string()));
    Entry entry;
    // For the folder "dist", the file "dist/js/a.js" gets the key "/js/a.js".
    entry.key = "/" + path.lexically_relative(folder).generic_string();
    entry.content = text.str();
    auto packed = compress(entry.key, entry.content);
    if (!packed) return std::unexpected(packed.error());
    entry.brotli = std::move(*packed);
    table.entries.push_back(std::move(entry));
  }
  // Directory order is unspecified. Sorting before the digests are gathered makes the same files
  // give the same generated text.
  std::sort(table.entries.begin(), table.entries.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  for (const auto& e : table.entries) {
    if (e.key.ends_with(".js") || e.key.ends_with(".mjs"))
      table.script_hashes.push_back(script_digest(e.content));
    if (e.key.ends_with(".html")) {
      // The lookup creates the list even for a page without inline scripts, so each .html entry
      // appears in the map. Repeated scripts in a page are listed once.
      auto& hashes = table.inline_script_hashes[e.key];
      for (const auto& script : inline_scripts(e.content)) {
        auto digest = script_digest(script);
        if (std::find(hashes.begin(), hashes.end(), digest) == hashes.end())
          hashes.push_back(digest);
      }
    }
  }
  return table;
}

Result<std::string> render(const Table& table, std::string_view function) {
  if (!valid_function_name(function))
    return std::unexpected(fmt::format("{} is not a C++ function name", function));
  // Splits at the last "::": "a::b::f" gives the namespace "a::b" and the name "f".
  auto last = function.rfind("::");
  std::string_view ns = last == std::string_view::npos ? "" : function.substr(0, last);
  std::string_view name = last == std::string_view::npos ? function : function.substr(last + 2);

  std::string out;
  out += "// Generated by asset_table from the built pages; edit the pages, not this file.\n";
  out += "#include <cstdint>\n#include <span>\n\n#include \"shell/config.hpp\"\n\nnamespace {\n";
  // The index names the array, and the loop that fills the table uses the same index, so both must
  // run over the entries in the same order.
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    const auto& bytes = table.entries[i].brotli;
    out += fmt::format("// {}\nconstexpr std::uint8_t kAsset{}[] = {{", table.entries[i].key, i);
    for (std::size_t b = 0; b < bytes.size(); ++b) {
      if (b % 24 == 0) out += "\n   ";
      out += fmt::format(" {},", bytes[b]);
    }
    out += "\n};\n";
  }
  out += "}  // namespace\n\n";
  if (!ns.empty()) out += fmt::format("namespace {} {{\n\n", ns);
  out += fmt::format("shell::AssetTable {}() {{\n  shell::AssetTable table;\n", name);
  // The size written is that of the uncompressed content; the span itself carries the compressed
  // length.
  for (std::size_t i = 0; i < table.entries.size(); ++i)
    out += fmt::format(
        "  table.assets.push_back({{{}, std::span<const std::uint8_t>(kAsset{}), {}}});\n",
        literal(table.entries[i].key), i, table.entries[i].content.size());
  for (const auto& h : table.script_hashes)
    out += fmt::format("  table.script_hashes.push_back({});\n", literal(h));
  for (const auto& [key, hashes] : table.inline_script_hashes) {
    out += fmt::format("  table.inline_script_hashes[{}] = {{", literal(key));
    for (std::size_t i = 0; i < hashes.size(); ++i)
      out += fmt::format("{}{}", i ? ", " : "", literal(hashes[i]));
    out += "};\n";
  }
  out += "  return table;\n}\n";
  if (!ns.empty()) out += fmt::format("\n}}  // namespace {}\n", ns);
  return out;
}

Result<> write_if_changed(const std::filesystem::path& path, std::string_view text) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream old;
      old << in.rdbuf();
      // Leaving an equal file alone keeps its modification time, so a build does not recompile
      // what depends on it.
      if (old.str() == text) return {};
    }
  }
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // The text goes to a neighbouring file first and is then renamed over the target, so a failed
  // write leaves the old file whole. The inner block closes the stream before the rename.
  auto temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) return std::unexpected(fmt::format("cannot write {}", temp.string()));
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) return std::unexpected(fmt::format("cannot write {}: {}", path.string(), ec.message()));
  return {};
}

}  // namespace asset_table
