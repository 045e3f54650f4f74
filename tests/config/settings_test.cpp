// The compiled-in settings, package details, icon and the assembled context.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "config/context.hpp"
#include "config/settings.hpp"

namespace {

// Binding all 61 fields by position fails to compile when the record gains or loses one;
// each row then checks that the field in that position is the named one, and its value.
TEST(Settings, WindowMainHasItsSixtyOneFieldsInOrder) {
  const trellis::WindowSettings w = config::main_window_settings();
  const auto& [label, create, url, userAgent, dragDropEnabled, center, x, y, width, height, minWidth, minHeight,
               maxWidth, maxHeight, preventOverflow, resizable, maximizable, minimizable, closable, title,
               fullscreen, focus, focusable, transparent, maximized, visible, decorations, alwaysOnBottom,
               alwaysOnTop, visibleOnAllWorkspaces, contentProtected, skipTaskbar, windowClassname, theme,
               titleBarStyle, trafficLightPosition, hiddenTitle, acceptFirstMouse, tabbingIdentifier,
               additionalBrowserArgs, shadow, windowEffects, incognito, parent, proxyUrl, zoomHotkeysEnabled,
               browserExtensionsEnabled, useHttpsScheme, devtools, backgroundColor, backgroundThrottling,
               javascriptDisabled, allowLinkPreview, disableInputAccessoryView, dataDirectory,
               dataStoreIdentifier, scrollBarStyle, activityName, createdByActivityName,
               requestedBySceneIdentifier, generalAutofillEnabled] = w;
// The bindings name the record's members, so when a binding and the member of the same name share
// an address, the position is confirmed; the value is checked after that.
#define FIELD_IS(name, expected)                                                         \
  EXPECT_EQ(static_cast<const void*>(&name), static_cast<const void*>(&w.name)) << #name; \
  EXPECT_EQ(name, expected) << #name
// Used for optional members; it checks the position the same way and then checks that no value is
// set.
#define FIELD_ABSENT(name)                                                               \
  EXPECT_EQ(static_cast<const void*>(&name), static_cast<const void*>(&w.name)) << #name; \
  EXPECT_FALSE(name.has_value()) << #name
  FIELD_IS(label, "main");
  FIELD_IS(create, true);
  FIELD_IS(url, (trellis::WindowUrl{trellis::WindowUrl::Kind::App, "index.html"}));
  FIELD_ABSENT(userAgent);
  FIELD_IS(dragDropEnabled, true);
  FIELD_IS(center, true);
  FIELD_ABSENT(x);
  FIELD_ABSENT(y);
  FIELD_IS(width, 1120.0);
  FIELD_IS(height, 720.0);
  FIELD_ABSENT(minWidth);
  FIELD_ABSENT(minHeight);
  FIELD_ABSENT(maxWidth);
  FIELD_ABSENT(maxHeight);
  FIELD_ABSENT(preventOverflow);
  FIELD_IS(resizable, false);
  FIELD_IS(maximizable, false);
  FIELD_IS(minimizable, true);
  FIELD_IS(closable, true);
  FIELD_IS(title, "Установка Korvalen Connect");
  FIELD_IS(fullscreen, false);
  FIELD_IS(focus, true);
  FIELD_IS(focusable, true);
  FIELD_IS(transparent, false);
  FIELD_IS(maximized, false);
  FIELD_IS(visible, true);
  FIELD_IS(decorations, false);
  FIELD_IS(alwaysOnBottom, false);
  FIELD_IS(alwaysOnTop, false);
  FIELD_IS(visibleOnAllWorkspaces, false);
  FIELD_IS(contentProtected, false);
  FIELD_IS(skipTaskbar, false);
  FIELD_ABSENT(windowClassname);
  FIELD_ABSENT(theme);
  FIELD_IS(titleBarStyle, trellis::TitleBarStyle::Visible);
  FIELD_ABSENT(trafficLightPosition);
  FIELD_IS(hiddenTitle, false);
  FIELD_IS(acceptFirstMouse, false);
  FIELD_ABSENT(tabbingIdentifier);
  FIELD_ABSENT(additionalBrowserArgs);
  FIELD_IS(shadow, true);
  FIELD_ABSENT(windowEffects);
  FIELD_IS(incognito, false);
  FIELD_ABSENT(parent);
  FIELD_ABSENT(proxyUrl);
  FIELD_IS(zoomHotkeysEnabled, false);
  FIELD_IS(browserExtensionsEnabled, false);
  FIELD_IS(useHttpsScheme, false);
  FIELD_ABSENT(devtools);
  FIELD_ABSENT(backgroundColor);
  FIELD_ABSENT(backgroundThrottling);
  FIELD_IS(javascriptDisabled, false);
  FIELD_IS(allowLinkPreview, true);
  FIELD_IS(disableInputAccessoryView, false);
  FIELD_ABSENT(dataDirectory);
  FIELD_ABSENT(dataStoreIdentifier);
  FIELD_IS(scrollBarStyle, trellis::ScrollBarStyle::Default);
  FIELD_ABSENT(activityName);
  FIELD_ABSENT(createdByActivityName);
  FIELD_ABSENT(requestedBySceneIdentifier);
  FIELD_IS(generalAutofillEnabled, true);
#undef FIELD_IS
#undef FIELD_ABSENT
  // "Установка" is 18 bytes in UTF-8, and with the spaces, "Korvalen" and "Connect" the total is
  // 18+1+8+1+7 = 35, so size counts bytes, not letters.
  EXPECT_EQ(w.title.size(), 35u);
}

TEST(Settings, Application) {
  const auto s = config::app_settings();
  EXPECT_EQ(s.product_name, "Korvalen Setup");
  EXPECT_EQ(s.version, "1.0.4");
  // A reverse-domain identifier: 25 bytes, three labels, the last "setup".
  EXPECT_EQ(s.identifier.size(), 25u);
  EXPECT_EQ(std::count(s.identifier.begin(), s.identifier.end(), '.'), 2);
  EXPECT_TRUE(s.identifier.ends_with(".setup"));
  ASSERT_EQ(s.windows.size(), 1u);
  EXPECT_EQ(s.windows[0].label, "main");
  ASSERT_TRUE(s.dev_url);
  EXPECT_EQ(s.dev_url->scheme, "http");
  EXPECT_EQ(s.dev_url->port, 1430);
  // The dev address may use either form of loopback host.
  EXPECT_TRUE(s.dev_url->host == "localhost" || s.dev_url->host == "127.0.0.1");
  EXPECT_EQ(s.dist_dir, "../dist");
  const auto& sec = s.security;
  // Security is all defaults: no CSP, headers, capabilities or asset protocol, and the plain page
  // pattern.
  EXPECT_FALSE(sec.csp || sec.dev_csp);
  EXPECT_TRUE(sec.headers.empty() && sec.capabilities.empty());
  EXPECT_FALSE(sec.freeze_prototype || sec.disable_csp_modification || sec.asset_protocol.enable);
  EXPECT_TRUE(sec.asset_protocol.scope.empty());
  EXPECT_EQ(sec.pattern, trellis::PagePattern::Plain);
  EXPECT_FALSE(s.with_global_bridge || s.macos_private_api || s.gtk_application_id);
  EXPECT_TRUE(s.plugins.empty());
  EXPECT_FALSE(s.packaging.publisher || s.packaging.license);
  EXPECT_TRUE(s.packaging.icon.empty() && s.packaging.resources.empty() && s.packaging.external_bin.empty());
}

TEST(Settings, PackageDetails) {
  const auto p = config::package_details();
  EXPECT_EQ(p.name, "Korvalen Setup");
  // The version text parses to 1.0.4 with an empty pre-release and an empty build.
  EXPECT_EQ(p.version, (trellis::SemanticVersion{1, 0, 4, "", ""}));
  EXPECT_TRUE(p.version.pre_release.empty());
  EXPECT_EQ(p.author, "Korvalen Labs");
  EXPECT_EQ(p.description, "Установщик Korvalen Connect");
  EXPECT_EQ(p.package_name, "korvalen-setup");
}

TEST(Settings, DefaultWindowIconIsAnOpaqueVioletSquare) {
  const auto icon = config::default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 bytes of RGBA = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba.data(), config::window_icon_rgba().data()) << "referenced, not copied";
  // Starting at 3 and stepping by 4 visits each pixel's alpha byte; byte 7 belongs to pixel 1.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4;
  // Pixel (x, y) starts at byte (y*32 + x)*4; (2, 16) starts at 2056.
  auto pixel = [&](int x, int y) { return icon.rgba.subspan((y * 32 + x) * 4, 4); };
  EXPECT_EQ(pixel(0, 0)[0] + pixel(0, 0)[1] + pixel(0, 0)[2], 0) << "black corner";
  auto edge = pixel(2, 16);  // inside the square, outside the mark
  // Blue above red and red above green reads as violet.
  EXPECT_GT(edge[2], edge[0]);
  EXPECT_GT(edge[2], edge[1]);
  EXPECT_GT(edge[0], edge[1]) << "violet";
}

