// Text helpers, the one home of each: UTF-8 code points (reading, writing, repairing, from
// UTF-16), counting and cutting texts by code points, trimming white space (ASCII or
// Unicode), and percent-encoding and -decoding.
//
// A library of its own (zelmor_text) that depends on nothing, so that the shell, a layer
// below the core, uses the same helpers without depending on the core.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelmor_core::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One code point as read from UTF-8.
struct CodePoint {
  char32_t value;      // U+FFFD where the bytes are ill-formed
  std::size_t length;  // the bytes it takes, at least 1
  bool well_formed;
};

// The code point that starts at byte `at` (less than `s.size()`). Ill-formed bytes read as
// one U+FFFD for each maximal ill-formed part, as Unicode recommends and ICU does: a sequence
// cut short is one, a byte that cannot start or continue one is one on its own.
CodePoint decode_utf8(std::string_view s, std::size_t at);

// Appends the UTF-8 form of `c`; a surrogate or a value past U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t c);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// The text with each maximal ill-formed part replaced by U+FFFD; well-formed UTF-8 is kept
// byte for byte.
std::string to_valid_utf8(std::string_view s);

// What counts as one code point in a text that may not be well-formed UTF-8. Both agree on
// well-formed UTF-8.
enum class Counting {
  kDecoded,    // as decode_utf8 reads them: each ill-formed part counts one (its U+FFFD)
  kLeadBytes,  // each byte that is not a continuation byte (10xxxxxx) starts one
};

std::size_t count_code_points(std::string_view s, Counting how = Counting::kDecoded);

// The first `n` code points of `s` (all of it when it has no more).
std::string_view first_code_points(std::string_view s, std::size_t n,
                                   Counting how = Counting::kDecoded);

// `s` when it has at most `max` code points (`max` at least 1); otherwise its first `max - 1`
// and then `mark`, so that a one-character mark keeps the text at `max`.
std::string truncate(std::string_view s, std::size_t max, std::string_view mark,
                     Counting how = Counting::kDecoded);

// Space, tab, line feed, vertical tab, form feed and carriage return (the C locale's space).
bool is_ascii_space(char c);
std::string_view trim_ascii_space(std::string_view s);

// The White_Space property of Unicode.
bool is_white_space(char32_t c);
// Removes well-formed white space (is_white_space) at both ends of a UTF-8 text; an
// ill-formed byte is never removed.
std::string_view trim_unicode_space(std::string_view s);

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as "%XX" in upper-case hex.
std::string percent_encode(std::string_view text);

// One round of percent-decoding, either case of hex; a "%" without two hex digits after it
// stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace zelmor_core::text
