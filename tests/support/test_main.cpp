/*
 * Prints the platform the tests run on, then hands control to Google Test.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "support/test_system.hpp"

int main(int argc, char** argv) {
  std::printf("platform: %s\n", test::platform_description().c_str());
  // Flushed so the line appears before Google Test's own output.
  std::fflush(stdout);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
