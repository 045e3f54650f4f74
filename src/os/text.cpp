/*
 * Converts text between UTF-8 and UTF-16 and checks either encoding for well-formedness. On the
 * UTF-8 side, decode_utf8 reads one code point per call and advances the index; utf8_to_utf16 and
 * is_valid_utf8 both loop over it. The UTF-16 side pairs surrogates itself and writes each code
 * point out through append_utf8. A conversion never fails: each malformed sequence or unpaired
 * surrogate becomes U+FFFD.
 */
#include "os/text.hpp"

#include <cstdint>

namespace os {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; returns U+FFFD for a malformed
// sequence (consuming one byte, or the maximal valid prefix of it) and sets ok=false.
char32_t decode_utf8(std::string_view text, std::size_t& i, bool& ok) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp;
  // lo and hi bound only the first continuation byte. E0 and F0 raise lo to reject overlong forms,
  // and F4 lowers hi so nothing exceeds U+10FFFF. C0, C1, F5 to FF and stray continuation bytes
  // take the else branch and consume one byte.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    ok = false;
    return kReplacement;
  }
  std::size_t k = i + 1;
  // Each continuation byte adds six bits. For E2 82 AC, cp goes 2, then 0x82, then 0x20AC. A
  // missing or out-of-range byte is left unconsumed at k, so it starts the next decode.
  for (int n = 1; n < len; ++n, ++k) {
    if (k >= text.size()) {
      i = k;
      ok = false;
      return kReplacement;
    }
    const unsigned char b = byte(k);
    if (b < lo || b > hi) {
      i = k;
      ok = false;
      return kReplacement;
    }
    lo = 0x80, hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  i = k;
  return cp;
}

// Picks the shortest form by range. U+00E9 gives C3 A9, since 0xE9 >> 6 is 3 and 0xE9 & 0x3F is
// 0x29.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  bool ok = true;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = decode_utf8(text, i, ok);
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      // U+1F600 minus 0x10000 is 0xF600. Its top ten bits, 0x3D, give D83D, and its low ten bits,
      // 0x200, give DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (is_high(c) && i + 1 < text.size() && is_low(text[i + 1])) {
      append_utf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (is_high(c) || is_low(c)) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  bool ok = true;
  // Ends at the first malformed sequence, because decode_utf8 only ever clears ok.
  for (std::size_t i = 0; i < text.size() && ok;) decode_utf8(text, i, ok);
  return ok;
}

bool is_valid_utf16(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_high(text[i]) && i + 1 < text.size() && is_low(text[i + 1])) {
      ++i;
    } else if (is_high(text[i]) || is_low(text[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace os
