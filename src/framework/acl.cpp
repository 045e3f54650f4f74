/*
 * Resolves permission references against a plugin catalog, compiles and matches glob patterns over
 * labels, and decides whether a command call is admitted. expand_reference runs a reference
 * through Expander, which follows default and named sets down to single permissions and emits each
 * allowed and denied command under its plugin command name. LabelPattern::compile turns a glob
 * into tokens, and matches runs those tokens over the text's code points.
 * PermissionAuthority::admit checks a call against the table's allow and deny grants, which are
 * keyed by command name and each carry an origin and label patterns.
 */
#include "framework/acl.hpp"

#include <algorithm>

namespace trellis {

// The last ':' splits plugin from identifier, so "a:b:c" gives "a:b" and "c". A reference without
// a ':' belongs to own_plugin.
PermissionReference split_reference(std::string_view reference, std::string_view own_plugin) {
  auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return {own_plugin, reference};
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

// A leading "core:" is dropped: plugin "core:x" with command "run" gives "plugin:x|run".
std::string plugin_command_name(std::string_view plugin, std::string_view command) {
  constexpr std::string_view core = "core:";
  if (plugin.starts_with(core)) plugin.remove_prefix(core.size());
  std::string name = "plugin:";
  name += plugin;
  name += '|';
  name += command;
  return name;
}

namespace {

// active holds the plugin:set keys on the current path, so a set that reaches itself, directly or
// through others, fails instead of recursing. A set reached along two separate paths is expanded
// twice, and its commands then appear twice in out.
struct Expander {
  const PermissionCatalog& catalog;
  std::vector<ResolvedCommand> out;
  std::vector<std::string> active;  // sets being expanded, to catch a cycle

  std::expected<void, std::string> group(std::string_view plugin, const PermissionGroup& set) {
    std::string key = std::string(plugin) + ":" + set.identifier;
    if (std::find(active.begin(), active.end(), key) != active.end())
      return std::unexpected("permission set " + key + " contains itself");
    active.push_back(key);
    // Members without a plugin prefix resolve against the set's own plugin. The first failing
    // member ends the whole expansion.
    for (const auto& member : set.permissions) {
      if (auto r = reference(member, plugin); !r) return r;
    }
    active.pop_back();
    return {};
  }

  std::expected<void, std::string> reference(std::string_view ref, std::string_view own_plugin) {
    auto [plugin_name, id] = split_reference(ref, own_plugin);
    auto plugin = catalog.find(std::string(plugin_name));
    if (plugin == catalog.end()) return std::unexpected("unknown plugin " + std::string(plugin_name));
    const PluginPermissions& p = plugin->second;
    // "default" names the plugin's default set. A set name is tried before a permission with the
    // same name.
    if (id == "default") {
      if (!p.default_set) return std::unexpected("plugin " + std::string(plugin_name) + " has no default set");
      return group(plugin_name, *p.default_set);
    }
    if (auto set = p.sets.find(std::string(id)); set != p.sets.end()) return group(plugin_name, set->second);
    auto perm = p.permissions.find(std::string(id));
    if (perm == p.permissions.end())
      return std::unexpected("unknown permission " + std::string(plugin_name) + ":" + std::string(id));
    // Allowed commands are listed before denied ones.
    for (const auto& c : perm->second.allow) out.push_back({plugin_command_name(plugin_name, c), true});
    for (const auto& c : perm->second.deny) out.push_back({plugin_command_name(plugin_name, c), false});
    return {};
  }
};

// Decodes one UTF-8 code point at text[i], advancing i; a broken byte reads as itself.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  // The lead byte gives the number of continuation bytes: 0 for ASCII, 1 to 3 for the multi-byte
  // leads, and -1 for anything else. A sequence cut off by the end of the text, or one holding a
  // byte that is not a continuation, yields the lead byte alone and moves on by one byte.
  auto b = static_cast<unsigned char>(text[i]);
  int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (extra <= 0 || i + extra >= text.size()) {
    ++i;
    return b;
  }
  // 0x3F >> extra keeps the lead's payload bits: 5 for two bytes, 4 for three, 3 for four. For C3
  // A9: 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t cp = b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return b;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += extra + 1;
  return cp;
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i));
  return out;
}

PatternToken token(PatternToken::Kind kind) {
  PatternToken t;
  t.kind = kind;
  return t;
}

// c matches when it lies in any inclusive range; negation flips the result.
bool class_matches(const PatternToken& t, char32_t c) {
  bool in = std::any_of(t.ranges.begin(), t.ranges.end(),
                        [c](const auto& r) { return r.first <= c && c <= r.second; });
  return in != t.negated;
}

}  // namespace

std::expected<std::vector<ResolvedCommand>, std::string> expand_reference(
    const PermissionCatalog& catalog, std::string_view reference) {
  Expander e{catalog, {}, {}};
  // The top-level reference must name its plugin; only members inside sets may rely on an owning
  // plugin.
  if (reference.find(':') == std::string_view::npos)
    return std::unexpected("permission reference " + std::string(reference) + " names no plugin");
  if (auto r = e.reference(reference, {}); !r) return std::unexpected(r.error());
  return std::move(e.out);
}

