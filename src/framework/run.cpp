// Builder::run: the context becomes what the framework runs on; a normal end of the
// event loop ends the process.
#include <cstdio>
#include <cstdlib>

#include "framework/context.hpp"
#include "framework/core.hpp"

namespace trellis {

namespace detail {

// Copies the settings field by field. A devtools setting left unset reads as false.
WindowSpec window_spec(const WindowSettings& w) {
  WindowSpec s;
  s.label = w.label;
  s.url = w.url.value;
  s.title = w.title;
  s.width = w.width;
  s.height = w.height;
  s.x = w.x;
  s.y = w.y;
  s.min_width = w.minWidth;
  s.min_height = w.minHeight;
  s.max_width = w.maxWidth;
  s.max_height = w.maxHeight;
  s.center = w.center;
  s.resizable = w.resizable;
  s.maximizable = w.maximizable;
  s.minimizable = w.minimizable;
  s.closable = w.closable;
  s.decorations = w.decorations;
  s.visible = w.visible;
  s.focus = w.focus;
  s.fullscreen = w.fullscreen;
  s.maximized = w.maximized;
  s.always_on_top = w.alwaysOnTop;
  s.skip_taskbar = w.skipTaskbar;
  s.devtools = w.devtools.value_or(false);
  s.general_autofill = w.generalAutofillEnabled;
  return s;
}

// Only windows marked create are opened. The icon's pixels are copied. With no asset provider,
// every asset lookup returns empty.
RunConfig run_config(AppContext context) {
  RunConfig config;
  for (const auto& w : context.settings.windows)
    if (w.create) config.windows.push_back(window_spec(w));
  if (context.default_window_icon) {
    const auto& icon = *context.default_window_icon;
    config.default_icon = Icon{{icon.rgba.begin(), icon.rgba.end()}, icon.width, icon.height};
  }
  // The provider is turned into a shared pointer so that the lookup function can copy it and keep
  // it alive.
  std::shared_ptr<const AssetProvider> assets(std::move(context.assets));
  if (assets) {
    config.assets = [assets](std::string_view key) { return assets->get(key); };
  } else {
    config.assets = [](std::string_view) { return std::optional<std::vector<std::uint8_t>>(); };
  }
  config.authority = std::make_shared<const PermissionAuthority>(std::move(context.authority));
  return config;
}

}  // namespace detail

std::expected<void, std::string> Builder::run(AppContext context) && {
  // Asset setup runs before any part of the framework starts.
  if (context.assets) context.assets->setup();
  auto ended = detail::run_parts(std::move(*this).take_parts(), detail::run_config(std::move(context)));
  if (!ended) return ended;
  // A normal end flushes every C stream and exits with status 0, so only an error is ever returned
  // to the caller.
  std::fflush(nullptr);
  std::exit(0);
}

}  // namespace trellis
