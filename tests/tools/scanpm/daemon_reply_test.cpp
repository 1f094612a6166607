// clamd's answers: only the daemon's exact forms count; anything else is no answer, and never a
// finding (a finding can delete a file).
#include <gtest/gtest.h>

#include <string>

#include "tools/scanpm/daemon_reply.h"

namespace {

using scanpm::DaemonVerdict;
using Kind = DaemonVerdict::Kind;

// Refused rows carry Kind::Clean and an empty text as mere filler: kind and text are compared only
// when the parser returns a value. The id is the request number the answer must start with, and 0
// means an answer without a number, so "stream: OK" passes with 0 while "3: fd[11]: Eicar FOUND"
// does not.
TEST(DaemonReply, OnlyWellFormedAnswersCount) {
    struct Case {
        std::string reply;
        unsigned long id;
        bool wellFormed;
        Kind kind;
        std::string text;
    };
    // The row with a zero byte needs its explicit length: 11 characters up to the name, 6 for the
    // name with its zero and 6 for " FOUND" make 23. Built from the bare literal, the string would
    // end at "Eic" and test a cut answer instead.
    const Case cases[] = {
        {"3: fd[11]: OK", 3, true, Kind::Clean, ""},
        {"stream: OK", 0, true, Kind::Clean, ""},
        {"3: fd[11]: Eicar-Test-Signature.UNOFFICIAL FOUND", 3, true, Kind::Found,
         "Eicar-Test-Signature.UNOFFICIAL"},
        {"12: stream: Heuristics.Broken.Executable FOUND", 12, true, Kind::Found,
         "Heuristics.Broken.Executable"},
        {"4: fd[9]: Can't open file or directory ERROR", 4, true, Kind::Error,
         "Can't open file or directory"},
        {"5: INSTREAM size limit exceeded. ERROR", 5, true, Kind::TooLarge, ""},
        {"5: Command invalid inside IDSESSION. ERROR", 5, true, Kind::Error,
         "Command invalid inside IDSESSION."},
        // Another request's answer, or none at all.
        {"4: fd[11]: Eicar FOUND", 3, false, Kind::Clean, ""},
        {"fd[11]: Eicar FOUND", 3, false, Kind::Clean, ""},
        {"3: fd[11]: Eicar FOUND", 0, false, Kind::Clean, ""},
        {"3:fd[11]: OK", 3, false, Kind::Clean, ""},
        // Out of form: extra words, blanks in the name, no name, cut, control bytes.
        {"3: fd[11]: Two Words FOUND", 3, false, Kind::Clean, ""},
        {"3: fd[11]:  FOUND", 3, false, Kind::Clean, ""},
        {"3: fd[11]: FOUND", 3, false, Kind::Clean, ""},
        {"3: fd[11]: Eicar FOUND ", 3, false, Kind::Clean, ""},
        {"3: fd[11]: Eicar FOUNDX", 3, false, Kind::Clean, ""},
        {"3: fd[11]: OK OK", 3, false, Kind::Clean, ""},
        {"3: fd[x]: OK", 3, false, Kind::Clean, ""},
        {"3: fd[]: OK", 3, false, Kind::Clean, ""},
        {"3: fd[11: OK", 3, false, Kind::Clean, ""},
        {"3: fd[11]: Eic\nar FOUND", 3, false, Kind::Clean, ""},
        {std::string("3: fd[11]: Eic\0ar FOUND", 23), 3, false, Kind::Clean, ""},
        {"3: fd[11]: Eic\xe9r FOUND", 3, false, Kind::Clean, ""},
        {"3: fd[11]: " + std::string(300, 'A') + " FOUND", 3, false, Kind::Clean, ""},
        {"3: file: Eicar FOUND", 3, false, Kind::Clean, ""},
        {"3: PONG", 3, false, Kind::Clean, ""},
        {"", 0, false, Kind::Clean, ""},
        {"3: ", 3, false, Kind::Clean, ""},
        {"3:  ERROR", 3, false, Kind::Clean, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto v = scanpm::parseScanReply(c.reply, c.id);
        ASSERT_EQ(v.has_value(), c.wellFormed);
        if (v) {
            EXPECT_EQ(v->kind, c.kind);
            // The text that comes with TooLarge is left open, so a parser may fill it or not.
            if (c.kind != Kind::TooLarge) {
                EXPECT_EQ(v->text, c.text);
            }
        }
    }
}

// Version answers follow the same numbering: the prefix "1: " is checked against the id and taken
// off, and the rest comes back whole, signature version and date included.
TEST(DaemonReply, VersionAnswers) {
    EXPECT_EQ(scanpm::parseVersionReply("1: ClamAV 1.4.6/27462/Tue Dec 24 09:30:48 2026", 1),
              "ClamAV 1.4.6/27462/Tue Dec 24 09:30:48 2026");
    EXPECT_EQ(scanpm::parseVersionReply("ClamAV 1.4.6", 0), "ClamAV 1.4.6");
    EXPECT_FALSE(scanpm::parseVersionReply("2: ClamAV 1.4.6", 1));
    EXPECT_FALSE(scanpm::parseVersionReply("1: PONG", 1));
    // The product name alone is no version: something must follow the blank after it.
    EXPECT_FALSE(scanpm::parseVersionReply("1: ClamAV ", 1));
}

}  // namespace
