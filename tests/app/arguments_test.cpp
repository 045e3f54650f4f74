// Argument decoding of the six commands: every rejection text, and what decodes.
#include <gtest/gtest.h>

#include "app/install_options.hpp"
#include "framework/args.hpp"

namespace {

using nlohmann::json;

// A null argument text stands for a call whose body is raw bytes rather than JSON. rejection()
// then passes a null args pointer, and the readers are expected to answer with the bytes-payload
// text instead of a missing-key one.
constexpr const char* kBytes = nullptr;  // the call carries a raw byte body

// The rejection of the command's argument reader for the arguments (JSON text).
std::string rejection(std::string_view command, const char* args_text) {
  // The text is parsed only when present. For the bytes case parsed stays a default json, which is
  // never read because args is then null.
  const json parsed = args_text ? json::parse(args_text) : json();
  // Only the bytes case gives a null pointer. A parsed JSON null, as in the text null, still gives
  // a pointer to a value, which is why browse_dir with null is a missing-key case and not a bytes
  // one.
  const json* args = args_text ? &parsed : nullptr;
  // install is the only command here with a structured argument, so it alone goes through the
  // InstallOptions reader with the key opts.
  if (command == "install") {
    auto r = app::install_options_arg(command, "opts", args);
    // The success marker cannot match any expected text, because every expected rejection begins
    // with an invalid args prefix.
    return r ? "(decoded)" : r.error();
  }
  // The two string commands differ only in their key: launch_app reads dir, and any other command
  // name, here browse_dir, reads current.
  auto r = trellis::string_arg(command, command == "launch_app" ? "dir" : "current", args);
  return r ? "(decoded)" : r.error();
}

// Each case pins the whole rejection text, prefix included, so a change in wording, in how a value
// is described, or in the order the fields are checked makes a case fail.
TEST(Arguments, EveryRejectionText) {
  // Each prefix names the key and the command; the reader's specific reason follows the colon and
  // space.
  const std::string opts = "invalid args `opts` for command `install`: ";
  const std::string dir = "invalid args `dir` for command `launch_app`: ";
  const std::string current = "invalid args `current` for command `browse_dir`: ";
  const struct {
    std::string_view command;
    const char* args;
    // The full expected text; the (decoded) marker appears in no case, so every case in this table
    // must be rejected.
    std::string rejection;
  } cases[] = {
      // launch_app "dir"
      {"launch_app", R"({})", dir + "command launch_app missing required key dir"},
      {"launch_app", R"([])", dir + "command launch_app missing required key dir"},
      {"launch_app", R"("C:\\x")", dir + "command launch_app missing required key dir"},
      {"launch_app", R"({"Dir": "C:\\x"})", dir + "command launch_app missing required key dir"},
      {"launch_app", kBytes,
       dir + "command launch_app expected a value for key dir but the IPC call used a bytes payload"},
      {"launch_app", R"({"dir": null})", dir + "invalid type: null, expected a string"},
      {"launch_app", R"({"dir": true})", dir + "invalid type: boolean `true`, expected a string"},
      {"launch_app", R"({"dir": false})", dir + "invalid type: boolean `false`, expected a string"},
      {"launch_app", R"({"dir": 5})", dir + "invalid type: integer `5`, expected a string"},
      {"launch_app", R"({"dir": -7})", dir + "invalid type: integer `-7`, expected a string"},
      {"launch_app", R"({"dir": 18446744073709551615})",
       dir + "invalid type: integer `18446744073709551615`, expected a string"},
      {"launch_app", R"({"dir": 1.5})", dir + "invalid type: floating point `1.5`, expected a string"},
      {"launch_app", R"({"dir": 2.0})", dir + "invalid type: floating point `2.0`, expected a string"},
      {"launch_app", R"({"dir": ["C:\\x"]})", dir + "invalid type: sequence, expected a string"},
      {"launch_app", R"({"dir": {"a": 1}})", dir + "invalid type: map, expected a string"},
      // browse_dir "current"
      {"browse_dir", R"({})", current + "command browse_dir missing required key current"},
      {"browse_dir", R"({"dir": "C:\\x"})", current + "command browse_dir missing required key current"},
      {"browse_dir", R"(null)", current + "command browse_dir missing required key current"},
      {"browse_dir", kBytes,
       current + "command browse_dir expected a value for key current but the IPC call used a bytes payload"},
      {"browse_dir", R"({"current": 42})", current + "invalid type: integer `42`, expected a string"},
      {"browse_dir", R"({"current": null})", current + "invalid type: null, expected a string"},
      // install "opts": lookup
      {"install", R"({})", opts + "command install missing required key opts"},
      {"install", R"([1, 2])", opts + "command install missing required key opts"},
      {"install", kBytes, opts + "command install expected a value for key opts but the IPC call used a bytes payload"},
      // the form
      {"install", R"({"opts": null})", opts + "invalid type: null, expected struct InstallOptions"},
      {"install", R"({"opts": true})", opts + "invalid type: boolean `true`, expected struct InstallOptions"},
      {"install", R"({"opts": 3})", opts + "invalid type: integer `3`, expected struct InstallOptions"},
      {"install", R"({"opts": 0.25})", opts + "invalid type: floating point `0.25`, expected struct InstallOptions"},
      {"install", R"({"opts": "D:\\Apps"})",
       opts + R"(invalid type: string "D:\\Apps", expected struct InstallOptions)"},
      {"install", R"({"opts": "say \"hi\""})",
       opts + R"(invalid type: string "say \"hi\"", expected struct InstallOptions)"},
      // object form: types, in ascending byte order of the keys
      {"install", R"({"opts": {"dir": null, "desktopShortcut": true, "autostart": true}})",
       opts + "invalid type: null, expected a string"},
      {"install", R"({"opts": {"dir": 1, "desktopShortcut": true, "autostart": "yes"}})",
       opts + R"(invalid type: string "yes", expected a boolean)"},
      {"install", R"({"opts": {"dir": 1, "desktopShortcut": null, "autostart": true}})",
       opts + "invalid type: null, expected a boolean"},
      {"install", R"({"opts": {"dir": "D:\\K", "desktopShortcut": 0, "autostart": true}})",
       opts + "invalid type: integer `0`, expected a boolean"},
      {"install", R"({"opts": {"desktopShortcut": [], "autostart": true}})",
       opts + "invalid type: sequence, expected a boolean"},
      {"install", R"({"opts": {"dir": "D:\\K", "desktopShortcut": true, "autostart": {}}})",
       opts + "invalid type: map, expected a boolean"},
      // object form: the first absent field, in the order dir, desktopShortcut, autostart
      {"install", R"({"opts": {}})", opts + "missing field `dir`"},
      {"install", R"({"opts": {"Dir": "D:\\K", "desktopShortcut": true, "autostart": true}})",
       opts + "missing field `dir`"},
      {"install", R"({"opts": {"dir": "D:\\K"}})", opts + "missing field `desktopShortcut`"},
      {"install", R"({"opts": {"dir": "D:\\K", "desktopShortcut": false}})", opts + "missing field `autostart`"},
      {"install", R"({"opts": {"autostart": true}})", opts + "missing field `dir`"},
      {"install", R"({"opts": {"dir": "D:\\K", "desktopshortcut": false, "autostart": true}})",
       opts + "missing field `desktopShortcut`"},
      // array form
      {"install", R"({"opts": []})", opts + "invalid length 0, expected struct InstallOptions with 3 elements"},
      {"install", R"({"opts": [1]})", opts + "invalid type: integer `1`, expected a string"},
      {"install", R"({"opts": ["D:\\K"]})", opts + "invalid length 1, expected struct InstallOptions with 3 elements"},
      {"install", R"({"opts": ["D:\\K", true]})",
       opts + "invalid length 2, expected struct InstallOptions with 3 elements"},
      {"install", R"({"opts": ["D:\\K", "true"]})", opts + R"(invalid type: string "true", expected a boolean)"},
      {"install", R"({"opts": ["D:\\K", true, null]})", opts + "invalid type: null, expected a boolean"},
      {"install", R"({"opts": [null, true, true]})", opts + "invalid type: null, expected a string"},
      {"install", R"({"opts": ["D:\\K", true, true, 0]})", opts + "invalid length 4, expected fewer elements in array"},
      {"install", R"({"opts": ["D:\\K", true, true, 0, 1, 2]})",
       opts + "invalid length 6, expected fewer elements in array"},
      {"install", R"({"opts": [7, true, true, 0]})", opts + "invalid type: integer `7`, expected a string"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one failing case does not hide the rest.
  // The message names the command and the JSON text, or (bytes) for the raw body.
  for (const auto& c : cases) {
    EXPECT_EQ(rejection(c.command, c.args), c.rejection) << c.command << " " << (c.args ? c.args : "(bytes)");
  }
}

// describe_value gives the text that sits between invalid type: and the comma in the rejections
// above. Strings are quoted with JSON escapes, numbers are backquoted with their kind, and arrays
// and objects become sequence and map without their contents.
TEST(Arguments, DescriptionsOfValues) {
  // Integers keep their full range: the smallest 64-bit value, -9223372036854775808, is written as
  // -9223372036854775807LL - 1 because the literal 9223372036854775808 does not fit in long long.
  const struct {
    json value;
    std::string description;
  } cases[] = {
      {json(nullptr), "null"},
      {json(true), "boolean `true`"},
      {json(5), "integer `5`"},
      {json(-9223372036854775807LL - 1), "integer `-9223372036854775808`"},
      {json(1.5), "floating point `1.5`"},
      {json(-0.1), "floating point `-0.1`"},
      {json(1e300), "floating point `1e+300`"},
      {json("abc"), "string \"abc\""},
      {json(""), "string \"\""},
      {json("tab\there\nC:\\x"), R"(string "tab\there\nC:\\x")"},
      {json("Korvalen Ü"), "string \"Korvalen Ü\""},
      {json::array(), "sequence"},
      {json::object(), "map"},
  };
  // On failure the value's JSON dump is printed, so the failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(trellis::describe_value(c.value), c.description) << c.value.dump();
}

// opts decodes from two forms: an object with the keys dir, desktopShortcut and autostart, or a
// three-element array in that same order. Values are taken as given, so an empty or space-padded
// dir is kept unchanged.
TEST(Arguments, InstallOptionsThatDecode) {
  const struct {
    const char* opts;
    // expected is built positionally, so its member order dir, desktopShortcut, autostart matches
    // the array form.
    engine::InstallOptions expected;
  } cases[] = {
      {R"({"dir": "D:\\Apps\\K", "desktopShortcut": false, "autostart": true})", {"D:\\Apps\\K", false, true}},
      {R"(["D:\\Apps\\K", true, false])", {"D:\\Apps\\K", true, false}},
      {R"({"dir": "", "desktopShortcut": true, "autostart": true})", {"", true, true}},
      {R"({"dir": "  rel\\x ", "desktopShortcut": true, "autostart": false})", {"  rel\\x ", true, false}},
      // Unknown keys are skipped unread, whatever they hold.
      {R"({"autostart": false, "extra": null, "Dir": 5, "dir": "C:\\K", "desktopShortcut": true, "zz": [1]})",
       {"C:\\K", true, false}},
  };
  for (const auto& c : cases) {
    // opts is placed in an args object next to an unrelated key, other, showing that the reader
    // looks up only its own key and ignores the rest of the call's arguments.
    const json args = {{"opts", json::parse(c.opts)}, {"other", 1}};
    const auto decoded = app::install_options_arg("install", "opts", &args);
    // ASSERT ends the test at the first case that fails to decode, because the dereferences below
    // need a value; the error text is printed to show why.
    ASSERT_TRUE(decoded) << c.opts << ": " << decoded.error();
    // The three fields are compared one by one, so no equality operator on InstallOptions is
    // needed.
    EXPECT_EQ(decoded->dir, c.expected.dir) << c.opts;
    EXPECT_EQ(decoded->desktopShortcut, c.expected.desktopShortcut) << c.opts;
    EXPECT_EQ(decoded->autostart, c.expected.autostart) << c.opts;
  }
}

// string_arg returns the text exactly as sent. Surrounding spaces stay, an empty string counts as
// a present value and not a missing one, and the unrelated app key is ignored.
TEST(Arguments, StringArgumentsAreTakenUnchanged) {
  const json args = {{"dir", "  D:\\Apps  "}, {"current", ""}, {"app", "ignored"}};
  EXPECT_EQ(trellis::string_arg("launch_app", "dir", &args).value(), "  D:\\Apps  ");
  EXPECT_EQ(trellis::string_arg("browse_dir", "current", &args).value(), "");
}

}  // namespace