// Tokens: '?' takes one code point, a run of '*' becomes one AnySequence, '[...]' is a class, and
// anything else is a literal code point. There is no escape character.
std::expected<LabelPattern, PatternError> LabelPattern::compile(std::string_view source) {
  LabelPattern p;
  p.source_ = std::string(source);
  std::size_t i = 0;
  while (i < source.size()) {
    std::size_t start = i;
    char c = source[i];
    if (c == '?') {
      p.tokens_.push_back(token(PatternToken::Kind::AnyChar));
      ++i;
    } else if (c == '*') {
      std::size_t run = 0;
      while (i < source.size() && source[i] == '*') ++run, ++i;
      if (run > 2) return std::unexpected(PatternError{start + 2, "wildcards are either regular `*` or recursive `**`"});
      if (run == 2) {
        bool alone_before = start == 0 || source[start - 1] == '/';
        bool alone_after = i == source.size() || source[i] == '/';
        if (!alone_before || !alone_after)
          return std::unexpected(PatternError{start, "recursive wildcards must form a single path component"});
      }
      // "**" and "*" become the same token, so matching gives '/' no special meaning for either.
      if (p.tokens_.empty() || p.tokens_.back().kind != PatternToken::Kind::AnySequence)
        p.tokens_.push_back(token(PatternToken::Kind::AnySequence));
    } else if (c == '[') {
      PatternToken t = token(PatternToken::Kind::Class);
      std::size_t j = i + 1;
      if (j < source.size() && source[j] == '!') t.negated = true, ++j;
      // A ']' right after the opening (or after '!') is a member, not the end.
      std::vector<char32_t> members;
      std::size_t body = j;
      bool closed = false;
      while (j < source.size()) {
        if (source[j] == ']' && j > body) { closed = true; break; }
        members.push_back(next_code_point(source, j));
      }
      // An unclosed class fails at its '['. "a-z" becomes one inclusive range with its ends put in
      // order, so "z-a" equals it. A '-' at either end, as in "[a-]", is a plain member.
      if (!closed || members.empty()) return std::unexpected(PatternError{start, "invalid range pattern"});
      for (std::size_t k = 0; k < members.size(); ++k) {
        if (k + 2 < members.size() && members[k + 1] == U'-') {
          t.ranges.emplace_back(std::min(members[k], members[k + 2]), std::max(members[k], members[k + 2]));
          k += 2;
        } else {
          t.ranges.emplace_back(members[k], members[k]);
        }
      }
      p.tokens_.push_back(std::move(t));
      // Skips the closing ']'.
      i = j + 1;
    } else {
      PatternToken t = token(PatternToken::Kind::Char);
      t.ch = next_code_point(source, i);
      p.tokens_.push_back(std::move(t));
    }
  }
  return p;
}

// Works on code points, so '?' and a class take one character, not one byte. When a token fails,
// the text position saved at the last star moves on by one and matching resumes after that star;
// with no star the match fails. "a*c" on "abc": 'a' matches, the star saves 1, 'c' fails on 'b',
// and the retry from 2 matches.
bool LabelPattern::matches(std::string_view text) const {
  const auto chars = code_points(text);
  // Greedy match with one backtrack point per star, which is complete for globs.
  std::size_t t = 0, c = 0;
  std::optional<std::size_t> star_t, star_c;
  while (c < chars.size()) {
    if (t < tokens_.size()) {
      const auto& tok = tokens_[t];
      if (tok.kind == PatternToken::Kind::AnySequence) {
        star_t = t++;
        star_c = c;
        continue;
      }
      bool ok = tok.kind == PatternToken::Kind::AnyChar || (tok.kind == PatternToken::Kind::Char && tok.ch == chars[c]) ||
                (tok.kind == PatternToken::Kind::Class && class_matches(tok, chars[c]));
      if (ok) {
        ++t, ++c;
        continue;
      }
    }
    if (!star_t) return false;
    t = *star_t + 1;
    c = ++*star_c;
  }
  while (t < tokens_.size() && tokens_[t].kind == PatternToken::Kind::AnySequence) ++t;
  // Trailing stars match an empty rest; any other token left over means the text ran out first.
  return t == tokens_.size();
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// The command scopes are copied into scope_cache_, keyed by their number.
PermissionAuthority::PermissionAuthority(PermissionCatalog catalog, PermissionTable table)
    : catalog_(std::move(catalog)), table_(std::move(table)), gate_app_commands_(table_.gate_app_commands) {
  for (const auto& [number, scope] : table_.command_scopes) scope_cache_.emplace(number, scope);
}

namespace {

// A local call needs a Local grant; a remote call needs a Remote grant whose URL pattern matches
// the page. After that, a webview or a window label pattern must match, so a grant with both lists
// empty matches nothing.
bool grant_matches(const CommandGrant& g, const CallSource& call) {
  if (call.local) {
    if (g.origin.kind != GrantOrigin::Kind::Local) return false;
  } else {
    if (g.origin.kind != GrantOrigin::Kind::Remote || !g.origin.url || !g.origin.url->matches(call.page_url))
      return false;
  }
  auto any = [](const std::vector<LabelPattern>& ps, std::string_view label) {
    return std::any_of(ps.begin(), ps.end(), [&](const LabelPattern& p) { return p.matches(label); });
  };
  return any(g.webview_patterns, call.webview_label) || any(g.window_patterns, call.window_label);
}

// Only the grants stored under the exact command name are consulted.
bool any_grant(const std::map<std::string, std::vector<CommandGrant>>& grants, const CallSource& call) {
  auto it = grants.find(std::string(call.command));
  if (it == grants.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const CommandGrant& g) { return grant_matches(g, call); });
}

}  // namespace

// A local call to a command without the "plugin:" prefix passes unchecked unless app commands are
// gated. Every other call needs a matching allow grant and no matching deny grant, so a deny
// outweighs an allow.
std::expected<void, std::string> PermissionAuthority::admit(const CallSource& call) const {
  bool plugin_call = call.command.starts_with("plugin:");
  if (!plugin_call && call.local && !gate_app_commands_) return {};
  if (any_grant(table_.allowed, call) && !any_grant(table_.denied, call)) return {};
  return std::unexpected(not_allowed_text(call.command));
}

}  // namespace trellis
