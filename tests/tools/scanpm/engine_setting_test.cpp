// The settings ENGINE, ENGINE_IDLE, ENGINE_DAEMONS and ENGINE_TIMEOUT: what is taken, what is
// refused with the setting named, that a running machine hands them down unchanged, and how many
// daemons the resident engine runs for them.
#include <gtest/gtest.h>

#include <string>

#include "dos/settings.h"
#include "tools/scanpm/resident.h"

namespace {

// Each row becomes a one-line settings text for parseSettings. A taken value must come back in its
// stored form, with the keyword in lower case whatever case it was written in: "Resident" is kept
// as "resident".
TEST(EngineSetting, TakesTheThreeEnginesAndRefusesTheRest) {
    struct Case {
        std::string value;
        bool taken;
        // Compared only when the row is taken; a refused row leaves it empty.
        std::string stored;
    };
    // An empty value is taken and stays empty. The refused rows each break one rule: a socket path
    // must be absolute, a host needs a port, port 0 is out of range, and a list may have no empty
    // item, not even after a last comma.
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
            // Caught by hand, where EXPECT_THROW would do for the type alone, because the message
            // is checked too. ADD_FAILURE is reached only when the parser lets the value through.
            try {
                dos::parseSettings("ENGINE=" + c.value + "\n", "/");
                ADD_FAILURE() << "taken";
            } catch (const dos::SettingsError& e) {
                EXPECT_NE(std::string(e.what()).find("ENGINE"), std::string::npos) << e.what();
            }
        }
    }
}

// A bare number counts seconds, and the suffixes s and m are understood: 2m gives 120. Zero is
// refused, so it cannot stand for "no limit".
TEST(EngineSetting, IdleTimeIsATimeAndBothAreHandedDown) {
    EXPECT_EQ(dos::parseSettings("", "/").engineIdleTimeout, 600u);
    EXPECT_EQ(dos::parseSettings("ENGINE_IDLE=90s\n", "/").engineIdleTimeout, 90u);
    EXPECT_EQ(dos::parseSettings("ENGINE_IDLE=2m\n", "/").engineIdleTimeout, 120u);
    EXPECT_THROW(dos::parseSettings("ENGINE_IDLE=0\n", "/"), dos::SettingsError);
    EXPECT_THROW(dos::parseSettings("ENGINE_IDLE=soon\n", "/"), dos::SettingsError);
    // 45 differs from the default of 600, so an idle time dropped between freezing and thawing
    // would show.
    const dos::Settings s = dos::parseSettings("ENGINE=tcp:a:1,b:2\nENGINE_IDLE=45\n", "/");
    const dos::Settings thawed = dos::thawSettings(dos::freezeSettings(s));
    EXPECT_EQ(thawed.engine, "tcp:a:1,b:2");
    EXPECT_EQ(thawed.engineIdleTimeout, 45u);
}

TEST(EngineSetting, TimeoutIsATimeAndIsHandedDown) {
    EXPECT_EQ(dos::parseSettings("", "/").engineTimeout, 60u);
    EXPECT_EQ(dos::parseSettings("ENGINE_TIMEOUT=2m\n", "/").engineTimeout, 120u);
    EXPECT_THROW(dos::parseSettings("ENGINE_TIMEOUT=0\n", "/"), dos::SettingsError);
    EXPECT_THROW(dos::parseSettings("ENGINE_TIMEOUT=never\n", "/"), dos::SettingsError);
    // 7 is not the default of 60, so the value must really have travelled through the frozen form.
    EXPECT_EQ(dos::thawSettings(dos::freezeSettings(dos::parseSettings("ENGINE_TIMEOUT=7\n", "/")))
                  .engineTimeout,
              7u);
}

// Zero is how auto is stored, yet a written 0 is refused. So is 004, although its value would be
// in range.
TEST(EngineSetting, DaemonCountIsAutoOrOneToSixtyFour) {
    struct Case {
        const char* value;
        unsigned daemons;  // 0: auto
        bool taken;
    };
    for (const Case c :
         {Case{"auto", 0, true}, Case{"AUTO", 0, true}, Case{"1", 1, true}, Case{"64", 64, true},
          Case{"0", 0, false}, Case{"65", 0, false}, Case{"-1", 0, false}, Case{"2x", 0, false},
          Case{"", 0, false}, Case{"004", 0, false}}) {
        SCOPED_TRACE(c.value);
        const std::string text = std::string("ENGINE_DAEMONS=") + c.value + "\n";
        if (!c.taken) {
            EXPECT_THROW(dos::parseSettings(text, "/"), dos::SettingsError);
            continue;
        }
        const dos::Settings s = dos::parseSettings(text, "/");
        EXPECT_EQ(s.engineDaemons, c.daemons);
        // Checked for the auto rows as well: 0 must come back as 0, not as a count worked out on
        // the way.
        EXPECT_EQ(dos::thawSettings(dos::freezeSettings(s)).engineDaemons, c.daemons);
    }
    // Leaving the setting out means auto, whereas naming it with an empty value is an error.
    EXPECT_EQ(dos::parseSettings("", "/").engineDaemons, 0u);
}

// All four inputs are passed in, so the rows can describe machines quite unlike the one running
// the test.
TEST(EngineSetting, ResidentDaemonsShareTheProcessorsAsMemoryAllows) {
    // 64-bit constants, since 1024 * kGB is 2^40 and would not fit in 32 bits.
    constexpr std::uint64_t kMB = 1ull << 20, kGB = 1ull << 30;
    struct Case {
        // A wanted count of 0 is auto, the same value engineDaemons holds for it.
        unsigned processors, wanted;
        std::uint64_t setBytes, memory;
        unsigned daemons, threadsEach;
    };
    // Threads are the processors divided by the daemons, rounded up so that no processor is left
    // out: 15 over 7 gives 3, and 200 over 64 gives 4. A daemon is reckoned to need several times
    // its set's size: an eighth of 24 GB is 3 GB, which holds 64 MB 48 times, yet only 7 daemons
    // are expected.
    const Case cases[] = {
        {2, 0, 4096, 8 * kGB, 2, 1},         // two processors: two daemons of one thread
        {15, 0, 4096, 24 * kGB, 15, 1},      // one per processor
        {15, 0, 64 * kMB, 24 * kGB, 7, 3},   // as many as fit, the processors shared out
        {16, 0, 171 * kMB, 24 * kGB, 2, 8},  // 3 million signatures: two fit an eighth
        {16, 0, 2 * kGB, 8 * kGB, 1, 16},    // none fits: still one
        {1, 0, 4096, 1 * kGB, 1, 1},
        {0, 0, 4096, 1 * kGB, 1, 1},        // an unknown count counts as one
        {200, 0, 4096, 1024 * kGB, 64, 4},  // never more than 64
        {4, 3, 2 * kGB, 1 * kGB, 3, 2},     // the setting wins over the memory rule
        {2, 64, 4096, 1 * kGB, 64, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.processors << " processors, wanted " << c.wanted
                                        << ", set " << c.setBytes << ", memory " << c.memory);
        const scanpm::ResidentShape shape =
            scanpm::residentShape(c.processors, c.wanted, c.setBytes, c.memory);
        EXPECT_EQ(shape.daemons, c.daemons);
        EXPECT_EQ(shape.threadsEach, c.threadsEach);
    }
}

}  // namespace
