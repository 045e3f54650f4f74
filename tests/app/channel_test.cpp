/*
 * Checks the one-shot channel made by OneShot::make, a sender and receiver pair each used up by
 * its single call. recv yields the sent value, waiting for one that arrives late, or nullopt once
 * the sender is released unsent. send returns false when the receiver is already gone.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/channel.hpp"

namespace {

using Channel = app::OneShot<std::string>;

TEST(OneShot, AValueSentBeforeTheReceiveIsKept) {
  auto [tx, rx] = Channel::make();
  EXPECT_TRUE(std::move(tx).send("done"));
  EXPECT_EQ(std::move(rx).recv(), "done");
}

TEST(OneShot, ASenderReleasedUnsentClosesTheChannel) {
  auto [tx, rx] = Channel::make();
  std::thread([tx = std::move(tx)]() mutable { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }).detach();
  EXPECT_EQ(std::move(rx).recv(), std::nullopt);
}

TEST(OneShot, TheReceiveWaitsForALateValue) {
  auto [tx, rx] = Channel::make();
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)std::move(tx).send("late");
  });
  EXPECT_EQ(std::move(rx).recv(), "late");
  sender.join();
}

TEST(OneShot, SendingToAGoneReceiverIsReportedAndDropped) {
  auto [tx, rx] = Channel::make();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(std::move(tx).send("nobody"));
}

}  // namespace
