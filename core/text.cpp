/*
 * Reads and writes UTF-8 by hand. Repairing, trimming and the kDecoded way of counting and cutting
 * all step through a text with decode_utf8, so they agree on where a code point ends; kLeadBytes
 * looks at single bytes instead. The decoder takes at least one byte each time, which is what
 * makes those loops end. Functions that return a view return part of the caller's text, which must
 * outlive it. Percent-encoding and -decoding work on bytes and do not check for UTF-8.
 */
#include "core/text.hpp"

namespace zelmor_core::text {

namespace {

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CodePoint decode_utf8(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t value = 0;
  // The second byte's range also rules out overlong forms, surrogates and values past
  // U+10FFFF, so that a sequence is cut at the first byte that cannot belong to it.
  unsigned char low = 0x80, high = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall to the last branch
  // together with stray continuation bytes and 0xF5 upwards.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // After 0xE0 a second byte below 0xA0 would spell a value under U+0800, which fits in two
    // bytes; after 0xED one above 0x9F would spell a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    // After 0xF0 a second byte below 0x90 would spell a value under U+10000; after 0xF4 one above
    // 0x8F would pass U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  std::size_t k = 1;
  for (; k < length && at + k < s.size(); ++k) {
    const unsigned char b = byte(k);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) break;
    // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro sign.
    value = (value << 6) | (b & 0x3F);
  }
  // `k` counts the bytes that did fit. E2 82 followed by "A" stops at 2, so those two bytes become
  // one U+FFFD and "A" is read next on its own.
  if (k < length) return {kReplacementCharacter, k, false};
  return {value, length, true};
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // step of `i` skips the second half.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      append_utf8(out, u);  // a lone surrogate becomes U+FFFD there
    }
  }
  return out;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  // Only a first guess: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  for (std::size_t at = 0; at < s.size();) {
    const CodePoint cp = decode_utf8(s, at);
    if (cp.well_formed) {
      out.append(s.substr(at, cp.length));
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    at += cp.length;
  }
  return out;
}

std::size_t count_code_points(std::string_view s, Counting how) {
  std::size_t n = 0;
  if (how == Counting::kLeadBytes) {
    // Stray continuation bytes add nothing here: a lone 0x80 counts 0, but 1 when decoded.
    for (char c : s) n += !is_continuation(static_cast<unsigned char>(c));
    return n;
  }
  for (std::size_t at = 0; at < s.size(); ++n) at += decode_utf8(s, at).length;
  return n;
}

std::string_view first_code_points(std::string_view s, std::size_t n, Counting how) {
  if (how == Counting::kLeadBytes) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (is_continuation(static_cast<unsigned char>(s[i]))) continue;
      // The cut falls where code point n + 1 starts, so the continuation bytes of the last one
      // kept stay with it.
      if (seen++ == n) return s.substr(0, i);
    }
    return s;
  }
  std::size_t at = 0;
  for (std::size_t seen = 0; seen < n && at < s.size(); ++seen) at += decode_utf8(s, at).length;
  return s.substr(0, at);
}

std::string truncate(std::string_view s, std::size_t max, std::string_view mark, Counting how) {
  if (count_code_points(s, how) <= max) return std::string(s);
  // "abcdef" with `max` 4 gives "abc" and the mark; a three-character mark therefore makes a text
  // of six. With `max` 0 the subtraction would wrap around, hence the lower limit of 1.
  return std::string(first_code_points(s, max - 1, how)) + std::string(mark);
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim_ascii_space(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Walks in from both ends only: a text may be many megabytes long, and nothing past the first
// character on each side that is not white space is looked at.
std::string_view trim_unicode_space(std::string_view s) {
  // An ill-formed byte reads as U+FFFD, which is no white space: it stops the walk.
  while (!s.empty()) {
    const CodePoint cp = decode_utf8(s, 0);
    if (!is_white_space(cp.value)) break;
    s.remove_prefix(cp.length);
  }
  while (!s.empty()) {
    // The last code point starts at most three continuation bytes before the end.
    std::size_t start = s.size() - 1;
    // Stops at a byte that is not a continuation byte, or four bytes from the end, the longest a
    // code point can be.
    while (start > 0 && s.size() - start < 4 &&
           is_continuation(static_cast<unsigned char>(s[start])))
      --start;
    const CodePoint cp = decode_utf8(s, start);
    // The code point must end exactly at the end of the text. In E3 80 80 80 the walk back reaches
    // E3, which decodes as U+3000 in three bytes; the stray fourth byte stops the trimming.
    if (start + cp.length != s.size() || !is_white_space(cp.value)) break;
    s.remove_suffix(cp.length);
  }
  return s;
}

std::string percent_encode(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Unsigned, so that a byte from 0x80 up gives a shift result of 8 to 15 and not a negative index
  // into kHex.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The length test comes first, so both digits can be read. Decoded output is not looked at
    // again: "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace zelmor_core::text
