// The scanner's own programs, which no DAT set may turn it against.
//
// A signature that matches every program of a kind (every 64-bit ELF file, say) would have the
// scanner report its own program, the command interpreter and the front end as infected, and /DEL
// would then delete the very programs the machine runs on. Two guards stand against that: a new
// DAT set is proven on the programs of the working folder before it is put in place, and a refused
// one never arrives; and /DEL and /MOVE never act on a program that is running this scan (the
// scanner itself and every program it was started by) or on a program of the scanner's own folder.
// Programs are known by device and inode, so no other name of the same file escapes the guard.
#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/scanpm/signatures.h"

namespace scanpm {

// The text an action gives for a finding it left because the file is one of these programs.
inline constexpr const char* kOwnProgram = "it is one of the programs that run this scan";

class OwnPrograms {
  public:
    // The running scanner, each program above it in the chain of its parents (the command
    // interpreter, the front end, ...), and every *.EXE and *.COM of its own folder.
    static OwnPrograms ofThisProcess();

    bool holds(dev_t dev, ino_t ino) const { return ids_.count({dev, ino}) != 0; }
    void add(dev_t dev, ino_t ino) { ids_.insert({dev, ino}); }

  private:
    std::set<std::pair<dev_t, ino_t>> ids_;
};

// The names of the regular files named *.EXE or *.COM (any letter case) in the held folder
// `folder`, sorted.
std::vector<std::string> programNames(int folder);

// Scans the programs of the held folder `folder` with `engine`, as a scan with /UNZIP would: the
// name (upper case) and the signature of each program the engine takes for infected.
std::vector<std::pair<std::string, std::string>> flaggedPrograms(const Engine& engine, int folder);

// Why a new set loaded in `engine` must not be put in place, the lines a load test reports:
// nullopt when it takes none of the programs of the held folder `folder` for infected.
std::optional<std::vector<std::string>> ownProgramsRefusal(const Engine& engine, int folder);

}  // namespace scanpm
