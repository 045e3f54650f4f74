// The plugins' permission catalogue: its entries, the naming rule and its edge cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/permissions.hpp"

namespace {

using trellis::PermissionCatalog;

const PermissionCatalog& catalog() {
  // The function-local static builds the catalogue once, on first use, and every test shares it.
  static const PermissionCatalog c = config::permission_catalog();
  return c;
}

std::vector<std::string> allowed_by(std::string_view plugin, std::string_view permission) {
  const auto& perms = catalog().at(std::string(plugin)).permissions;
  auto it = perms.find(std::string(permission));
  // A missing permission comes back as this one-element marker, so it fails as a readable mismatch
  // rather than a crash.
  if (it == perms.end()) return {"<missing>"};
  return it->second.allow;
}

TEST(Catalog, ElevenEntriesInByteOrderWithTheirCounts) {
  struct Row {
    const char* plugin;
    std::size_t permissions;
    std::size_t default_members;
  };
  // The rows are in byte order, with "core" before "core:app" because it is a prefix of it; the
  // loop compares the catalogue's iteration order against them row by row.
  const Row rows[] = {
      {"core", 0, 9},           {"core:app", 30, 8},  {"core:event", 8, 4},       {"core:image", 10, 5},
      {"core:menu", 44, 22},    {"core:path", 16, 8}, {"core:resources", 2, 1},   {"core:tray", 24, 12},
      {"core:webview", 36, 4},  {"core:window", 156, 28}, {"dialog", 10, 3},
  };
  ASSERT_EQ(catalog().size(), std::size(rows));
  std::size_t i = 0, total = 0;
  for (const auto& [name, entry] : catalog()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name, rows[i].plugin);
    EXPECT_EQ(entry.permissions.size(), rows[i].permissions);
    ASSERT_TRUE(entry.default_set);
    EXPECT_EQ(entry.default_set->identifier, "default");
    EXPECT_EQ(entry.default_set->description, "");
    EXPECT_EQ(entry.default_set->permissions.size(), rows[i].default_members);
    EXPECT_TRUE(entry.sets.empty());
    EXPECT_FALSE(entry.global_scope_schema);
    total += entry.permissions.size();
    ++i;
  }
  // 0+30+8+10+44+16+2+24+36+156+10 = 336.
  EXPECT_EQ(total, 336u);
}

TEST(Catalog, EveryPermissionFollowsTheNamingRule) {
  for (const auto& [plugin, entry] : catalog()) {
    for (const auto& [id, perm] : entry.permissions) {
      SCOPED_TRACE(plugin + " " + id);
      EXPECT_EQ(perm.identifier, id);
      EXPECT_FALSE(perm.description);
      EXPECT_FALSE(perm.scope_allow || perm.scope_deny || perm.platforms || perm.version);
      // Each permission names exactly one command, in either its allow list or its deny list.
      EXPECT_EQ(perm.allow.size() + perm.deny.size(), 1u);
      bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-"));
      const auto& commands = allow ? perm.allow : perm.deny;
      ASSERT_EQ(commands.size(), 1u);
      // The expected id is the prefix plus the command with '_' turned into '-', so
      // set_icon_as_template gives allow-set-icon-as-template.
      std::string expected = (allow ? "allow-" : "deny-") + commands[0];
      for (char& c : expected)
        if (c == '_') c = '-';
      // Dialog's ask and confirm ids name the command "message", so they cannot follow the naming
      // rule.
      bool dialog_extra = plugin == "dialog" && (id.ends_with("-ask") || id.ends_with("-confirm"));
      if (!dialog_extra) {
        EXPECT_EQ(id, expected);
      }
    }
    // Default members are allow- permissions of the plugin itself (core: set references).
    for (const auto& member : entry.default_set->permissions) {
      if (plugin == "core") {
        EXPECT_TRUE(member.ends_with(":default")) << member;
      } else {
        EXPECT_TRUE(member.starts_with("allow-") && entry.permissions.contains(member)) << plugin << " " << member;
      }
    }
  }
  EXPECT_EQ(allowed_by("core:tray", "allow-set-icon-as-template"), std::vector<std::string>{"set_icon_as_template"});
}

