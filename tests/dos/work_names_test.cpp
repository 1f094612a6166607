// The hidden work names: what one program makes, the others recognise, and only those.
#include "dos/work_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace dos::worknames;

// Makes replacement names and feeds them back to the functions that recognise them, both in
// general and for one given target. A name is ".~", the target, a dot and a random part, and the
// target must match exactly.
TEST(WorkNames, AReplacementNameIsKnownForItsOwnTargetOnly) {
    std::set<std::string> made;
    for (int i = 0; i < 20; ++i) {
        const std::string name = replacementName("OLDZIP$");
        ASSERT_EQ(name.size(), std::string(".~OLDZIP$.").size() + kRandomLength) << name;
        EXPECT_TRUE(isReplacementName(name)) << name;
        EXPECT_TRUE(isReplacementOf(name, "OLDZIP$")) << name;
        // OLDZIP is a prefix of OLDZIP$, so comparing only the start of the name would wrongly
        // accept it.
        EXPECT_FALSE(isReplacementOf(name, "OLDZIP")) << name;
        EXPECT_FALSE(isReplacementOf(name, "DATSWAP$")) << name;
        EXPECT_TRUE(isRandomPart(name.substr(name.size() - kRandomLength))) << name;
        made.insert(name);
    }
    EXPECT_EQ(made.size(), 20u) << "two replacements in one folder never share a name";
    // A long target is cut, so the name still fits a folder entry, and is still recognised.
    const std::string longName(250, 'A');
    const std::string name = replacementName(longName);
    EXPECT_LE(name.size(), 255u);
    // Recognition must cut the target just as the making does, or the full 250 letters would never
    // match.
    EXPECT_TRUE(isReplacementOf(name, longName));
}

TEST(WorkNames, OnlyHiddenNamesAndRandomPartsAreTakenForThem) {
    // The general check does not ask for a well-formed random part, as ".~scanpm.a.1f.x" shows,
    // but something must follow ".~".
    const struct {
        const char* name;
        bool replacement;
    } names[] = {{".~A.DAT.abc12345", true}, {".~scanpm.a.1f.x", true}, {".~", false},
                 {"~A.DAT", false},          {"A.DAT", false},          {"..~A", false}};
    for (const auto& n : names) {
        EXPECT_EQ(isReplacementName(n.name), n.replacement) << n.name;
    }
    EXPECT_TRUE(isRandomPart("a1b2c3d4"));
    EXPECT_FALSE(isRandomPart("a1b2c3d"));
    EXPECT_FALSE(isRandomPart("A1B2C3D4")) << "upper case is a DOS name, never made here";
    EXPECT_FALSE(isRandomPart("a1b2.3d4"));
    // Length 0 lifts the fixed length, yet an empty part is still refused.
    EXPECT_TRUE(isRandomPart("x", 0));
    EXPECT_FALSE(isRandomPart("", 0));
}

}  // namespace