TEST(Parsers, SemanticVersions) {
  struct Row {
    const char* text;
    bool ok;
    trellis::SemanticVersion v;
  };
  // Rejected are leading zeros in a core number or a numeric pre-release, an empty pre-release or
  // build after its marker, and 18446744073709551616, which is 2^64, one more than a 64-bit
  // unsigned value holds; a hyphen inside build text is allowed.
  const Row rows[] = {
      {"1.0.4", true, {1, 0, 4, "", ""}},
      {"0.0.0", true, {0, 0, 0, "", ""}},
      {"10.20.30-alpha.1+build.5", true, {10, 20, 30, "alpha.1", "build.5"}},
      {"1.0.4+x-y", true, {1, 0, 4, "", "x-y"}},
      {"1.0", false, {}},
      {"1.0.4.5", false, {}},
      {"01.0.4", false, {}},
      {"1.0.x", false, {}},
      {"", false, {}},
      {"1.0.4-", false, {}},
      {"1.0.4-01", false, {}},
      {"1.0.4+", false, {}},
      {"1..4", false, {}},
      {"18446744073709551616.0.0", false, {}},
  };
  for (const auto& r : rows) {
    auto v = trellis::parse_semantic_version(r.text);
    ASSERT_EQ(v.has_value(), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(*v, r.v) << r.text;
    }
    if (!r.ok) {
      // Every rejection carries a non-empty message.
      EXPECT_FALSE(v.error().empty());
    }
  }
}

