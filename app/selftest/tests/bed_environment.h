// One self-test bed (bus and keyring) for a whole test program: started before its first
// test, ended after its last.
#pragma once

#include <gtest/gtest.h>

#include "selftest_bed.h"

namespace vltest {

inline SelfTestBed* bed = nullptr;

class BedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { bed = new SelfTestBed(VL_VELMORA); }
  void TearDown() override {
    delete bed;
    bed = nullptr;
  }
};

inline const auto* const bedEnvironment = ::testing::AddGlobalTestEnvironment(new BedEnvironment);

}  // namespace vltest
