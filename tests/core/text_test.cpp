// The text helpers, against tables and, where Unicode has the answer, against ICU's reading of
// the same bytes: every short byte string (ill-formed ones above all) must read the same.
#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/text.hpp"

namespace text = zelmor_core::text;

namespace {

// Each byte becomes two upper-case digits and a space: C2 A0 gives "C2 A0 " in a failure message.
// The loop variable is unsigned so that bytes from 0x80 up give an index of 0 to 15; a signed char
// would shift to a negative one.
std::string hex(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
    out += ' ';
  }
  return out;
}

// Bytes where UTF-8 has its edges: ASCII, white space, every kind of continuation byte, the
// lead bytes at the ends of each range and the bytes that never occur.
constexpr unsigned char kEdgeBytes[] = {0x09, 0x20, 0x41, 0x80, 0x85, 0x8F, 0x90, 0x9F,
                                        0xA0, 0xA8, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                                        0xE2, 0xE3, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};

// Every string of 1 to `max_length` bytes from kEdgeBytes, given one at a time to `check`.
template <class F>
void for_each_edge_string(std::size_t max_length, F check) {
  // A counter in base 24, one digit per byte, each digit an index into kEdgeBytes. The number of
  // strings grows fast: 24 + 576 + 13,824 + 331,776 = 346,200 for a `max_length` of 4, and about
  // 8.3 million for 5.
  std::vector<std::size_t> digits;
  for (std::size_t length = 1; length <= max_length; ++length) {
    digits.assign(length, 0);
    for (;;) {
      std::string s;
      for (std::size_t d : digits) s += static_cast<char>(kEdgeBytes[d]);
      check(s);
      // Adds one with carry, the first digit being the lowest. At length 2, {23, 0} turns digit 0
      // into 24, resets it to 0 and raises digit 1, giving {0, 1}. When the carry runs past the
      // last digit, k equals length and all strings of that length have been given.
      std::size_t k = 0;
      while (k < length && ++digits[k] == std::size(kEdgeBytes)) digits[k++] = 0;
      if (k == length) break;
    }
  }
}

// ICU's reading: each code point with its length, ill-formed parts as U+FFFD.
std::vector<text::CodePoint> icu_code_points(std::string_view s) {
  std::vector<text::CodePoint> out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    // U8_NEXT moves i past the code point, or past the ill-formed part, and then sets c below
    // zero. The distance from start is therefore the length in both cases.
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    out.push_back({c < 0 ? text::kReplacementCharacter : static_cast<char32_t>(c),
                   static_cast<std::size_t>(i - start), c >= 0});
  }
  return out;
}

// Reads the whole string by repeated decode_utf8 calls. The step uses the length just pushed, so
// decode_utf8 must report at least 1 even for ill-formed bytes, or the loop would not end. An
// empty string gives an empty list.
std::vector<text::CodePoint> our_code_points(std::string_view s) {
  std::vector<text::CodePoint> out;
  for (std::size_t at = 0; at < s.size(); at += out.back().length)
    out.push_back(text::decode_utf8(s, at));
  return out;
}

// The value alone would not do: a real U+FFFD in the text (EF BF BD) is well-formed with length 3,
// while an ill-formed byte gives the same value with length 1 and well_formed false.
bool same(const std::vector<text::CodePoint>& a, const std::vector<text::CodePoint>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].value != b[i].value || a[i].length != b[i].length ||
        a[i].well_formed != b[i].well_formed)
      return false;
  return true;
}

