// Permissions of page calls: the plugins' permission catalogue, the resolved grants of
// the windows, wildcard label patterns and the authority that admits or refuses a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace trellis {

// ---- catalogue -------------------------------------------------------------------

// One permission: allows or denies commands of its plugin.
struct PermissionEntry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

// A named set of permission references. A bare identifier names a permission (or set)
// of the set's own plugin; "plugin:identifier" qualifies it, split at the last colon.
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct PluginPermissions {
  std::optional<PermissionGroup> default_set;
  std::map<std::string, PermissionEntry> permissions;
  std::map<std::string, PermissionGroup> sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Plugin name -> its permissions, in byte order of the name.
using PermissionCatalog = std::map<std::string, PluginPermissions>;

// A reference split at its last colon: ("core:path", "default") for "core:path:default".
// A reference without a colon names `own_plugin`.
struct PermissionReference {
  std::string_view plugin;
  std::string_view identifier;
};
PermissionReference split_reference(std::string_view reference, std::string_view own_plugin);

// The page-side name of a plugin's command: "plugin:" + plugin without a leading
// "core:" + "|" + command ("core:window", "close" -> "plugin:window|close").
std::string plugin_command_name(std::string_view plugin, std::string_view command);

// One command reached by expanding a reference: its page-side name, and whether the
// permission that reached it allows or denies it.
struct ResolvedCommand {
  std::string name;
  bool allowed;
  friend bool operator==(const ResolvedCommand&, const ResolvedCommand&) = default;
};

// Expands a reference ("plugin:default", "plugin:allow-x", or a set) into every command
// it stands for, in member order; a command reached twice appears twice. An unknown
// plugin, permission or set, or a set that contains itself, is an error.
std::expected<std::vector<ResolvedCommand>, std::string> expand_reference(
    const PermissionCatalog& catalog, std::string_view reference);

// ---- wildcard patterns -------------------------------------------------------------

struct PatternError {
  std::size_t position;  // byte offset in the pattern text
  std::string message;
};

// One element of a compiled pattern.
struct PatternToken {
  enum class Kind { Char, AnyChar, AnySequence, Class } kind = Kind::Char;
  char32_t ch = 0;                                    // Char
  bool negated = false;                               // Class
  std::vector<std::pair<char32_t, char32_t>> ranges;  // Class: inclusive ranges
};

// A compiled wildcard pattern over a label: `?` one character, `*` any run, `**` any run
// (as a whole component), `[abc]`, `[a-z]` one of, `[!...]` none of. Case-sensitive;
// characters are UTF-8 code points.
class LabelPattern {
 public:
  static std::expected<LabelPattern, PatternError> compile(std::string_view source);

  bool matches(std::string_view text) const;
  const std::string& source() const { return source_; }

  friend bool operator==(const LabelPattern& a, const LabelPattern& b) { return a.source_ == b.source_; }

 private:
  std::string source_;
  std::vector<PatternToken> tokens_;
};

// ---- grants -----------------------------------------------------------------------

struct GrantOrigin {
  enum class Kind { Local, Remote } kind = Kind::Local;
  std::optional<LabelPattern> url;  // Remote: pattern over the page's address
  static GrantOrigin local() { return {}; }
  friend bool operator==(const GrantOrigin&, const GrantOrigin&) = default;
};

struct CommandGrant {
  GrantOrigin origin;
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;
  std::optional<std::uint64_t> scope_number;
  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

struct ScopeData {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct PermissionTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;  // by command name, byte order
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeData> command_scopes;
  std::map<std::string, ScopeData> plugin_scopes;
  bool gate_app_commands = false;  // also check own commands from the local page
};

// ---- admission --------------------------------------------------------------------

// One call of the page, as the framework sees it.
struct CallSource {
  std::string_view command;       // "plugin:window|close", or an own command such as "install"
  std::string_view window_label;
  std::string_view webview_label;
  bool local = false;             // served from the app's own assets
  std::string_view page_url = {};  // the calling page's address (for remote grants)
};

// Immutable once built; safe to share between threads.
class PermissionAuthority {
 public:
  PermissionAuthority(PermissionCatalog catalog, PermissionTable table);

  // Nothing when the call is admitted, otherwise the rejection text
  // "Command <name> not allowed by ACL".
  std::expected<void, std::string> admit(const CallSource& call) const;

  const PermissionCatalog& catalog() const { return catalog_; }
  const PermissionTable& table() const { return table_; }
  bool gate_app_commands() const { return gate_app_commands_; }

 private:
  PermissionCatalog catalog_;
  PermissionTable table_;
  std::map<std::uint64_t, ScopeData> scope_cache_;
  bool gate_app_commands_;
};

std::string not_allowed_text(std::string_view command);

}  // namespace trellis
