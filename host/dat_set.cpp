// The DAT set's swap as a journal that survives a kill or a failed call at any instant (see
// dat_set.h). Every step works on held folder handles; every call that changes the disk goes
// through the operations table.
#include "host/dat_set.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "dos/names.h"
#include "dos/work_names.h"
#include "host/entries.h"
#include "host/fd.h"
#include "host/messages.h"
#include "host/replace.h"
#include "host/tree.h"

namespace dos::datset {

namespace fs = std::filesystem;
using host::Fd;

namespace {

constexpr const char* kIntentHeading = "DATSWAP 2";
constexpr size_t kMaxIntentBytes = 1 << 20;

// The calls of one swap or one recovery: the operations they go through, and the number of the
// next step, counted from the swap's start (0) or the recovery's (1).
struct Calls {
    const Ops& ops;
    int next = 0;

    // Tells Ops::step that the next step is about to be made.
    void step() {
        const int n = next++;
        if (ops.step) {
            ops.step(n);
        }
    }
};

// A name that may stand in the intent record and in a folder: one component, no line ends.
bool plainName(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.size() < 256 &&
           n.find_first_of(std::string("/\t\r\n\0", 5)) == std::string::npos;
}

std::string describe(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

// A failure met while taking a swap back, after the one that made it go back.
void addError(std::string& error, const std::string& what, int err) {
    error += (error.empty() ? "" : "; then ") + describe(what, err);
}

Fd openFolder(const fs::path& folder) {
    return Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Fd openSub(int folder, const char* name) {
    return Fd(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool exists(int folder, const char* name, struct stat* st = nullptr) {
    struct stat own {};
    const bool there = folder >= 0 && ::fstatat(folder, name, &own, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && st != nullptr) {
        *st = own;
    }
    return there;
}

// True when `name` in `folder` is the file of inode `ino`.
bool isFile(int folder, const std::string& name, ino_t ino) {
    struct stat st {};
    return exists(folder, name.c_str(), &st) && st.st_ino == ino && !S_ISDIR(st.st_mode);
}

std::optional<std::string> readSmall(int folder, const char* name) {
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
        if (n <= 0) {
            return std::nullopt;
        }
        got += static_cast<size_t>(n);
    }
    return text;
}

// Writes a new file `name` in `folder` (one left by a kill goes first) and fsyncs it; its inode
// in `ino`. False with `error`.
bool writeNew(Calls& calls, int folder, const char* name, const std::string& text, mode_t mode,
              ino_t& ino, std::string& error) {
    const Ops& ops = calls.ops;
    if (exists(folder, name)) {
        calls.step();
        if (ops.unlinkat(folder, name, 0) != 0) {
            error = describe(name, errno);
            return false;
        }
    }
    calls.step();
    Fd f(ops.openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!f) {
        error = describe(name, errno);
        return false;
    }
    for (size_t done = 0; done < text.size();) {
        calls.step();
        const ssize_t n = ops.write(f.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = describe(name, n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    calls.step();
    struct stat st {};
    if (ops.fsync(f.get()) != 0 || ::fstat(f.get(), &st) != 0) {
        error = describe(name, errno);
        return false;
    }
    ino = st.st_ino;
    return true;
}

// Removes the folder `name` in `folder` and what it holds; false when something stays.
bool removeFolder(Calls& calls, int folder, const char* name) {
    if (!exists(folder, name)) {
        return true;
    }
    const Ops& ops = calls.ops;
    {
        const Fd sub = openSub(folder, name);
        if (!sub) {
            return false;
        }
        for (const std::string& n : host::listNames(sub.get())) {
            calls.step();
            if (ops.unlinkat(sub.get(), n.c_str(), 0) != 0 &&
                (errno != EISDIR || !host::removeTree(sub.get(), n))) {
                return false;
            }
        }
    }
    calls.step();
    return ops.unlinkat(folder, name, AT_REMOVEDIR) == 0;
}

void removeLeftovers(int folder) {
    // Temporary files of replacements an earlier program's kill interrupted.
    for (const auto& n : host::listNames(folder)) {
        if (worknames::isReplacementOf(n, kIntentFile) ||
            worknames::isReplacementOf(n, kRecordFile)) {
            ::unlinkat(folder, n.c_str(), 0);
        }
    }
}

// A lock file beside the DATs, opened for flock (read only: a file open for writing would keep
// the disk from being made read-only); a folder that cannot be written still gives one that
// exists.
Fd openLockFile(int folder, const char* name) {
    Fd fd(::openat(folder, name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                   host::newFileMode(0644)));
    if (!fd) {
        fd = Fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    }
    struct stat st {};
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        fd.reset();
    }
    return fd;
}

// The update lock, taken without waiting: a file that its holder removes as it lets go (so none
// is left behind), taken again when it was removed while this took it. `busy` when another
// update holds it; an empty handle also when no lock file can be had.
Fd takeUpdateLock(int folder, bool& busy) {
    busy = false;
    for (;;) {
        Fd fd = openLockFile(folder, kUpdateLockFile);
        if (!fd) {
            return fd;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            busy = errno == EWOULDBLOCK;
            return {};
        }
        struct stat held {
        }, named{};
        if (::fstat(fd.get(), &held) == 0 &&
            ::fstatat(folder, kUpdateLockFile, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return fd;
        }
    }
}

void letGoUpdateLock(int folder, Fd& lock) {
    if (lock) {
        ::unlinkat(folder, kUpdateLockFile, 0);
        lock.reset();
    }
}

// The set as the journal will leave it or as it was: which one the next steps can reach.
struct Reach {
    bool newSet = true, oldSet = true;
};

Reach reach(int folder, int staging, int aside, const Intent& in) {
    Reach r;
    for (const auto& d : in.dats) {
        r.newSet =
            r.newSet && (isFile(staging, d.staged, d.ino) || isFile(folder, d.target, d.ino));
    }
    r.newSet = r.newSet && (isFile(staging, kRecordFile, in.recordIno) ||
                            isFile(folder, kRecordFile, in.recordIno));
    for (const auto& o : in.old) {
        r.oldSet = r.oldSet && (isFile(aside, o.name, o.ino) || isFile(folder, o.name, o.ino));
    }
    // Once the new OLDZIP$ is in place every new DAT is too: the old set is behind.
    r.oldSet = r.oldSet && !isFile(folder, kRecordFile, in.recordIno);
    return r;
}

Installed leftOver(int folder) {
    const View v = unfinishedView(folder);
    return v.set == View::Set::Old ? Installed::LeftOld : Installed::LeftNew;
}

// The last steps of a journal whose set is whole on disk: the folder fsynced, the record
// removed, then the folders of the staged and of the old files.
Installed finish(Calls& calls, int folder, const char* journal, Installed done,
                 std::string& error) {
    const Ops& ops = calls.ops;
    calls.step();
    if (ops.fsync(folder) != 0) {
        error = describe("the DAT folder", errno);
        return leftOver(folder);
    }
    calls.step();
    if (ops.unlinkat(folder, journal, 0) != 0) {
        // The set is whole and OLDZIP$ names it; the next start removes what is left.
        error = describe(journal, errno);
        return done;
    }
    calls.step();
    ops.fsync(folder);
    removeFolder(calls, folder, kAsideFolder);
    removeFolder(calls, folder, kStagingFolder);
    return done;
}

// Puts the old set back: the new files into the staging folder, the old ones out of DATOLD.$$$,
// with the record renamed DATUNDO$ first so that no later step goes forward again.
Installed back(Calls& calls, int folder, const Intent& in, bool undoNamed, std::string& error) {
    const Ops& ops = calls.ops;
    if (!undoNamed) {
        calls.step();
        if (ops.renameat(folder, kIntentFile, folder, kUndoFile) != 0) {
            addError(error, kUndoFile, errno);
            return leftOver(folder);
        }
        calls.step();
        ops.fsync(folder);
    }
    Fd staging = openSub(folder, kStagingFolder);
    const Fd aside = openSub(folder, kAsideFolder);
    for (auto d = in.dats.rbegin(); d != in.dats.rend(); ++d) {
        if (!isFile(folder, d->target, d->ino)) {
            continue;
        }
        if (!staging) {
            calls.step();
            if (ops.mkdirat(folder, kStagingFolder, 0700) != 0 && errno != EEXIST) {
                addError(error, kStagingFolder, errno);
                return leftOver(folder);
            }
            staging = openSub(folder, kStagingFolder);
        }
        calls.step();
        if (ops.renameat(folder, d->target.c_str(), staging.get(), d->staged.c_str()) != 0) {
            addError(error, d->target, errno);
            return leftOver(folder);
        }
    }
    for (const auto& o : in.old) {
        if (!isFile(aside.get(), o.name, o.ino)) {
            continue;
        }
        calls.step();
        if (ops.renameat(aside.get(), o.name.c_str(), folder, o.name.c_str()) != 0) {
            addError(error, o.name, errno);
            return leftOver(folder);
        }
    }
    return finish(calls, folder, kUndoFile, Installed::RolledBack, error);
}

// Carries a decided swap forward from wherever it stopped; each step may be made again, and
// each file is known by its inode, so a step never takes one file for another. What cannot go
// forward goes back.
Installed forward(Calls& calls, int folder, const Intent& in, std::string& error,
                  int heldStaging = -1) {
    const Ops& ops = calls.ops;
    // The update's own handle when it makes the swap; the name's at a later start.
    const Fd staging(heldStaging >= 0 ? ::fcntl(heldStaging, F_DUPFD_CLOEXEC, 0)
                                      : openSub(folder, kStagingFolder).release());
    Fd aside = openSub(folder, kAsideFolder);
    if (isFile(folder, kRecordFile, in.recordIno)) {
        return finish(calls, folder, kIntentFile, Installed::Done, error);
    }
    const Reach r = reach(folder, staging.get(), aside.get(), in);
    if (!r.newSet) {
        error = "a file of the new set is missing";
        return back(calls, folder, in, false, error);
    }
    if (!aside && !in.old.empty()) {
        calls.step();
        if (ops.mkdirat(folder, kAsideFolder, 0700) != 0 && errno != EEXIST) {
            error = describe(kAsideFolder, errno);
            return back(calls, folder, in, false, error);
        }
        aside = openSub(folder, kAsideFolder);
    }
    for (const auto& o : in.old) {
        if (isFile(aside.get(), o.name, o.ino) || !isFile(folder, o.name, o.ino)) {
            continue;
        }
        calls.step();
        if (ops.renameat(folder, o.name.c_str(), aside.get(), o.name.c_str()) != 0) {
            error = describe(o.name, errno);
            return back(calls, folder, in, false, error);
        }
    }
    for (const auto& d : in.dats) {
        if (!isFile(staging.get(), d.staged, d.ino)) {
            continue;  // in place: its inode is there (see reach)
        }
        calls.step();
        if (ops.renameat(staging.get(), d.staged.c_str(), folder, d.target.c_str()) != 0) {
            error = describe(d.target, errno);
            return back(calls, folder, in, false, error);
        }
    }
    if (isFile(staging.get(), kGenerationFile, in.generationIno)) {
        calls.step();
        if (ops.renameat(staging.get(), kGenerationFile, folder, kGenerationFile) != 0) {
            error = describe(kGenerationFile, errno);
            return back(calls, folder, in, false, error);
        }
    }
    calls.step();
    if (ops.renameat(staging.get(), kRecordFile, folder, kRecordFile) != 0) {
        error = describe(kRecordFile, errno);
        return back(calls, folder, in, false, error);
    }
    return finish(calls, folder, kIntentFile, Installed::Done, error);
}

// A record of the program's earlier form ("DATSWAP 1"), whose swap renamed each staged file over
// its DAT, then removed the old spellings and wrote OLDZIP$ from the record: a staged file that
// is gone is in place. Carried out that way to its end; false with `why`.
bool finishEarlierForm(Calls& calls, int folder, const std::string& text, std::string& why) {
    std::vector<std::string> record, gone;
    std::vector<std::pair<std::string, std::string>> dats;
    size_t pos = 0;
    bool ended = false;
    for (bool first = true; pos < text.size(); first = false) {
        const size_t end = text.find("\r\n", pos);
        if (end == std::string::npos || ended) {
            return false;
        }
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        const size_t tab = line.find('\t');
        if (first ? line != "DATSWAP 1" : false) {
            return false;
        } else if (first) {
        } else if (line.rfind("RECORD ", 0) == 0) {
            record.push_back(line.substr(7));
        } else if (line.rfind("DAT ", 0) == 0 && tab != std::string::npos &&
                   plainName(line.substr(4, tab - 4)) && plainName(line.substr(tab + 1))) {
            dats.emplace_back(line.substr(4, tab - 4), line.substr(tab + 1));
        } else if (line.rfind("GONE ", 0) == 0 && plainName(line.substr(5))) {
            gone.push_back(line.substr(5));
        } else if (line == "END") {
            ended = true;
        } else {
            return false;
        }
    }
    if (!ended) {
        return false;
    }
    const Ops& ops = calls.ops;
    const Fd staging = openSub(folder, kStagingFolder);
    for (const auto& [staged, target] : dats) {
        if (staging && exists(staging.get(), staged.c_str()) &&
            ops.renameat(staging.get(), staged.c_str(), folder, target.c_str()) != 0) {
            why = describe(target, errno);
            return true;
        }
    }
    for (const auto& name : gone) {
        if (ops.unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            why = describe(name, errno);
            return true;
        }
    }
    std::string lines;
    for (const auto& line : record) {
        lines += line + "\r\n";
    }
    ino_t ino = 0;
    ::unlinkat(staging.get(), kRecordFile, 0);
    if (!staging ||
        !writeNew(calls, staging.get(), kRecordFile, lines, host::newFileMode(), ino, why) ||
        ops.renameat(staging.get(), kRecordFile, folder, kRecordFile) != 0 ||
        ops.fsync(folder) != 0) {
        why = why.empty() ? describe(kRecordFile, errno) : why;
        return true;
    }
    if (ops.unlinkat(folder, kIntentFile, 0) == 0) {
        removeFolder(calls, folder, kStagingFolder);
    }
    return true;
}

// Recovery with the update lock held (or no lock to be had in a folder nobody can write).
Recovery recoverHeld(const Ops& ops, int folder, std::string& why) {
    Calls calls{ops, 1};
    Recovery result = Recovery::Nothing;
    const bool undo = exists(folder, kUndoFile);
    if (undo || exists(folder, kIntentFile)) {
        const char* journal = undo ? kUndoFile : kIntentFile;
        const auto text = readSmall(folder, journal);
        const auto intent = text ? decodeIntent(*text) : std::nullopt;
        if (!intent && text && !undo && text->rfind("DATSWAP 1\r\n", 0) == 0) {
            const SetLock lock(folder, true);
            why.clear();
            if (finishEarlierForm(calls, folder, *text, why)) {
                return why.empty() ? Recovery::Completed : Recovery::Failed;
            }
        }
        if (!intent) {
            // Not a record this program wrote whole: nothing was decided by it. Old files kept
            // aside by it are left where they are.
            ::unlinkat(folder, journal, 0);
            host::removeTree(folder, kStagingFolder);
            ::unlinkat(folder, kAsideFolder, AT_REMOVEDIR);
            return Recovery::RolledBack;
        }
        const SetLock lock(folder, true);
        const Installed r =
            undo ? back(calls, folder, *intent, true, why) : forward(calls, folder, *intent, why);
        switch (r) {
            case Installed::Done:
                result = Recovery::Completed;
                break;
            case Installed::RolledBack:
                result = Recovery::RolledBack;
                break;
            default:
                return Recovery::Failed;
        }
    } else if (exists(folder, kStagingFolder) || exists(folder, kAsideFolder)) {
        result = exists(folder, kStagingFolder) ? Recovery::RolledBack : Recovery::Nothing;
        host::removeTree(folder, kStagingFolder);
        host::removeTree(folder, kAsideFolder);
    }
    removeLeftovers(folder);
    return result;
}

}  // namespace

Ops systemOps() {
    Ops ops;
    ops.openat = [](int d, const char* n, int f, mode_t m) { return ::openat(d, n, f, m); };
    ops.mkdirat = [](int d, const char* n, mode_t m) { return ::mkdirat(d, n, m); };
    ops.renameat = [](int a, const char* x, int b, const char* y) {
        return ::renameat(a, x, b, y);
    };
    ops.unlinkat = [](int d, const char* n, int f) { return ::unlinkat(d, n, f); };
    ops.write = [](int fd, const void* p, size_t n) { return ::write(fd, p, n); };
    ops.fsync = [](int fd) { return ::fsync(fd); };
    return ops;
}

std::string encodeIntent(const Intent& in) {
    std::string text = std::string(kIntentHeading) + "\r\n";
    for (const auto& line : in.record) {
        text += "RECORD " + line + "\r\n";
    }
    text +=
        "FILES " + std::to_string(in.recordIno) + "\t" + std::to_string(in.generationIno) + "\r\n";
    for (const auto& d : in.dats) {
        text += "NEW " + std::to_string(d.ino) + "\t" + d.staged + "\t" + d.target + "\r\n";
    }
    for (const auto& o : in.old) {
        text += "OLD " + std::to_string(o.ino) + "\t" + o.name + "\r\n";
    }
    return text + "END\r\n";
}

namespace {

// Splits "a\tb\t..." into exactly `n` fields.
std::optional<std::vector<std::string>> fields(const std::string& s, size_t n) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (out.size() + 1 < n) {
        const size_t tab = s.find('\t', pos);
        if (tab == std::string::npos) {
            return std::nullopt;
        }
        out.push_back(s.substr(pos, tab - pos));
        pos = tab + 1;
    }
    out.push_back(s.substr(pos));
    return out;
}

std::optional<ino_t> number(const std::string& s) {
    if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
    if (errno != 0 || v == 0) {
        return std::nullopt;
    }
    return static_cast<ino_t>(v);
}

}  // namespace

std::optional<Intent> decodeIntent(const std::string& text) {
    Intent in;
    size_t pos = 0;
    bool first = true, ended = false, files = false;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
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
            const std::string r = line.substr(7);
            if (r.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
                return std::nullopt;
            }
            in.record.push_back(r);
        } else if (line.rfind("FILES ", 0) == 0 && !files) {
            const auto f = fields(line.substr(6), 2);
            const auto a = f ? number((*f)[0]) : std::nullopt;
            const auto b = f ? number((*f)[1]) : std::nullopt;
            if (!a || !b) {
                return std::nullopt;
            }
            in.recordIno = *a;
            in.generationIno = *b;
            files = true;
        } else if (line.rfind("NEW ", 0) == 0) {
            const auto f = fields(line.substr(4), 3);
            const auto ino = f ? number((*f)[0]) : std::nullopt;
            if (!ino || !plainName((*f)[1]) || !plainName((*f)[2])) {
                return std::nullopt;
            }
            in.dats.push_back({*ino, (*f)[1], (*f)[2]});
        } else if (line.rfind("OLD ", 0) == 0) {
            const auto f = fields(line.substr(4), 2);
            const auto ino = f ? number((*f)[0]) : std::nullopt;
            if (!ino || !plainName((*f)[1])) {
                return std::nullopt;
            }
            in.old.push_back({*ino, (*f)[1]});
        } else if (line == "END") {
            ended = true;
        } else {
            return std::nullopt;
        }
    }
    if (!ended || !files) {
        return std::nullopt;
    }
    // The names the swap itself uses are no DAT's.
    for (const auto& d : in.dats) {
        for (const char* own : {kRecordFile, kGenerationFile, kIntentFile, kUndoFile}) {
            if (upper(d.staged) == own || upper(d.target) == own) {
                return std::nullopt;
            }
        }
    }
    return in;
}

Recovery recoverDatSet(const fs::path& folder, std::string* error, const Ops& ops) {
    std::string why;
    Fd dir = openFolder(folder);
    if (!dir) {
        if (error != nullptr) {
            *error = describe(folder.string(), errno);
        }
        return Recovery::Failed;
    }
    // Nothing of an update there: the lock is not taken, so a U pressed meanwhile never finds
    // it held by a mere look.
    if (!swapDecided(dir.get()) && !exists(dir.get(), kStagingFolder) &&
        !exists(dir.get(), kAsideFolder)) {
        removeLeftovers(dir.get());
        return Recovery::Nothing;
    }
    bool busy = false;
    Fd lock = takeUpdateLock(dir.get(), busy);
    if (busy) {
        return Recovery::Busy;
    }
    const Recovery r = recoverHeld(ops, dir.get(), why);
    letGoUpdateLock(dir.get(), lock);
    if (r == Recovery::Failed && error != nullptr) {
        *error = why;
    }
    return r;
}

bool swapDecided(int folder) {
    return exists(folder, kIntentFile) || exists(folder, kUndoFile);
}

View unfinishedView(int folder) {
    View v;
    const bool undo = exists(folder, kUndoFile);
    const auto text = readSmall(folder, undo ? kUndoFile : kIntentFile);
    const auto in = text ? decodeIntent(*text) : std::nullopt;
    if (!in) {
        return v;
    }
    v.staging = openSub(folder, kStagingFolder);
    v.aside = openSub(folder, kAsideFolder);
    const Reach r = reach(folder, v.staging.get(), v.aside.get(), *in);
    for (const auto& d : in->dats) {
        v.hidden.insert(upper(d.target));
    }
    for (const auto& o : in->old) {
        v.hidden.insert(upper(o.name));
    }
    const bool useNew = r.newSet && (!undo || !r.oldSet);
    if (useNew) {
        v.set = View::Set::New;
        for (const auto& d : in->dats) {
            if (isFile(v.staging.get(), d.staged, d.ino)) {
                v.files.push_back({v.staging.get(), d.staged, true});
            } else {
                v.files.push_back({folder, d.target, false});
            }
        }
        v.number = in->record.empty() ? std::string() : in->record[0];
    } else if (r.oldSet) {
        v.set = View::Set::Old;
        for (const auto& o : in->old) {
            v.files.push_back(
                {isFile(v.aside.get(), o.name, o.ino) ? v.aside.get() : folder, o.name, false});
        }
        const auto record = readSmall(folder, kRecordFile);
        if (record) {
            v.number = record->substr(0, record->find("\r\n"));
        }
    } else {
        v.set = View::Set::Broken;
    }
    return v;
}

unsigned long long generation(int folder) {
    const auto text = readSmall(folder, kGenerationFile);
    if (!text) {
        return 0;
    }
    return std::strtoull(text->c_str(), nullptr, 10);
}

SetLock::SetLock(int folder, bool exclusive, const std::function<bool()>& stopped) {
    // The lock is the folder's own: flock on a handle of the folder, which no rename changes and
    // which leaves no file behind.
    fd_ = Fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (fd_ && ::flock(fd_.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        // A file system that keeps no such locks has no holder to wait for.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            fd_.reset();
            return;
        }
        if (stopped && stopped()) {
            fd_.reset();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

SetLock::SetLock(const fs::path& folder, bool exclusive, const std::function<bool()>& stopped)
    : SetLock(Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).get(), exclusive,
              stopped) {}

bool Update::begin(const fs::path& folder, std::string& error, bool& busy) {
    busy = false;
    folder_ = openFolder(folder);
    if (!folder_) {
        error = describe(folder.string(), errno);
        return false;
    }
    Fd lock = takeUpdateLock(folder_.get(), busy);
    if (!lock) {
        error = describe(kUpdateLockFile, busy ? EWOULDBLOCK : errno);
        return false;
    }
    lock_ = std::move(lock);
    return true;
}

bool Update::holds(const fs::path& folder) const {
    struct stat held {
    }, named{};
    return lock_ && ::fstat(folder_.get(), &held) == 0 && ::stat(folder.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void Update::end() {
    staging_.reset();
    letGoUpdateLock(folder_.get(), lock_);
    folder_.reset();
}

bool Update::prepareStaging(std::string& error) {
    if (!lock_) {
        error = "the update lock is not held";
        return false;
    }
    std::string why;
    if (recoverHeld(ops_, folder_.get(), why) == Recovery::Failed) {
        error = "an earlier DAT update is not finished (" + why + ")";
        return false;
    }
    host::removeTree(folder_.get(), kStagingFolder);
    if (::mkdirat(folder_.get(), kStagingFolder, 0700) != 0) {
        error = describe(kStagingFolder, errno);
        return false;
    }
    staging_ = openSub(folder_.get(), kStagingFolder);
    if (!staging_) {
        error = describe(kStagingFolder, errno);
        return false;
    }
    return true;
}

bool Update::stagingIsOurs() const {
    struct stat held {
    }, named{};
    return staging_ && ::fstat(staging_.get(), &held) == 0 &&
           exists(folder_.get(), kStagingFolder, &named) && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

std::optional<std::uint64_t> Update::stagedSize(const std::string& name) const {
    struct stat st {};
    if (!plainName(name) || !exists(staging_.get(), name.c_str(), &st) || !S_ISREG(st.st_mode) ||
        st.st_nlink != 1) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

void Update::discardStaging() {
    if (stagingIsOurs() && !swapDecided(folder_.get())) {
        host::removeTree(folder_.get(), kStagingFolder);
    }
    staging_.reset();
}

namespace {

// The new OLDZIP$'s lines into `in`; false with `error` when one would break the record.
bool takeRecordLines(const std::vector<std::string>& recordLines, Intent& in, std::string& error) {
    for (const auto& line : recordLines) {
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            error = "a record line holds a line end";
            return false;
        }
        in.record.push_back(line);
    }
    return true;
}

// Each staged DAT into `in` with every old DAT of its name it replaces, each staged file given
// the DATs' mode and fsynced. False with `error` for a name that cannot be used, a staged file
// that is no plain file of its own, and an old DAT that is a folder or read-only.
bool takeStagedDats(Calls& calls, int dir, int staging, const std::vector<std::string>& staged,
                    Intent& in, std::string& error) {
    std::set<std::string> targets, kept;
    const mode_t datMode = host::newFileMode(0644);
    for (const auto& name : staged) {
        if (!plainName(name) || upper(name) == kRecordFile || upper(name) == kGenerationFile ||
            upper(name) == kIntentFile || upper(name) == kUndoFile) {
            error = "the DAT name " + host::shortName(name, 40) + " cannot be used";
            return false;
        }
        // The staged file: a plain file of its own, whatever the archive claimed it to be.
        Fd f(::openat(staging, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
            error = name + " was not extracted as a plain file";
            return false;
        }
        if (!targets.insert(upper(name)).second) {
            error = name + " is in the archive twice";
            return false;
        }
        calls.step();
        if (::fchmod(f.get(), datMode) != 0 || calls.ops.fsync(f.get()) != 0) {
            error = describe(name, errno);
            return false;
        }
        // The new file takes the archive's spelling; each old DAT of its name in any spelling
        // is kept aside until the new set is whole, then goes.
        for (const std::string& variant : host::caseVariants(dir, name)) {
            struct stat old {};
            if (!exists(dir, variant.c_str(), &old)) {
                continue;
            }
            if (S_ISDIR(old.st_mode)) {
                error = variant + " is a folder";
                return false;
            }
            if (host::readOnly(old)) {
                error = variant + " is read-only";
                return false;
            }
            if (kept.insert(variant).second) {
                in.old.push_back({old.st_ino, variant});
            }
        }
        in.dats.push_back({st.st_ino, name, name});
    }
    return true;
}

// The mode of the new OLDZIP$: the old one's, when there is one that may be replaced.
std::optional<mode_t> recordModeIn(int dir, std::string& error) {
    struct stat record {};
    if (!exists(dir, kRecordFile, &record)) {
        return host::newFileMode();
    }
    if (S_ISDIR(record.st_mode)) {
        error = std::string(kRecordFile) + " is a folder";
        return std::nullopt;
    }
    if (host::readOnly(record)) {
        error = std::string(kRecordFile) + " is read-only";
        return std::nullopt;
    }
    return record.st_mode & 0777;
}

// Everything the swap needs, written and fsynced before the decision: the new OLDZIP$, the
// generation, the folder for the old files and the intent record. False with `error`.
bool writeJournal(Calls& calls, int dir, int staging, Intent& in, mode_t recordMode,
                  std::string& error) {
    std::string text;
    for (const auto& line : in.record) {
        text += line + "\r\n";
    }
    ino_t ignored = 0;
    if (!writeNew(calls, staging, kRecordFile, text, recordMode, in.recordIno, error) ||
        !writeNew(calls, staging, kGenerationFile, std::to_string(generation(dir) + 1) + "\r\n",
                  host::newFileMode(0644), in.generationIno, error)) {
        return false;
    }
    if (exists(dir, kAsideFolder)) {
        host::removeTree(dir, kAsideFolder);
    }
    calls.step();
    if (calls.ops.mkdirat(dir, kAsideFolder, 0700) != 0) {
        error = describe(kAsideFolder, errno);
        return false;
    }
    if (!writeNew(calls, staging, kIntentFile, encodeIntent(in), 0600, ignored, error)) {
        return false;
    }
    calls.step();
    if (calls.ops.fsync(staging) != 0) {
        error = describe(kStagingFolder, errno);
        return false;
    }
    calls.step();
    if (calls.ops.fsync(dir) != 0) {
        error = describe("the DAT folder", errno);
        return false;
    }
    return true;
}

}  // namespace

Installed Update::install(const std::vector<std::string>& staged,
                          const std::vector<std::string>& recordLines, std::string& error) {
    Calls calls{ops_};
    const int dir = folder_.get();
    if (!lock_ || !staging_) {
        error = "no staging folder is held";
        return Installed::NotDecided;
    }
    if (!stagingIsOurs()) {
        error = std::string(kStagingFolder) + " is no longer the folder this update made";
        return Installed::NotDecided;
    }
    Intent in;
    if (!takeRecordLines(recordLines, in, error) ||
        !takeStagedDats(calls, dir, staging_.get(), staged, in, error)) {
        return Installed::NotDecided;
    }
    const std::optional<mode_t> recordMode = recordModeIn(dir, error);
    if (!recordMode) {
        return Installed::NotDecided;
    }
    const auto undecided = [&] {
        for (const char* n : {kRecordFile, kGenerationFile, kIntentFile}) {
            ::unlinkat(staging_.get(), n, 0);
        }
        ::unlinkat(dir, kAsideFolder, AT_REMOVEDIR);
        return Installed::NotDecided;
    };
    if (!writeJournal(calls, dir, staging_.get(), in, *recordMode, error)) {
        return undecided();
    }
    const SetLock lock(dir, true);
    // The decision: the record, whole, in the folder.
    calls.step();
    if (ops_.renameat(staging_.get(), kIntentFile, dir, kIntentFile) != 0) {
        error = describe(kIntentFile, errno);
        return undecided();
    }
    calls.step();
    if (ops_.fsync(dir) != 0) {
        error = describe("the DAT folder", errno);
        return back(calls, dir, in, false, error);
    }
    return forward(calls, dir, in, error, staging_.get());
}

}  // namespace dos::datset
