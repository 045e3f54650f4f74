// Real windows under Xvfb: the product's two windowed modes, and the framework's
// bridge through a test page served by the framework.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Outcome of one shell run: exit_code stays -1 when popen fails or the command ends by a signal,
// and lines holds standard output only, one entry per line with its newline removed.
struct Run {
  int exit_code = -1;
  std::vector<std::string> lines;
};

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s' and the shell reads it back as one word.
std::string sh_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command to its end (at most `seconds`) and collects its output lines.
Run run(const std::string& command, int seconds = 60) {
  Run r;
  // timeout ends the command after `seconds` (it then exits 124), and standard error is appended
  // to stderr.log, so only standard output reaches the pipe.
  const std::string full = "timeout " + std::to_string(seconds) + " " + command + " 2>>" +
                           sh_quote(std::string(KORVALEN_SCREENSHOT_DIR) + "/stderr.log");
  FILE* p = popen(full.c_str(), "r");
  if (!p) return r;
  char buf[65536];
  // A line longer than 65535 bytes arrives in several fgets calls and so becomes several entries.
  while (std::fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    r.lines.push_back(line);
  }
  const int status = pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string output_of(const std::string& command) {
  // Limited to 20 s; the lines are joined back with newlines, so a command that printed nothing or
  // failed gives an empty string.
  const auto r = run(command, 20);
  std::string s;
  for (const auto& l : r.lines) s += l + "\n";
  return s;
}

// "report NAME JSON" lines of the test app.
std::map<std::string, nlohmann::json> reports(const Run& r) {
  std::map<std::string, nlohmann::json> out;
  for (const auto& line : r.lines) {
    if (!line.starts_with("report ")) continue;
    // The name ends at the first space after the 7-character prefix, so "report echo {...}" maps
    // "echo" to the parsed rest; a later report of the same name overwrites the earlier one, and
    // text that is not JSON makes parse throw.
    const auto sp = line.find(' ', 7);
    out[line.substr(7, sp - 7)] = nlohmann::json::parse(line.substr(sp + 1));
  }
  return out;
}

std::vector<std::string> http_requests(const Run& r) {
  std::vector<std::string> out;
  for (const auto& line : r.lines)
    if (line.starts_with("http GET ")) out.push_back(line.substr(9));
  return out;
}

// The test app's path is quoted; the scenario is passed as its single argument, under run's 60 s
// limit.
Run test_app(const std::string& scenario) { return run(sh_quote(TRELLIS_TEST_APP) + " " + scenario); }

// Builds the {ok, v} shape that the page's settle() produces, so reports compare as whole JSON
// values.
nlohmann::json settled(bool ok, nlohmann::json v) { return {{"ok", ok}, {"v", std::move(v)}}; }

class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(KORVALEN_SCREENSHOT_DIR);
    // Skipping from SetUp also skips the test body, so nothing here runs without an X display.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run under xvfb-run";
  }
};

TEST_F(WindowTest, TestPageReachesOwnCommandsAndIsRefusedWhatItMayNotCall) {
  const auto r = test_app("bridge");
  EXPECT_EQ(r.exit_code, 0) << "plugin:window|close ends the process with 0";
  const auto rep = reports(r);
  // The streamed message is evaluated only on failure, so at("error") runs only when an error
  // report exists.
  ASSERT_FALSE(rep.contains("error")) << rep.at("error");
  EXPECT_EQ(rep.at("echo"), settled(true, {{"a", {1, "два"}}}));
  EXPECT_EQ(rep.at("foo"), settled(false, "Command foo not found"));
  EXPECT_EQ(rep.at("set_title"), settled(false, "Command plugin:window|set_title not allowed by ACL"));
  // The title is the product's, unchanged, because set_title was refused just before.
  EXPECT_EQ(rep.at("title"), settled(true, "Установка Korvalen Connect"));
  // A fixed-size window does not maximize on the drag region's double press.
  EXPECT_EQ(rep.at("toggled"), nlohmann::json({{"maximized", false}, {"resizable", false}}));
  EXPECT_EQ(rep.at("burst"), nlohmann::json({{"count", 1000}, {"inOrder", true}}));
  // The count stays at 1000 although 50 more events were emitted afterwards, which shows that
  // unlisten stopped delivery.
  EXPECT_EQ(rep.at("after_unlisten"), nlohmann::json({{"count", 1000}, {"unlisten", settled(true, nullptr)}}));
  EXPECT_EQ(rep.at("malformed"), settled(false, "invalid IPC message: `cmd` is missing or not a string"));
}

TEST_F(WindowTest, TheAppPageCannotLeaveItsOrigin) {
  const auto r = test_app("navigate");
  EXPECT_EQ(r.exit_code, 0);
  const auto rep = reports(r);
  ASSERT_TRUE(rep.contains("still_here")) << "the page was navigated away";
  // The page keeps its own origin, and a null `opened` means window.open returned null.
  EXPECT_EQ(rep.at("still_here"), nlohmann::json({{"origin", "trellis://localhost"}, {"opened", nullptr}}));
  // The server logs every request it receives, so an empty list means neither the frame, the popup
  // nor the top-frame load reached it.
  EXPECT_TRUE(http_requests(r).empty()) << "a sub-frame, new window or top-frame load reached the server";
}

