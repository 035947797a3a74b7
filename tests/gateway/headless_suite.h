#pragma once

#include "gateway_rig.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace celloblip::test {

/// One headless program on three simulated devices for a whole test suite,
/// started with `Suite::Settings()`; a failing test prints the program's
/// output. Each suite has a program of its own.
template <class Suite> class HeadlessSuite : public testing::Test {
protected:
    static void SetUpTestSuite() {
        rig_ = std::make_unique<GatewayRig>();
        ASSERT_TRUE(rig_->StartHeadless(Suite::Settings())) << Output();
        ASSERT_TRUE(rig_->WaitForDevicesReady(30000)) << Output();
    }
    static void TearDownTestSuite() { rig_.reset(); }
    void TearDown() override {
        if (HasFailure()) std::cerr << "program output:\n" << Output() << '\n';
    }

    static std::string Output() { return rig_->Output().join('\n').toStdString(); }
    static std::vector<ScriptCall> Reports(const std::string& id) {
        return rig_->OutcomeReports(id);
    }
    static std::size_t SentTo(int device, const std::string& number) {
        return rig_->PartsSentTo(device, number);
    }

    static inline std::unique_ptr<GatewayRig> rig_;
};

} // namespace celloblip::test
