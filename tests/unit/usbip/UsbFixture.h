// One factory-new emulated disk, plugged into an in-process host, for the USB face's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Host.h"
#include "TempDir.h"

class UsbFaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_shared<emu::Host>();
    emu::DiskState fresh = emu::FactoryState(1);
    fresh.reenumerateMs = 50;
    std::string error;
    ASSERT_EQ(host_->AddDisk(dir_ / "disk1", &fresh, error), 1u) << error;
    ASSERT_TRUE(host_->Plug(1));
    ASSERT_TRUE(host_->WaitIdle());
  }

  testsupport::TempDir dir_;
  std::shared_ptr<emu::Host> host_;
};
