// Product constants: every name, file name and registry path the setup program uses.
#pragma once

#include <string_view>

namespace engine::product {

inline constexpr std::string_view kDisplayName = "Korvalen Connect";
inline constexpr std::string_view kPublisher = "Korvalen Labs";
// Written to the uninstall entry; not the setup program's own version.
inline constexpr std::string_view kDisplayVersion = "1.0.2";

inline constexpr std::string_view kClientProgram = "korvalen-connect.exe";
// Relative to the install folder, inside the "binaries" folder whose presence
// holds_earlier_installation checks.
inline constexpr std::string_view kServiceProgram = "binaries\\korvalen-service.exe";
inline constexpr std::string_view kServiceInstallArg = "--install";
inline constexpr std::string_view kServiceName = "KorvalenConnectService";
// The setup program's own copy in the install folder; it is first written under this name plus
// ".partial", a name holds_only_product_names also accepts.
inline constexpr std::string_view kUninstallerCopy = "uninstall.exe";
// A bare file name; relocated_uninstaller places it in the temp folder.
inline constexpr std::string_view kRelocatedUninstaller = "korvalen-uninstall.exe";
// A bare folder name; payload_folder places it in the temp folder.
inline constexpr std::string_view kPayloadFolderName = "korvalen-payload";
inline constexpr std::string_view kFallbackPayloadFolderName = "payload";

// A key path with no hive prefix.
inline constexpr std::string_view kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KorvalenConnect";
inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kAutostartValue = "KorvalenConnect";
inline constexpr std::string_view kClassKey = "Software\\Classes\\korvalenconnect";
inline constexpr std::string_view kSkippedUserHiveSuffix = "_Classes";

inline constexpr std::string_view kDataFolderName = "KorvalenConnect";
// Relative to a user profile folder; profile_data_folder joins it onto the profile path.
inline constexpr std::string_view kProfileDataPath = "AppData\\Roaming\\KorvalenConnect";
// Joined onto the ProgramData base by start_menu_folder, so the shortcut lands in the all-users
// Start menu.
inline constexpr std::string_view kStartMenuProgramsPath = "Microsoft\\Windows\\Start Menu\\Programs";
// Joined onto the PUBLIC base, giving the all-users desktop.
inline constexpr std::string_view kPublicDesktopPath = "Desktop";
inline constexpr std::string_view kShortcutFileName = "Korvalen Connect.lnk";

// Environment bases and their fallbacks.
inline constexpr std::string_view kProgramFilesVar = "ProgramFiles";
// Used only when the environment gives no value for kProgramFilesVar, as env_base decides.
inline constexpr std::string_view kProgramFilesFallback = "C:\\Program Files";
inline constexpr std::string_view kProgramDataVar = "ProgramData";
inline constexpr std::string_view kProgramDataFallback = "C:\\ProgramData";
inline constexpr std::string_view kPublicVar = "PUBLIC";
inline constexpr std::string_view kPublicFallback = "C:\\Users\\Public";
inline constexpr std::string_view kSystemDriveVar = "SystemDrive";
// Appended to the SystemDrive value: "D:" gives "D:\Users"; kProfilesFallback is used when that
// variable is unset.
inline constexpr std::string_view kProfilesSuffix = "\\Users";
inline constexpr std::string_view kProfilesFallback = "C:\\Users";

// Command-line switches.
inline constexpr std::string_view kSwitchUninstall = "--uninstall";
inline constexpr std::string_view kSwitchUninstallSilent = "--uninstall-silent";
inline constexpr std::string_view kSwitchInstallSilent = "--install-silent";
// Handed to the relocated copy with the folder whose uninstaller copy was started.
inline constexpr std::string_view kArgStartedIn = "--started-in";

}  // namespace engine::product
