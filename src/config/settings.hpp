// The compiled-in application settings, the settings of window "main", the package
// details and the default window icon.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "framework/context.hpp"

namespace config {

inline constexpr std::string_view product_name = "Korvalen Setup";
inline constexpr std::string_view version_text = "1.0.4";
inline constexpr std::string_view identifier = "app.korvalenconnect.setup";
inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view main_page = "index.html";
inline constexpr std::string_view install_caption = "Установка Korvalen Connect";
inline constexpr std::string_view dev_url_text = "http://localhost:1430/";
inline constexpr std::string_view dist_dir = "../dist";
inline constexpr std::string_view author = "Korvalen Labs";
inline constexpr std::string_view description = "Установщик Korvalen Connect";
inline constexpr std::string_view package_name = "korvalen-setup";

trellis::WindowSettings main_window_settings();

// The application settings; a development address that does not parse is fatal.
trellis::AppSettings app_settings();

// The package details; a version text that does not parse is fatal.
trellis::PackageDetails package_details();

// Parse helpers that turn a parser's error into a FatalError carrying it.
trellis::Url parse_url_or_fatal(std::string_view text);
trellis::SemanticVersion parse_version_or_fatal(std::string_view text);

// 32 x 32 RGBA, compiled in; the icon refers to these bytes.
std::span<const std::uint8_t> window_icon_rgba();
trellis::Icon default_window_icon();

}  // namespace config
