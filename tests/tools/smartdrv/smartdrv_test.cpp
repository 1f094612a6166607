// SMARTDRV.EXE: runs, says what it stands for and ends without error, so the boot batch goes on.
#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace {

TEST(Smartdrv, SaysWhatItStandsFor) {
    const auto r = zentis::testing::runProcess({(zentis::testing::binDir() / "smartdrv").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "SMARTDRV stand-in: the host caches the disks; no disk cache was installed.\r\n");
}

}  // namespace
