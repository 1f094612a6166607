// The DAT set's swap as a transaction that survives a kill at any instant (see dat_set.h). Every
// step works on held folder handles through the host-file layer.
#include "dos/dat_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "dos/host_file.h"
#include "dos/names.h"

namespace dos::datset {

namespace fs = std::filesystem;
using host::Fd;

namespace {

constexpr const char* kIntentHeading = "DATSWAP 1";
// Upper bound on what readSmall reads into memory: a file of exactly 1048576 bytes is still read,
// one byte more is refused before the buffer is made.
constexpr size_t kMaxIntentBytes = 1 << 20;

// A function-local static is built on first use, so setStepHook and step share one hook whatever
// order the program's static objects are set up in.
std::function<void(int)>& stepHook() {
    static std::function<void(int)> hook;
    return hook;
}

// Marks a point where the swap can be interrupted. installDatSet calls step 0 before it writes the
// intent record and carryOut counts on from 1. With two DATs and one old spelling, 1 and 2 come
// before the renames, 3 before the removal, 4 before the record file, 5 before the intent record
// goes and 6 before the staging folder goes.
void step(int n) {
    if (stepHook()) {
        stepHook()(n);
    }
}

// Holds the whole decision, so carryOut can finish a swap after a restart from the decoded file
// alone.
struct Intent {
    std::vector<std::string> record;
    std::vector<std::pair<std::string, std::string>> dats;  // staged name, DAT it becomes
    // Old DATs whose names differ from a new one's only in letter case: one DAT is never kept in
    // two spellings, so they go once the new files are in place.
    std::vector<std::string> gone;
};

// A name that may stand in the intent record and in a folder: one component, no line ends.
bool plainName(const std::string& n) {
    // The explicit length 5 keeps the NUL in the set of refused characters. Slash would lead out
    // of the folder, tab separates the two names of a DAT line and CR LF ends a line. A name of
    // 255 bytes passes, one of 256 does not.
    return !n.empty() && n != "." && n != ".." && n.size() < 256 &&
           n.find_first_of(std::string("/\t\r\n\0", 5)) == std::string::npos;
}

std::string describe(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

Fd openFolder(const fs::path& folder) {
    return Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// With O_NOFOLLOW a symbolic link under the staging name fails to open instead of leading the
// renames into some other folder.
Fd openStaging(int folder) {
    return Fd(::openat(folder, kStagingFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Looks at the name itself, so a link counts as there even when its target is missing. The
// caller's st is filled only when the result is true.
bool exists(int folder, const char* name, struct stat* st = nullptr) {
    struct stat own {};
    const bool there = ::fstatat(folder, name, &own, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && st != nullptr) {
        *st = own;
    }
    return there;
}

// One line for each item, in the form decode expects. A swap of A.DAT that drops a.dat gives the
// heading, its RECORD lines, "DAT A.DAT", a tab and "A.DAT", then "GONE a.dat" and END. END comes
// last so that a record cut short can be told from a whole one.
std::string encode(const Intent& intent) {
    std::string text = std::string(kIntentHeading) + "\r\n";
    for (const auto& line : intent.record) {
        text += "RECORD " + line + "\r\n";
    }
    for (const auto& [staged, target] : intent.dats) {
        text += "DAT " + staged + "\t" + target + "\r\n";
    }
    for (const auto& name : intent.gone) {
        text += "GONE " + name + "\r\n";
    }
    return text + "END\r\n";
}

// The intent record's content; nullopt when it is not one this program wrote whole.
std::optional<Intent> decode(const std::string& text) {
    Intent intent;
    size_t pos = 0;
    bool first = true, ended = false;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        // A tail without its line end, or anything after END, makes the whole record invalid; no
        // part of it is used.
        if (end == std::string::npos || ended) {
            return std::nullopt;
        }
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        if (first) {
            if (line != kIntentHeading) {
                return std::nullopt;
            }
            first = false;
        } else if (line.rfind("RECORD ", 0) == 0) {
            intent.record.push_back(line.substr(7));
        } else if (line.rfind("DAT ", 0) == 0) {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) {
                return std::nullopt;
            }
            // For "DAT A.DAT", a tab and "B.DAT", the tab is at 9: five characters from 4 give
            // A.DAT and the rest from 10 gives B.DAT. A second tab would end up in the target,
            // where plainName refuses it.
            std::string staged = line.substr(4, tab - 4), target = line.substr(tab + 1);
            if (!plainName(staged) || !plainName(target)) {
                return std::nullopt;
            }
            intent.dats.emplace_back(std::move(staged), std::move(target));
        } else if (line.rfind("GONE ", 0) == 0) {
            std::string name = line.substr(5);
            // Names read back from disk are checked again because carryOut hands them straight to
            // unlinkat and renameat, where "../X" would reach outside the folder.
            if (!plainName(name)) {
                return std::nullopt;
            }
            intent.gone.push_back(std::move(name));
        } else if (line == "END") {
            ended = true;
        } else {
            return std::nullopt;
        }
    }
    if (!ended) {
        return std::nullopt;
    }
    return intent;
}

std::optional<std::string> readSmall(int folder, const char* name) {
    // O_NONBLOCK keeps the open from waiting on a pipe of this name. Type and size are then asked
    // of the open handle, so they belong to the very file that is read.
    Fd f(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) > kMaxIntentBytes) {
        return std::nullopt;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(f.get(), text.data() + got, text.size() - got);
        // A read may return less than asked, hence the loop; an end before the announced size
        // means the file shrank, and no partial text is returned.
        if (n <= 0) {
            return std::nullopt;
        }
        got += static_cast<size_t>(n);
    }
    return text;
}

// Replaces `name` in `folder` whole with `text`.
bool writeWhole(int folder, const char* name, const std::string& text, mode_t mode, int& err) {
    auto place = host::placeIn(folder, name);
    if (!place) {
        err = errno;
        return false;
    }
    host::Replacement r(std::move(*place), mode);
    // The order matters: commit is reached only after all the text was written, so a failed write
    // does not put a short file in place.
    if (!r.ok() || !r.write(text) || !r.commit()) {
        err = r.error();
        return false;
    }
    return true;
}

// Removes the staging folder and all it holds; the walk never follows a link and never leaves
// the folder.
void removeStaging(int folder) {
    host::removeTree(folder, kStagingFolder);
}

// Temporary files of replacements a kill interrupted.
void removeLeftovers(int folder) {
    // The closing dot belongs to the prefix, so only names that go on after the full file name and
    // a dot are removed.
    const std::string prefixes[] = {std::string(".~") + kIntentFile + ".",
                                    std::string(".~") + kRecordFile + "."};
    for (const auto& n : host::listNames(folder)) {
        for (const auto& p : prefixes) {
            if (n.rfind(p, 0) == 0) {
                ::unlinkat(folder, n.c_str(), 0);
            }
        }
    }
}

// Carries out a decided swap from wherever it stopped; each step may be made again.
bool carryOut(int folder, const Intent& intent, std::string& error) {
    // Counts the steps across all the phases below, so their numbers depend on how many DATs and
    // old spellings the intent holds.
    int n = 1;
    {
        Fd staging = openStaging(folder);
        for (const auto& [staged, target] : intent.dats) {
            step(n++);
            // A rename takes the file out of staging, so a missing staged file means an earlier
            // run already moved it. That is what lets recoverDatSet repeat this loop.
            if (!staging || !exists(staging.get(), staged.c_str())) {
                continue;  // already in place
            }
            if (::renameat(staging.get(), staged.c_str(), folder, target.c_str()) != 0) {
                error = describe(target, errno);
                return false;
            }
        }
    }
    for (const auto& name : intent.gone) {
        step(n++);
        // ENOENT is success here: an earlier run that was interrupted may have removed the name
        // already.
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            error = describe(name, errno);
            return false;
        }
    }
    step(n++);
    std::string record;
    for (const auto& line : intent.record) {
        record += line + "\r\n";
    }
    struct stat old {};
    // The replaced record file keeps the permission bits of the old one; a missing one, or one
    // that is not a regular file, gets the default for new files.
    const mode_t mode = exists(folder, kRecordFile, &old) && S_ISREG(old.st_mode)
                            ? (old.st_mode & 0777)
                            : host::newFileMode();
    int err = 0;
    if (!writeWhole(folder, kRecordFile, record, mode, err)) {
        error = describe(kRecordFile, err);
        return false;
    }
    ::fsync(folder);
    step(n++);
    // The intent record goes only after the DATs, the removals and the record file are done and
    // the folder is synced. While it exists, recoverDatSet runs this function again; removed
    // sooner, a kill could leave a mixed set that nothing would finish.
    if (::unlinkat(folder, kIntentFile, 0) != 0 && errno != ENOENT) {
        error = describe(kIntentFile, errno);
        return false;
    }
    ::fsync(folder);
    step(n++);
    // Needed by nothing once the intent record is gone, so the swap counts as done whatever
    // becomes of this removal.
    removeStaging(folder);
    return true;
}

}  // namespace

void setStepHook(std::function<void(int)> hook) {
    stepHook() = std::move(hook);
}

// The intent record decides the direction: a whole one is carried forward to the new set, a broken
// one is dropped together with the staged files. After Failed from carryOut the record stays, so a
// later call can try again. The error pointer may be null.
Recovery recoverDatSet(const fs::path& folder, std::string* error) {
    std::string why;
    Fd dir = openFolder(folder);
    if (!dir) {
        if (error != nullptr) {
            *error = describe(folder.string(), errno);
        }
        return Recovery::Failed;
    }
    Recovery result = Recovery::Nothing;
    if (exists(dir.get(), kIntentFile)) {
        const auto text = readSmall(dir.get(), kIntentFile);
        const auto intent = text ? decode(*text) : std::nullopt;
        if (intent) {
            if (!carryOut(dir.get(), *intent, why)) {
                if (error != nullptr) {
                    *error = why;
                }
                return Recovery::Failed;
            }
            result = Recovery::Completed;
        } else {
            // Not a record this program wrote whole: nothing was decided by it.
            ::unlinkat(dir.get(), kIntentFile, 0);
            removeStaging(dir.get());
            result = Recovery::RolledBack;
        }
    } else if (exists(dir.get(), kStagingFolder)) {
        // Without an intent record the swap was either never decided or already finished except
        // for this cleanup, so the staged files can go in both cases.
        removeStaging(dir.get());
        result = Recovery::RolledBack;
    }
    removeLeftovers(dir.get());
    return result;
}

bool prepareStaging(const fs::path& folder, std::string& error) {
    Fd dir = openFolder(folder);
    if (!dir) {
        error = describe(folder.string(), errno);
        return false;
    }
    // A pending intent still needs the files in staging that were not yet moved; clearing the
    // folder now would lose them. recoverDatSet has to run first.
    if (exists(dir.get(), kIntentFile)) {
        error = "an earlier DAT update is not finished";
        return false;
    }
    // Clears what an earlier attempt left, since mkdirat fails on an existing folder and old files
    // must not mix with the new set.
    removeStaging(dir.get());
    if (::mkdirat(dir.get(), kStagingFolder, 0700) != 0) {
        error = describe(kStagingFolder, errno);
        return false;
    }
    return true;
}

// Does not look for an intent record, so call it only while no swap is decided: after that, the
// staged files are what recoverDatSet finishes from.
void discardStaging(const fs::path& folder) {
    Fd dir = openFolder(folder);
    if (dir) {
        removeStaging(dir.get());
    }
}

bool installDatSet(const fs::path& folder, const std::vector<std::string>& staged,
                   const std::vector<std::string>& recordLines, std::string& error) {
    // Works in two halves. Up to the intent record everything is only checked, apart from the mode
    // of the staged files, and false leaves the old DATs as they were. After it, false comes from
    // carryOut and the swap stays pending for recoverDatSet.
    Fd dir = openFolder(folder);
    if (!dir) {
        error = describe(folder.string(), errno);
        return false;
    }
    Fd staging = openStaging(dir.get());
    if (!staging) {
        error = describe(kStagingFolder, errno);
        return false;
    }
    Intent intent;
    for (const auto& line : recordLines) {
        // The intent record is split at line ends, so a line that held one would be read back as
        // two, the second perhaps as an instruction of its own.
        if (line.find_first_of("\r\n") != std::string::npos) {
            error = "a record line holds a line end";
            return false;
        }
        intent.record.push_back(line);
    }
    std::set<std::string> targets;
    const mode_t datMode = host::newFileMode(0644);
    for (const auto& name : staged) {
        if (!plainName(name)) {
            error = "the DAT name " + host::shortName(name, 40) + " cannot be used";
            return false;
        }
        // The staged file: a plain file of its own, whatever the archive claimed it to be.
        Fd f(::openat(staging.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        // A link count other than 1 means the file shares its content with another name, so later
        // changes there would show in the installed DAT.
        if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
            error = name + " was not extracted as a plain file";
            return false;
        }
        if (::fchmod(f.get(), datMode) != 0) {
            error = describe(name, errno);
            return false;
        }
        // Compared in upper case, so Scan.dat and SCAN.DAT in one archive collide and the set is
        // refused instead of one replacing the other.
        if (!targets.insert(upper(name)).second) {
            error = name + " is in the archive twice";
            return false;
        }
        // The new file takes the archive's spelling; an old DAT in another spelling goes.
        for (const std::string& variant : host::caseVariants(dir.get(), name)) {
            struct stat old {};
            if (!exists(dir.get(), variant.c_str(), &old)) {
                continue;
            }
            if (S_ISDIR(old.st_mode)) {
                error = variant + " is a folder";
                return false;
            }
            // Rename and unlink go by the folder's permissions, not the file's, so they would not
            // stop at a read-only DAT. It has to be refused here, before the swap is decided.
            if (host::readOnly(old)) {
                error = variant + " is read-only";
                return false;
            }
            // The exact spelling is left out because the rename replaces it; listed as gone, it
            // would be deleted after the new file had taken its place.
            if (variant != name) {
                intent.gone.push_back(variant);
            }
        }
        intent.dats.emplace_back(name, name);
    }
    struct stat record {};
    // The record file is replaced late in carryOut, when the DATs have already moved, so what
    // would block it is looked for now.
    if (exists(dir.get(), kRecordFile, &record)) {
        if (S_ISDIR(record.st_mode)) {
            error = std::string(kRecordFile) + " is a folder";
            return false;
        }
        if (host::readOnly(record)) {
            error = std::string(kRecordFile) + " is read-only";
            return false;
        }
    }
    // Everything the swap needs is in place: writing the intent record decides it.
    step(0);
    int err = 0;
    if (!writeWhole(dir.get(), kIntentFile, encode(intent), 0600, err)) {
        error = describe(kIntentFile, err);
        return false;
    }
    ::fsync(dir.get());
    return carryOut(dir.get(), intent, error);
}

}  // namespace dos::datset