TEST_F(WindowTest, APageOfAnotherOriginGetsEveryCallRefused) {
  const auto r = test_app("remote");
  EXPECT_EQ(r.exit_code, 0);
  nlohmann::json results;
  // When several report requests arrive, the last one decides.
  for (const auto& path : http_requests(r)) {
    if (!path.starts_with("/report?")) continue;
    std::string text;
    const std::string enc = path.substr(8);
    // Percent-decoding: "%7B" becomes '{'; a '%' without two characters after it is copied as is,
    // and non-hex digits make stoi throw.
    for (std::size_t i = 0; i < enc.size(); ++i) {
      if (enc[i] == '%' && i + 2 < enc.size()) {
        text += static_cast<char>(std::stoi(enc.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        text += enc[i];
      }
    }
    results = nlohmann::json::parse(text);
  }
  ASSERT_FALSE(results.is_null()) << "the remote page did not report";
  // The bridge object is present in the remote page; only its calls are refused.
  EXPECT_EQ(results["bridge"], "object");
  EXPECT_EQ(results["echo"], settled(false, "Command echo not allowed by ACL"));
  EXPECT_EQ(results["listen"], settled(false, "Command plugin:event|listen not allowed by ACL"));
  EXPECT_EQ(results["close"], settled(false, "Command plugin:window|close not allowed by ACL"));
}

// The dialog plugin's folder picker, answered by a click on one of its two buttons.
TEST_F(WindowTest, FolderPickerAnswersOnItsOwnThreadWithTheChoiceOrNothing) {
  struct Case {
    const char* button;
    int from_right;  // the button's centre, from the dialog's right edge
    nlohmann::json expected;
  };
  const Case cases[] = {
      {"Select", 45, {{"folder", "/tmp"}, {"own_thread", true}}},
      {"Cancel", 140, {{"folder", nullptr}, {"own_thread", true}}},
  };
  for (const auto& c : cases) {
    const std::string app = sh_quote(TRELLIS_TEST_APP);
    // Clicked once the dialog's place and size hold still, and again while the program
    // runs on: a click that comes before the dialog takes input is lost.
    const std::string script =
        app + " picker & pid=$!; dialog=; for i in $(seq 1 240); do "
              "for id in $(xdotool search --onlyvisible --class trellis_test_app 2>/dev/null); do "
              "xwininfo -id $id | grep -q '\"trellis_test_app\"' && dialog=$id; done; "
              "[ -n \"$dialog\" ] && break; sleep 0.25; done; "
              "while kill -0 $pid 2>/dev/null; do "
              "before=; now=$(xdotool getwindowgeometry --shell $dialog); "
              "while [ \"$now\" != \"$before\" ]; do before=$now; sleep 0.25; "
              "now=$(xdotool getwindowgeometry --shell $dialog); done; "
              "eval \"$now\"; "
              "xdotool mousemove $((X + WIDTH - " + std::to_string(c.from_right) + ")) $((Y + HEIGHT - 24)) click 1; "
              "for j in $(seq 1 20); do kill -0 $pid 2>/dev/null || break; sleep 0.25; done; done; "
              "wait $pid";
    // The script starts the app in the background and polls up to 240 × 0.25 s for the picker
    // window, found by its quoted class name. Then, while the app lives, it waits until two
    // geometry readings 0.25 s apart match, clicks 24 px above the bottom edge at from_right from
    // the right edge, and gives the app up to 5 s to exit before clicking again. `wait` passes the
    // app's exit code on as bash's own.
    const auto r = run("bash -c " + sh_quote(script));
    EXPECT_EQ(r.exit_code, 0) << c.button;
    const auto rep = reports(r);
    ASSERT_TRUE(rep.contains("picked")) << c.button;
    EXPECT_EQ(rep.at("picked"), settled(true, c.expected)) << c.button;
  }
}

// The product's window: started, found by its title, measured, photographed, ended.
struct ProductWindow {
  // Window ids found by title; the first one is measured.
  std::vector<std::string> ids;
  std::string geometry;  // xwininfo
  std::string hints;     // xprop
  std::string screen;    // xwininfo -root
  // Whether a screenshot of the window's area showed more than one flat colour.
  bool painted = false;
};

// Reads the integer that follows the first occurrence of `name`, e.g. "  Width: 1120" gives 1120;
// -1 when the name is absent.
int field(const std::string& text, const std::string& name) {
  const auto at = text.find(name);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + name.size());
}

ProductWindow open_product_window(const std::string& args, const std::string& title, const std::string& shot) {
  // Each case gets a fresh, empty folder passed as KORVALEN_HOST_ROOT, so one case leaves nothing
  // to the next.
  const fs::path root = fs::path(KORVALEN_SCREENSHOT_DIR) / ("machine-" + shot);
  fs::remove_all(root);
  fs::create_directories(root);
  // The trailing & returns control at once; the program's output goes to /dev/null and its errors
  // to stderr.log.
  const std::string start = "env KORVALEN_HOST_ROOT=" + sh_quote(root.string()) + " " + sh_quote(KORVALEN_SETUP_PROGRAM) +
                            " " + args + " >/dev/null 2>>" + sh_quote(std::string(KORVALEN_SCREENSHOT_DIR) + "/stderr.log") + " &";
  (void)std::system(start.c_str());
  ProductWindow w;
  const std::string search = "xdotool search --onlyvisible --name " + sh_quote("^" + title + "$");
  // Up to 150 × 100 ms for a visible window whose name matches the title exactly (the pattern is
  // anchored by ^ and $).
  for (int i = 0; i < 150 && w.ids.empty(); ++i) {
    std::istringstream ids(output_of(search));
    for (std::string id; ids >> id;) w.ids.push_back(id);
    if (w.ids.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // No window: ids stays empty and the caller's size check fails.
  if (w.ids.empty()) return w;
  // Every visible window of the program, whatever its title.
  w.ids.clear();
  // A second search by the shared word catches any other visible window of the program, so an
  // extra window makes ids longer than one.
  std::istringstream ids(output_of("xdotool search --onlyvisible --name " + sh_quote("Korvalen")));
  for (std::string id; ids >> id;) w.ids.push_back(id);
  const std::string& id = w.ids.empty() ? std::string() : w.ids.front();
  w.geometry = output_of("xwininfo -id " + id);
  w.hints = output_of("xprop -id " + id + " _NET_WM_NAME _MOTIF_WM_HINTS WM_NORMAL_HINTS");
  w.screen = output_of("xwininfo -root");
  // Photographs the screen until the page has painted (the window is not one flat colour).
  const std::string png = sh_quote((fs::path(KORVALEN_SCREENSHOT_DIR) / (shot + ".png")).string());
  // Up to 40 screenshots, 250 ms apart, until the page has painted.
  for (int i = 0; i < 40 && !w.painted; ++i) {
    (void)std::system(("import -window root " + png).c_str());
    // Crops a 1120x720 area at the window's screen position; the standard deviation of its pixels
    // is 0 for a single colour, so any value above 0.01 counts as painted.
    const std::string spread = output_of("convert " + png + " -crop 1120x720+" +
                                         std::to_string(field(w.geometry, "Absolute upper-left X: ")) + "+" +
                                         std::to_string(field(w.geometry, "Absolute upper-left Y: ")) +
                                         " -format '%[fx:standard_deviation]' info:");
    w.painted = std::atof(spread.c_str()) > 0.01;
    if (!w.painted) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  const std::string pid = output_of("xdotool getwindowpid " + id);
  (void)std::system(("kill " + pid).c_str());
  // Gone before the next case looks for its window: a dying one is still on screen.
  for (int i = 0; i < 300 && !output_of("xdotool search --onlyvisible --name Korvalen").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return w;
}

TEST_F(WindowTest, ProductWindowsOpenAlone_FixedSizeCentredUndecoratedAndTitled) {
  struct Case {
    std::string args, title, shot;
  };
  const Case cases[] = {
      {"", "Установка Korvalen Connect", "install-window"},
      {"--uninstall", "Удаление Korvalen Connect", "uninstall-window"},
  };
  for (const auto& c : cases) {
    const auto w = open_product_window(c.args, c.title, c.shot);
    ASSERT_EQ(w.ids.size(), 1u) << c.title;
    EXPECT_TRUE(w.painted) << c.title << ": the page did not paint";
    // 1120 × 720 is the size the product's windows are expected to have.
    EXPECT_EQ(field(w.geometry, "Width: "), 1120) << c.title;
    EXPECT_EQ(field(w.geometry, "Height: "), 720) << c.title;
    const int screen_w = field(w.screen, "Width: "), screen_h = field(w.screen, "Height: ");
    // Centred: on a 1920 × 1080 screen the window starts at (1920 − 1120) / 2 = 400 and (1080 −
    // 720) / 2 = 180.
    EXPECT_EQ(field(w.geometry, "Absolute upper-left X: "), (screen_w - 1120) / 2) << c.title;
    EXPECT_EQ(field(w.geometry, "Absolute upper-left Y: "), (screen_h - 720) / 2) << c.title;
    EXPECT_NE(w.hints.find("_NET_WM_NAME(UTF8_STRING) = \"" + c.title + "\""), std::string::npos) << w.hints;
    // Motif hints: the decorations flag set and no decorations.
    EXPECT_NE(w.hints.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << w.hints;
    // A minimum size equal to the maximum size is what keeps the window from being resized.
    EXPECT_NE(w.hints.find("minimum size: 1120 by 720"), std::string::npos) << w.hints;
    EXPECT_NE(w.hints.find("maximum size: 1120 by 720"), std::string::npos) << w.hints;
  }
}

}  // namespace
