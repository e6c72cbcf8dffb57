// The HBA API wrapper over the vendor libraries named in /etc/hba.conf.
#include "installer/hba.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/installer/inst_host.h"

using insttest::Host;
using insttest::RunScenario;

namespace {

TEST(HbaScenario, Smoke)
{
    RunScenario([](const Host &h) {
        h.InstallLibrary("/usr/lib/libvtza.so");
        h.HbaConf("dv\t/usr/lib/libvtza.so\n");
        ASSERT_EQ(HBA_LoadLibrary(), 0u);
        EXPECT_EQ(HBA_GetNumberOfAdapters(), 2u);
        char name[256];
        ASSERT_EQ(HBA_GetAdapterName(1, name), 0u);
        EXPECT_STREQ(name, "dravik-DV10000002");
        EXPECT_TRUE(std::filesystem::exists("/sys/devices"));
    });
}

} // namespace
