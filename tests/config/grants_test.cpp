// The grants of window "main", wildcard label patterns and the admission of page calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "config/fatal.hpp"
#include "config/permissions.hpp"

namespace {

const trellis::PermissionTable& table() {
  // This is built once from the catalogue's default sets and shared by every test that calls it.
  static const trellis::PermissionTable t = config::permission_table(config::permission_catalog());
  return t;
}

TEST(Grants, TableOfWindowMain) {
  const auto& allowed = table().allowed;
  ASSERT_EQ(allowed.size(), 97u);
  std::size_t grants = 0;
  for (const auto& [name, list] : allowed) grants += list.size();
  // 97 names carry 101 grants because each of the four event commands holds two grants.
  EXPECT_EQ(grants, 101u);
  // The map is ordered, so these are the first and last names in byte order.
  EXPECT_EQ(allowed.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(allowed.rbegin()->first, "plugin:window|title");

  for (const auto& [name, list] : allowed) {
    SCOPED_TRACE(name);
    bool event = name.starts_with("plugin:event|");
    ASSERT_EQ(list.size(), event ? 2u : 1u);
    if (event) {
      // An event command's two grants are identical.
      EXPECT_EQ(list[0], list[1]);
    }
    for (const auto& g : list) {
      EXPECT_EQ(g.origin.kind, trellis::GrantOrigin::Kind::Local);
      ASSERT_EQ(g.window_patterns.size(), 1u);
      EXPECT_EQ(g.window_patterns[0].source(), "main");
      EXPECT_TRUE(g.webview_patterns.empty());
      // Every grant is local, targets window "main" only, has no webview pattern and no scope.
      EXPECT_FALSE(g.scope_number);
    }
  }
  EXPECT_TRUE(table().denied.empty());
  EXPECT_TRUE(table().command_scopes.empty());
  EXPECT_TRUE(table().plugin_scopes.empty());
  EXPECT_FALSE(table().gate_app_commands);
}

TEST(Grants, CommandsPerPlugin) {
  std::map<std::string, int> per_plugin;
  for (const auto& [name, list] : table().allowed)
    per_plugin[name.substr(7, name.find('|') - 7)]++;
  // The counts add up to 97, the table's size.
  const std::map<std::string, int> expected = {
      {"app", 8},   {"dialog", 3},     {"event", 4}, {"image", 5},    {"menu", 22},
      {"path", 8},  {"resources", 1},  {"tray", 12}, {"webview", 4},  {"window", 30},
  };
  EXPECT_EQ(per_plugin, expected);
  for (const char* name : {"plugin:window|close", "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize",
                           "plugin:app|trellis_version", "plugin:dialog|open", "plugin:resources|close"})
    EXPECT_TRUE(table().allowed.contains(name)) << name;
  // Commands that the default sets leave out stay absent.
  for (const char* name : {"plugin:window|set_title", "plugin:app|app_hide", "plugin:webview|print", "plugin:window|center"})
    EXPECT_FALSE(table().allowed.contains(name)) << name;
}

TEST(Grants, TableFollowsTheCatalogue) {
  auto catalog = config::permission_catalog();
  auto& window_default = catalog.at("core:window").default_set->permissions;
  window_default.push_back("allow-set-title");
  auto& event_default = catalog.at("core:event").default_set->permissions;
  event_default.erase(std::find(event_default.begin(), event_default.end(), "allow-emit"));
  catalog.at("dialog").default_set->permissions.push_back("deny-save");

  auto changed = config::permission_table(catalog);
  EXPECT_TRUE(changed.allowed.contains("plugin:window|set_title"));
  EXPECT_FALSE(changed.allowed.contains("plugin:event|emit"));
  // emit_to keeps both of its grants after emit is removed.
  EXPECT_EQ(changed.allowed.at("plugin:event|emit_to").size(), 2u);
  ASSERT_TRUE(changed.denied.contains("plugin:dialog|save"));
  // set_title is added and emit is removed; deny-save goes into denied, not allowed.
  EXPECT_EQ(changed.allowed.size(), 97u);  // one more, one fewer

  // A command reached twice keeps both grants.
  const std::string_view twice[] = {"core:window:allow-close", "core:window:allow-close"};
  // An explicit list of references that names the same one twice gives two grants, not one.
  EXPECT_EQ(config::permission_table(catalog, twice).allowed.at("plugin:window|close").size(), 2u);

  // A granted reference that resolves to nothing stops the build.
  const std::string_view unknown[] = {"core:window:allow-fly"};
  // A reference that names no permission throws FatalError.
  EXPECT_THROW(config::permission_table(catalog, unknown), config::FatalError);
}

TEST(LabelPatterns, Matching) {
  struct Row {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Row rows[] = {
      {"main", "main", true},        {"main", "Main", false},      {"main", "main2", false},
      {"main", "mai", false},        {"m?in", "main", true},       {"m?in", "mian", false},
      {"m*", "m", true},             {"m*", "main-window", true},  {"*-x", "a-b-x", true},
      {"*-x", "a-b-y", false},       {"**", "anything", true},     {"a/**", "a/b", true},
      {"win[0-9]", "win7", true},    {"win[0-9]", "winx", false},  {"win[!0-9]", "winx", true},
      {"win[!0-9]", "win7", false},  {"[]x]", "]", true},          {"[ab-]", "-", true},
      {"?", "ж", true},              {"*a*b", "xaybzb", true},     {"*a*b", "xaybz", false},
      {"", "", true},                {"", "main", false},
  };
  for (const auto& r : rows) {
    auto p = trellis::LabelPattern::compile(r.pattern);
    ASSERT_TRUE(p) << r.pattern;
    EXPECT_EQ(p->matches(r.label), r.matches) << r.pattern << " ~ " << r.label;
  }
}

TEST(LabelPatterns, CompileErrors) {
  struct Row {
    const char* pattern;
    std::size_t position;
  };
  const Row rows[] = {{"win[0-9", 3}, {"a***", 3}, {"a**b", 1}, {"[!]", 0}};
  for (const auto& r : rows) {
    auto p = trellis::LabelPattern::compile(r.pattern);
    ASSERT_FALSE(p) << r.pattern;
    EXPECT_EQ(p.error().position, r.position) << r.pattern;
    EXPECT_FALSE(p.error().message.empty());
  }
}

TEST(Admission, PageCalls) {
  trellis::PermissionAuthority authority(config::permission_catalog(), table());
  struct Row {
    const char* command;
    const char* window;
    const char* webview;
    bool local;
    bool admitted;
  };
  // Commands without the "plugin:" prefix are admitted locally from any window without a grant,
  // but not from a remote page; with no webview patterns, only the window label decides.
  const Row rows[] = {
      {"plugin:window|close", "main", "main", true, true},
      {"plugin:window|start_dragging", "main", "main", true, true},
      {"plugin:event|listen", "main", "main", true, true},
      {"plugin:dialog|open", "main", "main", true, true},
      {"plugin:window|set_title", "main", "main", true, false},
      {"plugin:window|close", "other", "other", true, false},
      {"plugin:window|close", "other", "main", true, false},  // webview label matches no webview pattern
      {"plugin:window|close", "main", "other", true, true},   // the window pattern matches
      {"plugin:window|close", "main", "main", false, false},  // remote page
      {"install", "main", "main", true, true},                // own command, no grant needed
      {"app_mode", "other", "other", true, true},
      {"install", "main", "main", false, false},
      {"plugin:nothing|here", "main", "main", true, false},
  };
  for (const auto& r : rows) {
    auto verdict = authority.admit({r.command, r.window, r.webview, r.local});
    EXPECT_EQ(verdict.has_value(), r.admitted) << r.command << " " << r.window << " local=" << r.local;
    if (!r.admitted && !verdict) {
      // A refusal carries the text "Command <name> not allowed by ACL".
      EXPECT_EQ(verdict.error(), std::string("Command ") + r.command + " not allowed by ACL");
    }
  }
}

TEST(Admission, GatedOwnCommandsAndRemoteGrantsAndDenials) {
  trellis::PermissionTable t;
  auto main = *trellis::LabelPattern::compile("main");
  trellis::CommandGrant local{trellis::GrantOrigin::local(), {main}, {}, {}};
  // A remote origin holds a pattern that the page address passed as the fifth field of a call must
  // match.
  trellis::GrantOrigin remote_origin{trellis::GrantOrigin::Kind::Remote, trellis::LabelPattern::compile("https://*.example/*").value()};
  trellis::CommandGrant remote{remote_origin, {main}, {}, {}};
  t.allowed["install"] = {local};
  t.allowed["plugin:window|close"] = {local, remote};
  t.allowed["plugin:window|hide"] = {local};
  t.denied["plugin:window|hide"] = {local};
  // With gating on, commands without the "plugin:" prefix need a grant too, so "install" passes
  // and "uninstall" does not.
  t.gate_app_commands = true;
  trellis::PermissionAuthority authority({}, t);
  EXPECT_TRUE(authority.admit({"install", "main", "main", true}));
  EXPECT_FALSE(authority.admit({"uninstall", "main", "main", true}));  // gated, no grant
  EXPECT_TRUE(authority.admit({"plugin:window|close", "main", "main", false, "https://a.example/page"}));
  EXPECT_FALSE(authority.admit({"plugin:window|close", "main", "main", false, "https://a.other/page"}));
  // hide is both allowed and denied, and the denial prevails.
  EXPECT_FALSE(authority.admit({"plugin:window|hide", "main", "main", true}));  // denied wins
}

}  // namespace