TEST(Parsers, Urls) {
  struct Row {
    const char* text;
    bool ok;
    const char* normal;  // text() of the parsed address
  };
  // Parsing lowercases the scheme and host and adds "/" when there is no path; it rejects a port
  // above 65535 or one with non-digits, a space in the host, a scheme starting with a digit, and a
  // missing scheme or host.
  const Row rows[] = {
      {"http://localhost:1430/", true, "http://localhost:1430/"},
      {"HTTP://LocalHost:1430", true, "http://localhost:1430/"},
      {"https://[::1]:8080/a/b?q=1#top", true, "https://[::1]:8080/a/b?q=1#top"},
      {"http://127.0.0.1", true, "http://127.0.0.1/"},
      {"", false, ""},
      {"localhost:1430", false, ""},
      {"://x", false, ""},
      {"http://", false, ""},
      {"http://host:99999/", false, ""},
      {"http://host:12a/", false, ""},
      {"http://ho st/", false, ""},
      {"1http://host/", false, ""},
  };
  for (const auto& r : rows) {
    auto u = trellis::parse_url(r.text);
    ASSERT_EQ(u.has_value(), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(u->text(), r.normal);
    }
  }
}

TEST(Parsers, FailureIsFatalAndCarriesTheParsersError) {
  for (auto bad : {"1.0", "01.2.3"}) {
    try {
      config::parse_version_or_fatal(bad);
      // This is reached only if no FatalError was thrown.
      ADD_FAILURE() << bad;
    } catch (const config::FatalError& e) {
      // The fatal error's text is the parser's own message for the same input.
      EXPECT_EQ(std::string(e.what()), trellis::parse_semantic_version(bad).error());
    }
  }
  EXPECT_THROW(config::parse_url_or_fatal("no address"), config::FatalError);
}

TEST(Context, BuildContextAssemblesEverything) {
  const auto table = config::embedded_assets();
  // The first slot's address is saved so the context's table can be shown to use the same slot
  // storage.
  const auto first_slot = table.files().slots.data();
  trellis::AppContext ctx = config::build_context(table);

  ASSERT_EQ(ctx.settings.windows.size(), 1u);
  EXPECT_EQ(ctx.settings.windows[0].width, 1120.0);
  EXPECT_EQ(ctx.package.version, (trellis::SemanticVersion{1, 0, 4, "", ""}));
  EXPECT_FALSE(ctx.app_icon);
  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->rgba.data(), config::window_icon_rgba().data());
  EXPECT_FALSE(ctx.page_scripts);

  ASSERT_TRUE(ctx.assets);
  // The context holds assets through a base pointer, and the cast confirms it is an AssetTable.
  auto* assets = dynamic_cast<config::AssetTable*>(ctx.assets.get());
  ASSERT_NE(assets, nullptr);
  EXPECT_EQ(assets->files().slots.data(), first_slot) << "the table refers to the compiled-in streams";
  EXPECT_EQ(ctx.assets->get("/index.html"), table.get("/index.html"));

  // These are the 11 plugins and 97 allowed commands checked in the catalogue and grants tests.
  EXPECT_EQ(ctx.authority.catalog().size(), 11u);
  EXPECT_EQ(ctx.authority.table().allowed.size(), 97u);
  EXPECT_FALSE(ctx.authority.gate_app_commands());
  EXPECT_TRUE(ctx.authority.admit({"plugin:window|close", "main", "main", true}));
  EXPECT_EQ(ctx.authority.admit({"plugin:window|set_title", "main", "main", true}).error(),
            "Command plugin:window|set_title not allowed by ACL");
  // Gating is off, so a command without the "plugin:" prefix is admitted with no grant.
  EXPECT_TRUE(ctx.authority.admit({"install", "main", "main", true}));
}

}  // namespace
