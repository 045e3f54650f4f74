// Places on the machine, composed afresh at each use from the product constants,
// environment bases and folders the system reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/system.hpp"

namespace engine {

// base + rel: a backslash goes between them unless the base is empty, ends in a
// backslash or slash, or is a bare drive ("C:"). Nothing is normalised.
std::string join(std::string_view base, std::string_view rel);

// The folder part of a path; nothing when the path has no parent (a bare name, a root).
std::optional<std::string> parent_folder(std::string_view path);
// The components of a path; separators of either kind, repeated or trailing, do not count.
std::vector<std::string_view> path_components(std::string_view path);

// The last component; empty when the path ends in a separator or is a bare root.
std::string_view file_name(std::string_view path);

// What the path is, links followed; false when it cannot be queried.
bool is_folder(os::System& sys, std::string_view path);
bool is_file(os::System& sys, std::string_view path);

// The variable's value when set and valid Unicode (empty included), else the fallback.
std::string env_base(os::System& sys, std::string_view var, std::string_view fallback);

std::string program_files_base(os::System& sys);
std::string program_data_base(os::System& sys);
std::string public_base(os::System& sys);
std::string profiles_folder(os::System& sys);  // SystemDrive + "\Users", or C:\Users

std::string default_install_dir(os::System& sys);
std::string client_program(std::string_view install_dir);
std::string service_program(std::string_view install_dir);
std::string uninstaller_copy(std::string_view install_dir);

os::Result<std::string> payload_folder(os::System& sys);
os::Result<std::string> relocated_uninstaller(os::System& sys);

std::string start_menu_folder(os::System& sys);
std::string start_menu_shortcut(os::System& sys);
std::string public_desktop_folder(os::System& sys);
std::string desktop_shortcut(os::System& sys);

os::Result<std::string> current_user_data_folder(os::System& sys);
std::string profile_data_folder(std::string_view profile);
std::string machine_data_folder(os::System& sys);

// Sixteen lower-case hexadecimal digits from the system's random generator, for names
// that another process cannot guess.
std::string random_hex(os::System& sys);

}  // namespace engine
