/*
 * Lower-cases through ICU's UTF-16 string and back, so the result can differ in byte length from
 * the input.
 */
#include "app/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace quorvantis_lib::text {

std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace quorvantis_lib::text
