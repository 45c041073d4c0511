// Serving the embedded page assets: Brotli decompression and the security policy header.
#pragma once

#include <string>
#include <string_view>

#include "shell/config.hpp"
#include "shell/types.hpp"

namespace shell {

// The decompressed content of an asset.
Result<std::string> decompress(const Asset& asset);

// The policy sent with a document: `Config::csp` with script-src extended by the table's
// script digests and the document's inline-script digests; directives listed in
// `csp_keep_exact` are left exactly as configured.
std::string document_policy(const Config& config, std::string_view document_key);

}  // namespace shell
