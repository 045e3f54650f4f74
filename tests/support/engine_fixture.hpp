// A fixture for install and removal runs: a scratch folder standing in for the
// machine's shared folders (ProgramData, PUBLIC), the product's registry records
// cleared before and after, and a recording Machine over the real backend.
#pragma once

#include <gtest/gtest.h>

#include "support/machine.hpp"

namespace test {

class EngineTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  bool exists(std::string_view path) { return sys->stat(path).has_value(); }
  bool is_dir(std::string_view path) {
    auto k = sys->stat(path);
    return k && *k == os::FileKind::Directory;
  }
  void write(std::string_view path, std::string_view text);
  std::optional<std::string> install_location_value();
  std::optional<std::string> autostart_value();
  void set_install_location(std::string_view location);
  std::vector<std::string> out_lines() const;
  // The recorded runs of the system's programs, by their full paths.
  std::string sc_run(std::string_view verb);  // "run <sc.exe> <verb> KorvalenConnectService"
  std::string powershell_run();               // "run <powershell.exe>"

  std::unique_ptr<os::System> sys = make_system();
  Machine machine{*sys};
  std::string scratch;
  std::string program_data, public_dir;

 private:
  EnvGuard guards_[2] = {EnvGuard("ProgramData"), EnvGuard("PUBLIC")};
};

}  // namespace test
