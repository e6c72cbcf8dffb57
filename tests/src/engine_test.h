// A test suite's engine over a fleet of its own: the adapter database started
// once for the suite over the simulator (sweep::EngineFleet), its queued faults
// dropped after each test.
//
//   dvsim::Fleet fleet() { ... }
//   class Memo : public EngineTest<fleet> {};
//   TEST_F(Memo, Reads) { flash(pci).place(at, bytes); EXPECT_EQ(Job(dev(pci)), 0); }
#pragma once

#include <gtest/gtest.h>

#include "engine_fixture.h"

template <dvsim::Fleet (*MakeFleet)()>
class EngineTest : public testing::Test {
protected:
    static void SetUpTestSuite() { engine = new sweep::EngineFleet(MakeFleet()); }
    static void TearDownTestSuite()
    {
        delete engine;
        engine = nullptr;
    }
    void TearDown() override { engine->sim().faults().clear(); }
    static dvsim::FlashModel &flash(const char *pci) { return engine->sim().flash(pci); }
    static SDMDevice *dev(const char *pci) { return engine->device(pci); }
    static inline sweep::EngineFleet *engine = nullptr;
};