TEST(Catalog, SameIdentifierInTwoPluginsNamesTwoCommands) {
  EXPECT_EQ(allowed_by("core:resources", "allow-close"), std::vector<std::string>{"close"});
  EXPECT_EQ(allowed_by("core:window", "allow-close"), std::vector<std::string>{"close"});
  // The same id expands to a different qualified command depending on the plugin in the reference:
  // "core:window" gives "plugin:window|close".
  auto resources = trellis::expand_reference(catalog(), "core:resources:allow-close");
  auto window = trellis::expand_reference(catalog(), "core:window:allow-close");
  ASSERT_TRUE(resources && window);
  EXPECT_EQ(*resources, (std::vector<trellis::ResolvedCommand>{{"plugin:resources|close", true}}));
  EXPECT_EQ(*window, (std::vector<trellis::ResolvedCommand>{{"plugin:window|close", true}}));
  for (const char* p : {"core:image", "core:menu", "core:tray"}) EXPECT_EQ(allowed_by(p, "allow-new")[0], "new");
}

TEST(Catalog, DialogAskAndConfirmAreFormsOfMessage) {
  for (const char* id : {"allow-ask", "allow-confirm", "allow-message"})
    EXPECT_EQ(allowed_by("dialog", id), std::vector<std::string>{"message"}) << id;
  const auto& perms = catalog().at("dialog").permissions;
  EXPECT_EQ(perms.at("deny-ask").deny, std::vector<std::string>{"message"});
  EXPECT_EQ(perms.at("deny-confirm").deny, std::vector<std::string>{"message"});
  EXPECT_EQ(catalog().at("dialog").default_set->permissions,
            (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
}

TEST(Catalog, CoreHoldsOnlyItsDefaultSet) {
  const auto& core = catalog().at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_EQ(core.default_set->permissions.front(), "core:path:default");
  EXPECT_EQ(core.default_set->permissions.back(), "core:tray:default");
  // Core has no permissions of its own, so a reference to one of them does not resolve.
  EXPECT_FALSE(trellis::expand_reference(catalog(), "core:allow-close"));
}

TEST(Catalog, QualifiedReferencesSplitAtTheLastColon) {
  struct Row {
    const char* reference;
    const char* plugin;
    const char* identifier;
  };
  const Row rows[] = {
      {"core:path:default", "core:path", "default"},
      {"core:default", "core", "default"},
      {"dialog:allow-open", "dialog", "allow-open"},
      {"allow-open", "dialog", "allow-open"},  // bare: the set's own plugin
  };
  for (const auto& r : rows) {
    // The second argument is the plugin used when the reference has no colon; otherwise the split
    // falls at the last colon, so "core:path:default" gives plugin "core:path".
    auto ref = trellis::split_reference(r.reference, "dialog");
    EXPECT_EQ(ref.plugin, r.plugin) << r.reference;
    EXPECT_EQ(ref.identifier, r.identifier) << r.reference;
  }
  auto path = trellis::expand_reference(catalog(), "core:path:default");
  ASSERT_TRUE(path);
  // 8 matches the default member count of core:path in the catalogue table.
  ASSERT_EQ(path->size(), 8u);
  EXPECT_EQ(path->front().name, "plugin:path|resolve_directory");
}

TEST(Catalog, FrameworkVersionCommandSortsBetweenItsNeighbours) {
  const auto& app = catalog().at("core:app");
  EXPECT_TRUE(app.permissions.contains("allow-trellis-version"));
  EXPECT_TRUE(app.permissions.contains("deny-trellis-version"));
  EXPECT_EQ(app.default_set->permissions[2], "allow-trellis-version");
  // These byte comparisons pin trellis_version between its neighbours, and that is why it is the
  // third default member.
  EXPECT_LT(std::string("supports_multiple_windows"), "trellis_version");
  EXPECT_LT(std::string("trellis_version"), "version");
}

TEST(Catalog, ExpansionRejectsWhatDoesNotResolve) {
  PermissionCatalog c;
  // default refers to p:loop, and loop refers back to the bare default, so the two sets form a
  // cycle.
  c["p"].default_set = trellis::PermissionGroup{"default", "", {"p:loop"}};
  c["p"].sets["loop"] = trellis::PermissionGroup{"loop", "", {"default"}};
  c["p"].permissions["allow-x"] = {"allow-x", {}, {"x"}, {}, {}, {}, {}, {}};
  struct Row {
    const char* reference;
    bool resolves;
  };
  const Row rows[] = {
      {"p:allow-x", true}, {"q:allow-x", false}, {"p:allow-y", false}, {"p:default", false}, {"allow-x", false},
  };
  for (const auto& r : rows) EXPECT_EQ(trellis::expand_reference(c, r.reference).has_value(), r.resolves) << r.reference;
}

}  // namespace
