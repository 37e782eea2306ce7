#pragma once
// The fixture of every test that runs the driver against the simulated card:
// whatever the test did, success or failure, the driver must have kept the
// protocol and left nothing open, mapped or attached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "simcard/sim_card.hpp"
#include "zuv/driver/device.hpp"
#include "zuv/driver/error.hpp"

namespace zuv::simcard {

class SimCardTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_THAT(card.violations(), ::testing::IsEmpty());
    EXPECT_THAT(card.leftovers(), ::testing::IsEmpty());
  }

  driver::Device open_device() { return driver::Device::open(card, SimCard::kNodePath); }

  SimCard card;
};

// With the device open (and the trace of opening it cleared) for the test
// body; the device is released before the checks of SimCardTest.
class OpenDeviceTest : public SimCardTest {
 protected:
  void SetUp() override {
    opened_.emplace(open_device());
    card.clear_trace();
  }
  void TearDown() override {
    opened_.reset();
    SimCardTest::TearDown();
  }
  driver::Device& device() { return *opened_; }

 private:
  std::optional<driver::Device> opened_;
};

// The DriverError `action` throws; a test failure when it throws none.
template <typename Action>
driver::DriverError driver_error_of(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const driver::DriverError& error) {
    return error;
  }
  ADD_FAILURE() << "no DriverError was thrown";
  return driver::DriverError::invalid("<none>");
}

}  // namespace zuv::simcard