// ICU's trim: white space by the Unicode property, stepping over well-formed code points only.
std::string_view icu_trim(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t b = 0;
  while (b < n) {
    // U8_NEXT moves its index even when the code point turns out to be no white space, so it works
    // on a copy and b follows only after the test.
    int32_t next = b;
    UChar32 c;
    U8_NEXT(p, next, n, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    b = next;
  }
  int32_t e = n;
  // The backward pass stops at b, so it cannot step into what the forward pass removed. For a
  // string of nothing but white space b is already n, the loop is skipped and the result is empty.
  while (e > b) {
    int32_t prev = e;
    UChar32 c;
    U8_PREV(p, b, prev, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    e = prev;
  }
  return s.substr(b, e - b);
}

// ---- code points ---------------------------------------------------------------------------

TEST(Utf8, DecodesWellFormedAndIllFormedSequences) {
  struct Case {
    const char* name;
    std::string bytes;
    char32_t value;
    // For ill-formed input this is how many bytes one U+FFFD stands for. E2 82 could begin a
    // three-byte character, so both bytes go together; C0 can begin none, so it goes alone and A0
    // is left for the next call.
    std::size_t length;
    bool well_formed;
  };
  const Case cases[] = {
      {"ASCII", "A", U'A', 1, true},
      {"two bytes", "\xC3\xA9", U'\u00E9', 2, true},
      {"three bytes", "\xE2\x82\xAC", U'\u20AC', 3, true},
      {"four bytes", "\xF0\x9F\x8F\xB7", U'\U0001F3F7', 4, true},
      {"the last scalar value", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"a stray continuation byte", "\x80", 0xFFFD, 1, false},
      {"a byte that never occurs", "\xFF", 0xFFFD, 1, false},
      {"an overlong space (two bytes)", "\xC0\xA0", 0xFFFD, 1, false},
      {"an overlong space (three bytes)", "\xE0\x80\xA0", 0xFFFD, 1, false},
      {"a surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"cut short at the end", "\xE2\x82", 0xFFFD, 2, false},
      {"cut short by ASCII",
       "\xF0\x9F\x8F"
       "A",
       0xFFFD, 3, false},
  };
  for (const auto& c : cases) {
    const auto cp = text::decode_utf8(c.bytes, 0);
    EXPECT_EQ(cp.value, c.value) << c.name;
    EXPECT_EQ(cp.length, c.length) << c.name;
    EXPECT_EQ(cp.well_formed, c.well_formed) << c.name;
  }
}

// Covers all 65,536 two-byte strings and, through substr, all one-byte ones, then longer strings
// from the edge bytes, as all strings of four bytes would be over four billion.
TEST(Utf8, ReadsEveryShortByteStringAsIcuDoes) {
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned b = 0; b < 256; ++b) {
      const std::string s{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_TRUE(same(our_code_points(s), icu_code_points(s))) << hex(s);
      ASSERT_TRUE(same(our_code_points(s.substr(0, 1)), icu_code_points(s.substr(0, 1)))) << hex(s);
    }
  for_each_edge_string(4, [](const std::string& s) {
    // A failed ASSERT returns from the lambda only, so the enumeration goes on and later
    // mismatches are reported too.
    ASSERT_TRUE(same(our_code_points(s), icu_code_points(s))) << hex(s);
  });
}

TEST(Utf8, RepairsAsIcuDoesAndKeepsWellFormedText) {
  for_each_edge_string(4, [](const std::string& s) {
    // toUTF8String appends, so this string has to start empty for each input. Its name does not
    // hide the icu namespace, because a name in front of :: is looked up among namespaces and
    // types only.
    std::string icu;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toUTF8String(icu);
    ASSERT_EQ(text::to_valid_utf8(s), icu) << hex(s);
  });
  const std::string mixed = "caf\xC3\xA9 \xE2\x82\xAC 5 \xF0\x9F\x8F\xB7";
  EXPECT_EQ(text::to_valid_utf8(mixed), mixed);
  // The explicit length keeps the NUL: built from the literal alone, the string would end after
  // "a". A NUL is a well-formed code point and must come through unchanged.
  EXPECT_EQ(text::to_valid_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Utf8, WritesEveryScalarValueAsItReadsBack) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are no scalar values. append_utf8 writes U+FFFD for them, so they could not read
    // back as themselves.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string out;
    text::append_utf8(out, c);
    const auto cp = text::decode_utf8(out, 0);
    ASSERT_TRUE(cp.well_formed && cp.value == c && cp.length == out.size())
        << std::hex << static_cast<std::uint32_t>(c);
  }
  // The values at the edges of what is refused: the first and last surrogate, the first value past
  // U+10FFFF and the largest that 32 bits hold. EF BF BD is U+FFFD in UTF-8.
  for (char32_t bad :
       {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string out;
    text::append_utf8(out, bad);
    EXPECT_EQ(out, "\xEF\xBF\xBD") << std::hex << static_cast<std::uint32_t>(bad);
  }
}

TEST(Utf16, PairsBecomeOneCodePointAndLoneSurrogatesU_FFFD) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string utf8;
  };
  const Case cases[] = {
      {"ASCII and the BMP", u"Zelmor.Q\u00E9_\u20AC!App", "Zelmor.Q\xC3\xA9_\xE2\x82\xAC!App"},
      {"a pair", u"\U0001F3F7", "\xF0\x9F\x8F\xB7"},
      {"a lone high surrogate", std::u16string{0xD83C, u'a'},
       "\xEF\xBF\xBD"
       "a"},
      {"a high surrogate at the end", std::u16string{u'a', 0xD83C}, "a\xEF\xBF\xBD"},
      {"a lone low surrogate", std::u16string{0xDFF7}, "\xEF\xBF\xBD"},
      {"a pair the wrong way round", std::u16string{0xDFF7, 0xD83C}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"nothing", u"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::utf16_to_utf8(c.units), c.utf8) << c.name;
}

// ---- counting and cutting ------------------------------------------------------------------

TEST(CodePoints, CountAndCutByEitherReading) {
  using enum text::Counting;
  struct Case {
    const char* name;
    std::string s;
    // kDecoded counts what decoding yields, an ill-formed part being one. kLeadBytes counts the
    // bytes that are not continuation bytes, whether or not the sequences are well-formed.
    text::Counting how;
    std::size_t count;
    std::size_t first_two_bytes;  // the length of first_code_points(s, 2)
  };
  // By lead bytes a cut falls just before the first lead byte that is too many, so continuation
  // bytes stay with what precedes them: a 80 b c counts 3, and its first two are the three bytes a
  // 80 b. Three stray 80 bytes count 0, so nothing is cut off.
  const Case cases[] = {
      {"ASCII", "abc", kDecoded, 3, 2},
      {"mixed widths", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8F\xB7", kDecoded, 3, 5},
      {"mixed widths by lead bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8F\xB7", kLeadBytes, 3, 5},
      {"stray continuation bytes", "\x80\x80\x80", kDecoded, 3, 2},
      {"stray continuation bytes by lead bytes", "\x80\x80\x80", kLeadBytes, 0, 3},
      {"a continuation byte after a letter, by lead bytes",
       "a\x80"
       "bc",
       kLeadBytes, 3, 3},
      {"an overlong NUL",
       "\xC0\x80"
       "a",
       kDecoded, 3, 2},
      {"an overlong NUL by lead bytes",
       "\xC0\x80"
       "a",
       kLeadBytes, 2, 3},
      {"a sequence cut short",
       "\xE2\x82"
       "a",
       kDecoded, 2, 3},
      {"nothing", "", kDecoded, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::count_code_points(c.s, c.how), c.count) << c.name;
    EXPECT_EQ(text::first_code_points(c.s, 2, c.how).size(), c.first_two_bytes) << c.name;
  }
}

TEST(CodePoints, TruncateKeepsTheTextAtItsLimitWithTheMark) {
  using enum text::Counting;
  // The mark counts towards `max`: text over the limit keeps max - 1 code points and then the
  // mark, so "abcdef" at 5 keeps four letters and "abc" at 1 keeps none.
  struct Case {
    std::string s;
    std::size_t max;
    text::Counting how;
    std::string out;
  };
  // The reading can decide whether anything is cut: four A0 bytes are four code points when
  // decoded, over the limit of 3, but none by lead bytes. The bytes kept are not repaired.
  const Case cases[] = {
      {"abcde", 5, kDecoded, "abcde"},
      {"abcdef", 5, kDecoded, "abcd\u2026"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, kDecoded, "\xC3\xA9\u2026"},
      {"\xF0\x9F\x8F\xB7\xF0\x9F\x8F\xB7\xF0\x9F\x8F\xB7", 3, kDecoded,
       "\xF0\x9F\x8F\xB7\xF0\x9F\x8F\xB7\xF0\x9F\x8F\xB7"},
      {"abc", 1, kDecoded, "\u2026"},
      {"\xA0\xA0\xA0\xA0", 3, kDecoded, "\xA0\xA0\u2026"},
      {"\xA0\xA0\xA0\xA0", 3, kLeadBytes, "\xA0\xA0\xA0\xA0"},
      {"ab\x80\x80"
       "cd",
       3, kLeadBytes, "ab\x80\x80\u2026"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::truncate(c.s, c.max, "\u2026", c.how), c.out) << hex(c.s);
}

// ---- white space ---------------------------------------------------------------------------

TEST(WhiteSpace, IsTheUnicodeProperty) {
  // Surrogates are included here, unlike in the round trip above, since the property is defined
  // for any value up to 0x10FFFF.
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    ASSERT_EQ(text::is_white_space(c),
              u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0)
        << std::hex << static_cast<std::uint32_t>(c);
}

TEST(WhiteSpace, TrimUnicodeRemovesOnlyWellFormedWhiteSpace) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // An ill-formed part stops the trim from its side. In C2 20 61 20 C2 both ends are cut-short
  // sequences, so the spaces inside stay; in 61 E3 80 80 80 the last byte is a stray, so the
  // ideographic space before it stays.
  const Case cases[] = {
      {"ASCII", " \t\r\n10:00 \v\f", "10:00"},
      {"no-break, em and ideographic space",
       "\xC2\xA0\xE2\x80\x83"
       "a b\xE3\x80\x80",
       "a b"},
      {"next line and line separator", "\xC2\x85x\xE2\x80\xA8", "x"},
      {"zero-width space is no white space",
       "\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},
      {"an overlong space stays",
       "\xC0\xA0"
       "a\xE0\x80\xA0",
       "\xC0\xA0"
       "a\xE0\x80\xA0"},
      {"a no-break space cut short stays",
       "\xC2"
       "a\xC2",
       "\xC2"
       "a\xC2"},
      {"a lead byte before a space", "\xC2 a \xC2", "\xC2 a \xC2"},
      {"a stray continuation byte ends a space", "a\xE3\x80\x80\x80", "a\xE3\x80\x80\x80"},
      {"all white space", " \xE3\x80\x80 ", ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim_unicode_space(c.in), c.out) << c.name;
  // Five bytes leave room for a three-byte space with two more bytes beside it.
  for_each_edge_string(5, [](const std::string& s) {
    ASSERT_EQ(text::trim_unicode_space(s), icu_trim(s)) << hex(s);
  });
}

TEST(WhiteSpace, TrimAsciiRemovesTheCLocalesSpaceOnly) {
  struct Case {
    std::string in, out;
  };
  // Only space, \t, \n, \v, \f and \r go. A no-break space stays because its bytes C2 A0 are not
  // in that set, and a leading NUL neither counts as space nor ends the string.
  const Case cases[] = {
      {" \t\n\v\f\rinfo\r\n", "info"},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {std::string("\0x", 2), std::string("\0x", 2)},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim_ascii_space(c.in), c.out) << hex(c.in);
}

// ---- percent-encoding ----------------------------------------------------------------------

TEST(Percent, EncodesAllButTheUnreservedCharacters) {
  struct Case {
    std::string in, out;
  };
  // Encoding works byte by byte, with upper-case digits: the two bytes of U+00E9 become %C3%A9. A
  // space becomes %20, never a plus sign, and a plus sign is itself encoded.
  const Case cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b+c", "a%20b%2Bc"},
      {"x|y/z?&=#%", "x%7Cy%2Fz%3F%26%3D%23%25"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\0\xFF", 2), "%00%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::percent_encode(c.in), c.out) << c.in;
}

TEST(Percent, DecodesOneRoundAndKeepsWhatIsNoEscape) {
  struct Case {
    std::string in, out;
  };
  // A percent sign without two hex digits after it is copied and reading goes on at the next byte:
  // in "%%41" the first sign stays and %41 becomes A. Digits of either case are taken, and a plus
  // sign is not turned into a space.
  const Case cases[] = {
      {"%41%62", "Ab"}, {"%c3%A9", "\xC3\xA9"},
      {"%2541", "%41"},  // one round only
      {"%%41", "%A"},   {"100%", "100%"},
      {"%4", "%4"},     {"%4g%g4", "%4g%g4"},
      {"a%2", "a%2"},   {"%00", std::string("\0", 1)},
      {"a+b", "a+b"},   {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::percent_decode(c.in), c.out) << c.in;
  std::string every_byte;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  EXPECT_EQ(text::percent_decode(text::percent_encode(every_byte)), every_byte);
}

}  // namespace
