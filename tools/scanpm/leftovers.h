// What a scanner stopped by force (killed, the power gone) may leave behind, and how the next scan
// tidies it up.
//
// Deleting or moving an infected file first takes it aside under a private name in its own
// folder (actions.h), and a move across file systems writes a copy under a private name in the
// move folder before it takes the file's name there. A scanner killed between the steps leaves
// the file under the private name (the user's file, which no wildcard finds any more), or a copy
// that was never finished. The private names say what the next scan needs, so it can tell its
// own leftovers from anything a user made, without a record anywhere else:
//
//   .~scanpm.a.INODE.RANDOM.NAME        a file taken aside: its inode (hex) and its own name
//   .~scanpm.c.DEV.INODE.SIZE.RANDOM    a copy being made of the file DEV/INODE (hex), SIZE bytes
//
// A file taken aside is put back by the next scan that meets it, when the entry under the private
// name is still a regular file of that inode (what was taken aside is the file scanned, compared by
// inode); under its own name, or under a numbered DOS name of its own (NAME~1.EXT) when a file of
// its name has come meanwhile. A copy is removed when it is provably an unfinished copy of this
// scanner's: a regular file of one link, owned by this user, no larger than the file it copies,
// and still of the mode a copy is made with (0600) unless it is already whole. Such a copy is never
// the only copy: the original stays aside until the copy has its name. Anything else of either
// name is left alone.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scanpm {

// The private name of `name` (inode `ino`) taken aside; `random` makes it unique.
std::string asideName(std::string_view name, ino_t ino, std::string_view random);
// The private name of a copy of `source` being made; `random` makes it unique.
std::string copyName(const struct stat& source, std::string_view random);

// True for a name a scan gives a file taken aside.
bool isAsideName(std::string_view name);

// The names of this process's files aside right now: a scan never puts back what it is itself
// deleting or moving.
void holdAside(const std::string& name);
void releaseAside(const std::string& name);

// What became of one leftover.
struct Leftover {
    std::string found;  // the private name
    std::string name;   // the name it has now (restored), empty when it was left as it is
    std::string text;   // what the report says of it
    bool failed = false;
};

// Puts back every file a stopped scan left aside in the open folder `folder` (see above).
std::vector<Leftover> restoreAside(int folder);
// Removes every unfinished copy a stopped move left in the open folder `folder`.
std::vector<Leftover> removeUnfinishedCopies(int folder);

// Tests: a scan stopped by force at `point` ("aside": a file just taken aside; "copy": a copy
// across file systems part written), when ZENTIS_SCANPM_TEST_KILL names it.
void killPoint(std::string_view point);

}  // namespace scanpm
