/*
 * Builds the permission catalog and the permission table for the framework's authority from fixed
 * lists. Each of the ten plugin specs turns every command into an allow- and a deny- permission,
 * named after the command with its underscores made hyphens, plus a default set of allow-
 * permissions. The umbrella entry "core" only lists the nine core default sets, and dialog gets
 * four extra entries. permission_table then expands each granted reference against that catalog
 * and files every resulting command under allowed or denied, each with one grant for the local
 * origin and the window labelled "main".
 */
#include "config/permissions.hpp"

#include <array>
#include <initializer_list>
#include <string>

#include "config/fatal.hpp"

namespace config {

namespace {

using Names = std::initializer_list<std::string_view>;

// The two lists may differ: a default set can name only part of the commands, as core:webview's
// default set names four of its eighteen.
struct PluginSpec {
  std::string_view name;
  Names commands;      // ascending
  Names default_set;   // commands whose allow- permission the default set holds, in stored order
};

// The framework's own version command of the app plugin.
constexpr std::string_view framework_version_command = "trellis_version";


// permission_catalog inserts the plugins in this array's order; the names are unique and none is
// "core", so no entry overwrites another.
const std::array<PluginSpec, 10> plugins = {{
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
      "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
      "supports_multiple_windows", framework_version_command, "version"},
     {"version", "name", framework_version_command, "identifier", "bundle_type", "register_listener",
      "remove_listener", "supports_multiple_windows"}},
    {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"core:menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"},
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
      "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
      "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"core:resources", {"close"}, {"close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_position", "webview_show", "webview_size"},
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"core:window",
     {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
      "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
      "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
      "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "request_user_attention",
      "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
      "set_badge_count", "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
      "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
      "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
      "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
      "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
      "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
      "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "theme", "title",
      "toggle_maximize", "unmaximize", "unminimize"},
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
      "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
      "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"}},
    {"dialog", {"message", "open", "save"}, {"message", "save", "open"}},
}};

// The default set of the umbrella entry "core": the nine core plugins' default sets.
constexpr std::array<std::string_view, 9> core_default_set = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// dialog's permissions beyond the naming rule: ask and confirm are forms of message.
struct ExtraPermission {
  std::string_view identifier;
  std::string_view command;
  bool allow;
};
// Each becomes one more permission in dialog's map beside allow-message and deny-message; the
// allow flag picks whether message lands in the entry's allow list or its deny list.
constexpr std::array<ExtraPermission, 4> dialog_extras = {{
    {"allow-ask", "message", true},
    {"allow-confirm", "message", true},
    {"deny-ask", "message", false},
    {"deny-confirm", "message", false},
}};

// The references handed out by granted_permissions: core:default reaches the nine core default
// sets through the umbrella entry, and dialog:default reaches allow-message, allow-save and
// allow-open.
constexpr std::array<std::string_view, 5> granted = {
    "core:default",
    "core:event:default",  // reached a second time, on its own
    "dialog:default",
    "core:window:allow-close",
    "core:window:allow-start-dragging",
};

// Example: "set_app_theme" becomes "set-app-theme", giving "allow-set-app-theme" and
// "deny-set-app-theme"; every other character is kept, case included.
std::string hyphenated(std::string_view command) {
  std::string k(command);
  for (char& c : k)
    if (c == '_') c = '-';
  return k;
}

// A fresh default set with no members; each catalog entry gets its own copy and fills it.
trellis::PermissionGroup default_group() { return {"default", "", {}}; }

}  // namespace

trellis::PermissionCatalog permission_catalog() {
  trellis::PermissionCatalog catalog;
  {
    // The umbrella has only a default set, whose members are other plugins' default sets, so it
    // holds no permissions of its own.
    trellis::PluginPermissions core;
    core.default_set = default_group();
    core.default_set->permissions.assign(core_default_set.begin(), core_default_set.end());
    catalog.emplace("core", std::move(core));
  }
  for (const PluginSpec& spec : plugins) {
    trellis::PluginPermissions p;
    p.default_set = default_group();
    // Stored order follows spec.default_set rather than the command list: dialog's default set
    // holds allow-message, allow-save and allow-open, in that order.
    for (auto c : spec.default_set) p.default_set->permissions.push_back("allow-" + hyphenated(c));
    // Because of insert_or_assign, a repeated identifier keeps only its last entry; each entry
    // names exactly one command, in either its allow list or its deny list.
    auto add = [&](std::string id, std::string_view command, bool allow) {
      trellis::PermissionEntry e;
      e.identifier = id;
      (allow ? e.allow : e.deny).emplace_back(command);
      p.permissions.insert_or_assign(std::move(id), std::move(e));
    };
    // Two entries per command: core:app's 15 commands give 30 permissions, and dialog's 3 give 6,
    // which its extras bring to 10.
    for (auto c : spec.commands) {
      add("allow-" + hyphenated(c), c, true);
      add("deny-" + hyphenated(c), c, false);
    }
    if (spec.name == "dialog")
      for (const auto& x : dialog_extras) add(std::string(x.identifier), x.command, x.allow);
    // Keyed by the plugin's name, such as "core:window", beside the "core" umbrella inserted
    // before the loop.
    catalog.insert_or_assign(std::string(spec.name), std::move(p));
  }
  return catalog;
}

std::span<const std::string_view> granted_permissions() { return granted; }

trellis::PermissionTable permission_table(const trellis::PermissionCatalog& catalog,
                                          std::span<const std::string_view> refs) {
  // A failure to compile the pattern throws FatalError, which the context thread in run_app
  // catches and reports as a start-up failure.
  auto main_pattern = trellis::LabelPattern::compile("main");
  if (!main_pattern)
    throw FatalError("called `Result::unwrap()` on an `Err` value: PatternError { pos: " +
                     std::to_string(main_pattern.error().position) + ", msg: \"" + main_pattern.error().message +
                     "\" }");
  // One grant value, local origin plus the single "main" window pattern, is copied into the list
  // of every command.
  trellis::CommandGrant grant;
  grant.origin = trellis::GrantOrigin::local();
  grant.window_patterns.push_back(*main_pattern);

  trellis::PermissionTable table;
  // A reference that cannot be expanded throws with the framework's message. Grants are appended
  // for each reference in turn, without checking for ones already there.
  for (auto ref : refs) {
    auto commands = trellis::expand_reference(catalog, ref);
    if (!commands) throw FatalError(commands.error());
    // Each expanded command goes to allowed or denied by its own flag, so a deny- reference fills
    // the denied map.
    for (const auto& c : *commands) (c.allowed ? table.allowed : table.denied)[c.name].push_back(grant);
  }
  table.gate_app_commands = false;
  return table;
}

}  // namespace config
