/*
 * Tests engine::create_shortcut and the start-menu and desktop helpers on a real test system, and
 * reads each link back to check its target, working folder and icon. ComProbe forwards every call
 * to that system. Its ProbeShellLink and ProbePersistFile wrappers record each COM step in
 * probe.calls, count the interfaces still alive, and fail only the step named in `failing`, using
 * a fixed error text. The tests use these records to check the order of the COM steps, that COM is
 * initialised and uninitialised as a pair, and that every interface is released before COM is
 * uninitialised. NoCom skips COM initialisation, so the real shell-link creation fails.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/shortcuts.hpp"
#include "support/forwarding_system.hpp"
#include "support/test_system.hpp"

namespace {

// The exact text that ComProbe::step returns for the step it fails. The tests expect an error text
// made of the engine's step prefix followed by this string unchanged.
constexpr std::string_view kInjected = "Injected failure (0x80004005)";

// Creates an empty file through the system abstraction and closes it. An ASSERT inside this void
// helper returns only from the helper, so the calling test goes on running.
void write_file(os::System& sys, const std::string& path) {
  auto file = sys.create_file(path);
  ASSERT_TRUE(file) << file.error().text;
  ASSERT_TRUE((*file)->close());
}

// Each value except None is passed to ComProbe::step by exactly one probe method. No call passes
// None, so failing == None means no step fails.
enum class Step { None, Create, SetPath, WorkingDirectory, Icon, Cast, Save };

// Counts COM initialisations and live interfaces, and fails one chosen COM step.
class ComProbe : public test::ForwardingSystem {
 public:
  using ForwardingSystem::ForwardingSystem;

  // Set before create_shortcut runs. step() compares every call against this value.
  Step failing = Step::None;
  // Each COM override increments its counter and then forwards the call. The tests expect one
  // initialisation and one uninitialisation per shortcut, and zero initialisations when no
  // shortcut is attempted.
  int initialized = 0;
  int uninitialized = 0;
  int live = 0;                     // interfaces not yet released
  int live_at_uninitialize = -1;    // the same, when COM was uninitialised
  std::vector<std::string> calls;   // COM steps in the order they were made

  void com_initialize() override {
    ++initialized;
    ForwardingSystem::com_initialize();
  }
  // Copies live at the moment of the call. If uninitialise never runs, the value stays -1, so an
  // expectation of 0 fails both when interfaces leak and when COM is never uninitialised.
  void com_uninitialize() override {
    ++uninitialized;
    live_at_uninitialize = live;
    ForwardingSystem::com_uninitialize();
  }
  os::Result<std::unique_ptr<os::ShellLink>> create_shell_link() override;

  // Appends the name before checking, so a failed step still shows in calls in its place. It
  // returns the injected failure with code 0x80004005 only when s equals failing, and an empty
  // success Status otherwise.
  os::Status step(Step s, const char* name) {
    calls.emplace_back(name);
    if (s == failing) return os::fail(std::string(kInjected), 0x80004005);
    return {};
  }
};

// Counts itself in probe.live from construction to destruction, so a file interface still held
// when COM is uninitialised shows up in live_at_uninitialize.
class ProbePersistFile : public os::PersistFile {
 public:
  ProbePersistFile(ComProbe& probe, std::unique_ptr<os::PersistFile> inner) : probe_(probe), inner_(std::move(inner)) {
    ++probe_.live;
  }
  ~ProbePersistFile() override { --probe_.live; }
  // Records a save made without remember, which the tests require never to happen. Then it runs
  // the Save step and forwards to the real interface only if that step passes.
  os::Status save(std::string_view path, bool remember) override {
    if (!remember) probe_.calls.emplace_back("save without remember");
    if (auto s = probe_.step(Step::Save, "Save"); !s) return s;
    return inner_->save(path, remember);
  }

 private:
  ComProbe& probe_;
  std::unique_ptr<os::PersistFile> inner_;
};

// Keeps the same live count as ProbePersistFile. Each setter records its step and reaches the real
// link only when the step succeeds, so an injected failure leaves the real link unchanged.
class ProbeShellLink : public os::ShellLink {
 public:
  ProbeShellLink(ComProbe& probe, std::unique_ptr<os::ShellLink> inner) : probe_(probe), inner_(std::move(inner)) {
    ++probe_.live;
  }
  ~ProbeShellLink() override { --probe_.live; }
  os::Status set_path(std::string_view target) override {
    if (auto s = probe_.step(Step::SetPath, "SetPath"); !s) return s;
    return inner_->set_path(target);
  }
  os::Status set_working_directory(std::string_view folder) override {
    if (auto s = probe_.step(Step::WorkingDirectory, "SetWorkingDirectory"); !s) return s;
    return inner_->set_working_directory(folder);
  }
  os::Status set_icon_location(std::string_view path, int index) override {
    if (auto s = probe_.step(Step::Icon, "SetIconLocation"); !s) return s;
    return inner_->set_icon_location(path, index);
  }
  // An injected Cast failure returns before the real QueryInterface is made. On success the
  // returned interface is wrapped, so its lifetime is counted too.
  os::Result<std::unique_ptr<os::PersistFile>> query_persist_file() override {
    if (auto s = probe_.step(Step::Cast, "QueryInterface"); !s) return std::unexpected(s.error());
    auto file = inner_->query_persist_file();
    if (!file) return std::unexpected(file.error());
    return std::make_unique<ProbePersistFile>(probe_, std::move(*file));
  }

 private:
  ComProbe& probe_;
  std::unique_ptr<os::ShellLink> inner_;
};

// An injected Create failure returns before any real object exists, so live stays 0. Otherwise the
// real link is wrapped, and ownership of the wrapper passes to the caller.
os::Result<std::unique_ptr<os::ShellLink>> ComProbe::create_shell_link() {
  if (auto s = step(Step::Create, "CoCreateInstance"); !s) return std::unexpected(s.error());
  auto link = ForwardingSystem::create_shell_link();
  if (!link) return std::unexpected(link.error());
  return std::make_unique<ProbeShellLink>(*this, std::move(*link));
}

// Members are initialised in declaration order, so sys exists before folder is made, and folder is
// set before app and client are built from it. SetUp makes the app folder and an empty client
// file. TearDown removes the whole scratch folder and ignores the result.
class Shortcuts : public testing::Test {
 protected:
  std::unique_ptr<os::System> sys = test::make_system();
  std::string folder = test::scratch_folder(*sys, "shortcuts");
  std::string app = folder + "\\Korvalen Connect";
  std::string client = app + "\\korvalen-connect.exe";
  test::EnvGuard program_data{"ProgramData"};
  test::EnvGuard public_folder{"PUBLIC"};

  void SetUp() override {
    ASSERT_TRUE(sys->create_dirs(app));
    write_file(*sys, client);
  }
  void TearDown() override { (void)sys->remove_tree(folder); }
};

// The first link targets client, uses its parent folder app as the working folder, and uses client
// itself as the icon at index 0. Writing the same path again for other.exe replaces the link. Its
// working folder becomes folder, because other.exe sits directly in it.
TEST_F(Shortcuts, LinkPointsAtTheTargetWithItsFolderAndIcon) {
  const std::string link = folder + "\\Korvalen Connect.lnk";
  const auto made = engine::create_shortcut(*sys, client, link);
  ASSERT_TRUE(made) << made.error().text;
  const auto info = sys->read_shell_link(link);
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ(info->target, client);
  EXPECT_EQ(info->working_directory, app);
  EXPECT_EQ(info->icon_path, client);
  EXPECT_EQ(info->icon_index, 0);

  // Written anew over an existing shortcut.
  const std::string other = folder + "\\other.exe";
  write_file(*sys, other);
  ASSERT_TRUE(engine::create_shortcut(*sys, other, link));
  EXPECT_EQ(sys->read_shell_link(link).value().target, other);
  EXPECT_EQ(sys->read_shell_link(link).value().working_directory, folder);
}

// The target contains no backslash, so no folder is derived from it. The expected call list has no
// SetWorkingDirectory, and the link stores an empty working folder.
TEST_F(Shortcuts, TargetWithoutAFolderGetsNoWorkingFolder) {
  ComProbe probe(*sys);
  const std::string link = folder + "\\bare.lnk";
  const auto made = engine::create_shortcut(probe, "korvalen-connect.exe", link);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(probe.calls, (std::vector<std::string>{"CoCreateInstance", "SetPath", "SetIconLocation", "QueryInterface", "Save"}));
  const auto info = sys->read_shell_link(link);
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ(info->working_directory, "");
  // The shell may make a bare name absolute; its file name stays.
  EXPECT_TRUE(info->target.ends_with("korvalen-connect.exe")) << info->target;
}

// Each case uses a new probe and its own link file. Failures in SetWorkingDirectory and
// SetIconLocation are not reported, and the link is still written. The other failures return their
// step's prefix followed by kInjected and leave no file behind.
TEST_F(Shortcuts, ComIsPairedAndEveryInterfaceReleasedFirst) {
  struct Case {
    Step failing;
    const char* prefix;  // nullptr: the shortcut is written
  } cases[] = {
      {Step::None, nullptr},
      {Step::Create, "CoCreateInstance: "},
      {Step::SetPath, "SetPath: "},
      {Step::WorkingDirectory, nullptr},  // ignored
      {Step::Icon, nullptr},              // ignored
      {Step::Cast, "cast IPersistFile: "},
      {Step::Save, "Save lnk: "},
  };
  // n numbers both the trace and the link name, so one case's file cannot pass another case's
  // check.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    ComProbe probe(*sys);
    probe.failing = c.failing;
    const std::string link = folder + "\\case" + std::to_string(n++) + ".lnk";
    const auto made = engine::create_shortcut(probe, client, link);
    if (c.prefix == nullptr) {
      ASSERT_TRUE(made) << made.error().text;
      EXPECT_TRUE(sys->read_shell_link(link));
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().text, c.prefix + std::string(kInjected));
      EXPECT_FALSE(sys->stat(link)) << "a failed shortcut left a file";
    }
    // These checks hold for success and failure alike, including a Create failure, where no
    // interface was ever made.
    EXPECT_EQ(probe.initialized, 1);
    EXPECT_EQ(probe.uninitialized, 1);
    EXPECT_EQ(probe.live_at_uninitialize, 0);
    EXPECT_EQ(std::count(probe.calls.begin(), probe.calls.end(), "save without remember"), 0);
  }
}

// Leaves COM uninitialised, so that the shell-link class really cannot be created.
class NoCom : public test::ForwardingSystem {
 public:
  using ForwardingSystem::ForwardingSystem;
  void com_initialize() override {}
  void com_uninitialize() override {}
};

// The text must start with the CoCreateInstance prefix and then hold either the bare code, or some
// text followed by the code in parentheses. The size comparison rejects an empty text:
// "CoCreateInstance:  (0x800401F0)" is exactly what an empty text would produce, so anything
// longer holds at least one character of text.
TEST_F(Shortcuts, CreationFailureCarriesTheSystemTextAndCode) {
  NoCom no_com(*sys);
  const std::string link = folder + "\\none.lnk";
  const auto made = engine::create_shortcut(no_com, client, link);
  ASSERT_FALSE(made);
  const std::string& text = made.error().text;
  // The system's text for CO_E_NOTINITIALIZED and the code; Wine has no text for it.
  EXPECT_TRUE(text.starts_with("CoCreateInstance: ")) << text;
  EXPECT_TRUE(text == "CoCreateInstance: 0x800401F0" ||
              (text.ends_with(" (0x800401F0)") && text.size() > std::string("CoCreateInstance:  (0x800401F0)").size()))
      << text;
  EXPECT_FALSE(sys->stat(link));
}

// Both variables point to folders that do not exist yet inside scratch. The start-menu shortcut
// creates the whole Programs chain under ProgramData but leaves PUBLIC untouched. Only the desktop
// shortcut then creates Public\Desktop.
TEST_F(Shortcuts, MissingFoldersAreCreatedWithTheirParents) {
  const std::string program_data = folder + "\\data";
  const std::string public_base = folder + "\\public";
  test::set_env("ProgramData", program_data);
  test::set_env("PUBLIC", public_base);

  const auto start = engine::create_start_menu_shortcut(*sys, client);
  ASSERT_TRUE(start) << start.error().text;
  const auto start_link =
      sys->read_shell_link(program_data + "\\Microsoft\\Windows\\Start Menu\\Programs\\Korvalen Connect.lnk");
  ASSERT_TRUE(start_link) << start_link.error().text;
  EXPECT_EQ(start_link->target, client);
  EXPECT_FALSE(sys->stat(public_base)) << "the desktop folder is made only for a desktop shortcut";

  const auto desktop = engine::create_desktop_shortcut(*sys, client);
  ASSERT_TRUE(desktop) << desktop.error().text;
  const auto desktop_link = sys->read_shell_link(public_base + "\\Desktop\\Korvalen Connect.lnk");
  ASSERT_TRUE(desktop_link) << desktop_link.error().text;
  EXPECT_EQ(desktop_link->target, client);
  EXPECT_EQ(desktop_link->working_directory, app);
}

// A file stands where the first folder would have to go, so making the folder fails with an "(os
// error " text. initialized staying 0 shows that both helpers stop before any COM call.
TEST_F(Shortcuts, FolderThatCannotBeMadeFailsWithTheSystemText) {
  const std::string blocker = folder + "\\blocker";
  write_file(*sys, blocker);  // a file where a folder would have to be
  test::set_env("ProgramData", blocker);
  test::set_env("PUBLIC", blocker);
  for (const auto make : {engine::create_start_menu_shortcut, engine::create_desktop_shortcut}) {
    ComProbe probe(*sys);
    const auto made = make(probe, client);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().text.find("(os error "), std::string::npos) << made.error().text;
    EXPECT_EQ(probe.initialized, 0) << "no shortcut is attempted";
  }
}

// Here the folder is made and then the link fails. The error is the bare shortcut text and the
// Programs folder stays. value_or(File) makes a missing folder fail the check as well.
TEST_F(Shortcuts, ShortcutFailureKeepsTheFolderAndItsMessage) {
  test::set_env("ProgramData", folder + "\\data");
  ComProbe probe(*sys);
  probe.failing = Step::Create;
  const auto made = engine::create_start_menu_shortcut(probe, client);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text, "CoCreateInstance: " + std::string(kInjected));
  EXPECT_EQ(sys->stat(folder + "\\data\\Microsoft\\Windows\\Start Menu\\Programs").value_or(os::FileKind::File),
            os::FileKind::Directory);
}

}  // namespace
