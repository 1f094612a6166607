// The settings ENGINE and ENGINE_IDLE: what is taken, what is refused with the setting named, and
// that a running machine hands them down unchanged.
#include <gtest/gtest.h>

#include <string>

#include "dos/settings.h"

namespace {

TEST(EngineSetting, TakesTheThreeEnginesAndRefusesTheRest) {
    struct Case {
        std::string value;
        bool taken;
        std::string stored;
    };
    const Case cases[] = {
        {"", true, ""},
        {"local", true, "local"},
        {"Resident", true, "resident"},
        {"CLAMD:/run/clamav/clamd.ctl", true, "clamd:/run/clamav/clamd.ctl"},
        {"tcp:10.0.0.5:3310", true, "tcp:10.0.0.5:3310"},
        {"tcp:scan1:3310,scan2.example.org:3311", true, "tcp:scan1:3310,scan2.example.org:3311"},
        {"remote", false, ""},
        {"clamd:", false, ""},
        {"clamd:relative/socket", false, ""},
        {"tcp:", false, ""},
        {"tcp:host", false, ""},
        {"tcp:host:0", false, ""},
        {"tcp:host:3310,", false, ""},
        {"tcp:host:3310,,other:1", false, ""},
        {"tcp:bad_host:3310", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        if (c.taken) {
            const dos::Settings s = dos::parseSettings("ENGINE=" + c.value + "\n", "/");
            EXPECT_EQ(s.engine, c.stored);
        } else {
            try {
                dos::parseSettings("ENGINE=" + c.value + "\n", "/");
                ADD_FAILURE() << "taken";
            } catch (const dos::SettingsError& e) {
                EXPECT_NE(std::string(e.what()).find("ENGINE"), std::string::npos) << e.what();
            }
        }
    }
}

TEST(EngineSetting, IdleTimeIsATimeAndBothAreHandedDown) {
    EXPECT_EQ(dos::parseSettings("", "/").engineIdleTimeout, 600u);
    EXPECT_EQ(dos::parseSettings("ENGINE_IDLE=90s\n", "/").engineIdleTimeout, 90u);
    EXPECT_EQ(dos::parseSettings("ENGINE_IDLE=2m\n", "/").engineIdleTimeout, 120u);
    EXPECT_THROW(dos::parseSettings("ENGINE_IDLE=0\n", "/"), dos::SettingsError);
    EXPECT_THROW(dos::parseSettings("ENGINE_IDLE=soon\n", "/"), dos::SettingsError);
    const dos::Settings s = dos::parseSettings("ENGINE=tcp:a:1,b:2\nENGINE_IDLE=45\n", "/");
    const dos::Settings thawed = dos::thawSettings(dos::freezeSettings(s));
    EXPECT_EQ(thawed.engine, "tcp:a:1,b:2");
    EXPECT_EQ(thawed.engineIdleTimeout, 45u);
}

}  // namespace
