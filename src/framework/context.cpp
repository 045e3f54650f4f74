/*
 * Parses semantic version strings and absolute URLs into plain values, rebuilds a URL's text from
 * its parts, and picks a content type from an asset key's extension. Every parser returns its
 * error as text inside std::expected and never throws. The version parser cuts off build metadata
 * at the first '+', then a pre-release at the first '-', and reads exactly three dot-separated
 * numbers from what is left. The URL parser splits off the scheme, then the authority (host and
 * port), then the fragment, the query and the path. All character tests are ASCII only.
 */
#include "framework/context.hpp"

#include <algorithm>
#include <charconv>

namespace trellis {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Rejects "" as empty, "1a" for its character, and "07" for its leading zero, though "0" alone
// passes. A value past the u64 range, such as "18446744073709551616", makes from_chars fail and is
// reported as too large.
std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) return std::unexpected("empty " + std::string(what) + " version number");
  if (!std::all_of(part.begin(), part.end(), is_digit))
    return std::unexpected("unexpected character in " + std::string(what) + " version number");
  if (part.size() > 1 && part[0] == '0')
    return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  if (ec != std::errc() || p != part.data() + part.size())
    return std::unexpected("value of " + std::string(what) + " version number exceeds u64");
  return v;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading zeros when
// `numeric_rule` is set (pre-release).
std::expected<void, std::string> check_identifiers(std::string_view text, bool numeric_rule, std::string_view what) {
  // Each pass takes the text up to the next dot. A trailing dot or ".." leaves an empty segment,
  // which is rejected. The leading-zero rule applies only to identifiers made entirely of digits,
  // so "01" fails while "0a" passes.
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    auto id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty suffix is rejected too: "1.0.0-" gives an empty pre_release, whose single segment
    // is empty.
    if (id.empty()) return std::unexpected("empty identifier segment in " + std::string(what));
    for (char c : id)
      if (!is_digit(c) && !is_alpha(c) && c != '-')
        return std::unexpected("unexpected character in " + std::string(what));
    if (numeric_rule && id.size() > 1 && id[0] == '0' && std::all_of(id.begin(), id.end(), is_digit))
      return std::unexpected("invalid leading zero in " + std::string(what));
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  if (text.empty()) return std::unexpected("empty string, expected a semver version");
  SemanticVersion v;
  // The '+' is split off first, so a '-' inside build metadata ("1.0.0+a-b") stays in build and is
  // never read as a pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (auto r = check_identifiers(v.build, false, "build metadata"); !r) return std::unexpected(r.error());
    text = text.substr(0, plus);
  }
  // Only the first '-' splits, so "1.0.0-rc-1" gives the pre-release "rc-1".
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (auto r = check_identifiers(v.pre_release, true, "pre-release identifier"); !r) return std::unexpected(r.error());
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int k = 0; k < 3; ++k) {
    auto dot = text.find('.');
    if (k < 2 && dot == std::string_view::npos)
      return std::unexpected(std::string("unexpected end of input while parsing ") + names[k + 1] + " version number");
    if (k == 2 && dot != std::string_view::npos) return std::unexpected("unexpected character '.' after patch version number");
    auto part = text.substr(0, dot);
    auto n = parse_number(part, names[k]);
    if (!n) return std::unexpected(n.error());
    *parts[k] = *n;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return v;
}

// Accepts only absolute URLs with a "//" authority. The scheme must start with a letter and is
// lower-cased, so "mailto:x" fails for having no authority.
std::expected<Url, std::string> parse_url(std::string_view text) {
  Url u;
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::unexpected("relative URL without a base");
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::unexpected("relative URL without a base");
    u.scheme += lower(c);
  }
  auto rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::unexpected("URL has no authority");
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  // Any user info is refused, not removed.
  if (authority.find('@') != std::string_view::npos) return std::unexpected("credentials are not supported");
  std::string_view host = authority;
  // A bracketed IPv6 host keeps its brackets, and only ":port" or nothing may follow ']'.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid IPv6 address");
    host = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return std::unexpected("invalid IPv6 address");
    authority = after;
  } else {
    // The last colon separates the port, so "host:80" gives the host "host" and the rest ":80".
    // Without a colon, substr(0, npos) keeps the whole authority as the host.
    auto pc = authority.rfind(':');
    host = authority.substr(0, pc);
    authority = pc == std::string_view::npos ? std::string_view{} : authority.substr(pc);
  }
  if (host.empty()) return std::unexpected("empty host");
  for (char c : host) {
    if (c == ' ' || c == '%' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '|' || static_cast<unsigned char>(c) < 0x21)
      return std::unexpected("invalid domain character");
    u.host += lower(c);
  }
  // At this point the authority is either empty or starts with ':'. "host:" with nothing after the
  // colon leaves the port unset, and "70000" is rejected as greater than 65535.
  if (!authority.empty()) {  // ":port"
    auto digits = authority.substr(1);
    if (!digits.empty()) {
      unsigned value = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (ec != std::errc() || p != digits.data() + digits.size() || value > 65535) return std::unexpected("invalid port number");
      u.port = static_cast<std::uint16_t>(value);
    }
  }
  // The fragment is split before the query, so a '?' after '#' stays in the fragment.
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  auto q = rest.find('?');
  if (q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  u.path = rest.empty() ? "/" : std::string(rest);
  return u;
}

// Rebuilds the URL from its fields, so the result carries the lower-cased scheme and host rather
// than the original spelling.
std::string Url::text() const {
  std::string s = scheme;
  s += "://";
  s += host;
  if (port) {
    s += ':';
    s += std::to_string(*port);
  }
  s += path;
  if (query) {
    s += '?';
    s += *query;
  }
  if (fragment) {
    s += '#';
    s += *fragment;
  }
  return s;
}

// Only the last path segment's extension is used, lower-cased: "/img/Logo.PNG" gives "image/png".
// "a.tar.gz" gives "gz", which is not in the table, so it falls back to octet-stream.
std::string_view content_type_for(std::string_view key) {
  auto slash = key.rfind('/');
  auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext;
  for (char c : name.substr(dot + 1)) ext += lower(c);
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {"html", "text/html"},        {"htm", "text/html"},          {"css", "text/css"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},    {"json", "application/json"},
      {"png", "image/png"},         {"svg", "image/svg+xml"},      {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
      {"webp", "image/webp"},       {"woff", "font/woff"},         {"woff2", "font/woff2"},
      {"txt", "text/plain"},        {"wasm", "application/wasm"},
  };
  for (auto [e, t] : types)
    if (e == ext) return t;
  return "application/octet-stream";
}

}  // namespace trellis
