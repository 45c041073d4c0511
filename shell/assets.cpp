/*
 * Turns embedded Brotli assets back into bytes and builds the policy text for one document from
 * the configuration. The two functions are independent: each reads its arguments, keeps no state
 * and returns a new string.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <vector>

namespace shell {

Result<std::string> decompress(const Asset& asset) {
  // The buffer has exactly the recorded size, so a stream that decodes to more fails for lack of
  // room, and the size test below catches one that decodes to less.
  std::string out(asset.size, '\0');
  std::size_t size = out.size();
  auto rc = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size)
    return std::unexpected("asset " + std::string(asset.key) + " cannot be decompressed");
  return out;
}

std::string document_policy(const Config& config, std::string_view document_key) {
  std::vector<std::string> extra = config.assets.script_hashes;
  if (auto it = config.assets.inline_script_hashes.find(std::string(document_key));
      it != config.assets.inline_script_hashes.end())
    extra.insert(extra.end(), it->second.begin(), it->second.end());
  const bool keep_script_src = std::find(config.csp_keep_exact.begin(), config.csp_keep_exact.end(),
                                         "script-src") != config.csp_keep_exact.end();

  std::string out;
  std::string_view rest = config.csp;
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string_view directive = rest.substr(0, semi);
    // The last directive may have no semicolon; rest then becomes empty, which ends the loop.
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    while (directive.starts_with(' ')) directive.remove_prefix(1);
    while (directive.ends_with(' ')) directive.remove_suffix(1);
    // Empty pieces are dropped, so "a;;b;" comes out as "a; b".
    if (directive.empty()) continue;
    if (!out.empty()) out += "; ";
    out += directive;
    std::string_view name = directive.substr(0, directive.find(' '));
    // Digests extend a script-src the policy already has; none is added for them.
    if (name == "script-src" && !keep_script_src)
      for (const auto& source : extra) out += " " + source;
  }
  return out;
}

}  // namespace shell
