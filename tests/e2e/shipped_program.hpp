// The shipped program, run as a user runs it, on the machine the tests share with it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/locations.hpp"
#include "support/test_system.hpp"

namespace e2e {

inline constexpr std::string_view kInstalledLine = "[100%] Завершение… — Установка завершена\n";
inline constexpr std::string_view kRemovedLine = "[100%] Готово — Korvalen Connect удалён\n";

class ShippedProgram : public testing::Test {
 protected:
  void SetUp() override { test::share_machine_with_children(*sys); }

  os::ProcessOutput run(const std::string& program, std::vector<std::string> args) {
    auto result = sys->run_hidden(program, args);
    EXPECT_TRUE(result) << program << ": " << (result ? "" : result.error().text);
    return result.value_or(os::ProcessOutput{});
  }
  bool exists(std::string_view p) { return sys->stat(p).has_value(); }

  // A silent install into dir that ends as installed.
  void install(const std::string& program) {
    const auto out = run(program, {"--install-silent", dir});
    ASSERT_EQ(out.exit_code, 0u) << out.out << out.err;
    ASSERT_TRUE(out.out.ends_with(kInstalledLine)) << out.out << out.err;
  }

  std::unique_ptr<os::System> sys = test::make_system();
  const std::string setup = test::from_host_path(KORVALEN_SETUP_PROGRAM);
  const std::string dir = "C:\\Program Files\\Korvalen Connect";
  const bool on_windows = test::platform_description() != "host stand-in";
};

}  // namespace e2e
