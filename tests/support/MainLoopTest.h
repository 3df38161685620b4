#pragma once
// MainLoopTest: a fixture that gives each test a clean main run loop under a manual
// clock, so delays of seconds run at once, and puts the system clock back afterwards.

#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

namespace testing_support {

class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop().discardAllWork();
        m_clock = std::make_shared<foundation::ManualClock>();
        loop().setClock(m_clock);
    }
    void TearDown() override {
        loop().discardAllWork();
        loop().setClock(std::make_shared<foundation::SystemClock>());
    }
    static foundation::RunLoop& loop() { return foundation::RunLoop::main(); }
    foundation::ManualClock& clock() { return *m_clock; }

private:
    std::shared_ptr<foundation::ManualClock> m_clock;
};

} // namespace testing_support
