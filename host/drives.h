// The drive state of one program: which drive folders are held, and what the command interpreter
// keeps of the drives between its lines.
//
// Each program's entry (main) makes one Drives and keeps it for the whole run. While it lives it is
// the program's drive state, reached by everything that looks a DOS name up through one handle,
// Drives::ofProgram(), which its constructor sets and its destructor puts back. Nothing else in
// host/ keeps drive state. Without a Drives (a library used on its own) nothing is held: each use
// opens a drive afresh from the drive map, and the interpreter's state is not kept.
//
// The drive map itself (which host folder each letter stands for) is the settings'
// (dos/settings.h), fixed before the program's threads start.
#pragma once

#include <array>
#include <filesystem>
#include <mutex>

#include "host/fd.h"
#include "host/result.h"

namespace dos::host {

class DriveStep;

// What the command interpreter keeps of the drives (host/lookup.h): once kept (`current` set),
// the current drive and each drive's current folder are its own, no longer read from the process's
// current folder. Each folder is remembered by its path below the drive's root, and while a
// command line runs it is held as a handle opened beneath the drive (the current drive's is also
// the process's current folder). Between lines nothing is held, so a disk can be changed. Used by
// the interpreter's one thread only.
struct KeptFolders {
    char current = 0;                               // 0: not kept (a program)
    std::array<std::filesystem::path, 26> folders;  // relative to the drive's root; empty: the root
    std::array<Fd, 26> held;                        // while a line runs
    int lines = 0;                                  // command lines running (LineFolders alive)
};

class Drives {
  public:
    Drives();
    ~Drives();
    Drives(const Drives&) = delete;
    Drives& operator=(const Drives&) = delete;

    // The drive state of the running program: the innermost Drives alive; nullptr when there is
    // none.
    static Drives* ofProgram();

    // The drive's folder (a handle opened with O_PATH) in the innermost step, opened there on
    // first use and held until the step ends. The errno of a failure: ENOENT when the drive is
    // not mapped, ENOENT or ENOTDIR when its folder is gone or is no folder (no disk in the
    // drive), and EBADF outside any step. Any thread may ask: the scanner's threads see the same
    // folders as the thread that made the step.
    Result<int> folder(char drive);
    // Closes every drive the innermost step opened; its next use opens them again.
    void releaseStep();
    // driveFolder and driveReady (below) for this program.
    Fd folderToHold(char drive);
    bool ready(char drive);

    KeptFolders& kept() { return kept_; }

  private:
    friend class DriveStep;

    std::mutex mutex_;  // the steps and their folders
    DriveStep* innermost_ = nullptr;
    KeptFolders kept_;
    Drives* outer_ = nullptr;
};

// The drives of one step: a command line, a step of the disk makers, one probe of a file, a
// scan. Each drive's folder is opened from the drive map the first time the step uses it, used
// through that one handle for the rest of the step (a check and the action it guards see the same
// folder), and closed when the step ends, so no disk is held between steps: a floppy or a stick
// can be taken out and another put in, and a folder that was removed and made again is found
// again. Steps nest, the innermost being the one used; they are made and ended on one thread.
class DriveStep {
  public:
    // A step of `drives` (the program's when not given). Without any Drives the step holds the
    // folders only for whoever asks it directly (folder()).
    explicit DriveStep(Drives* drives = Drives::ofProgram());
    ~DriveStep();
    DriveStep(const DriveStep&) = delete;
    DriveStep& operator=(const DriveStep&) = delete;

    // As Drives::folder, for this step.
    Result<int> folder(char drive);
    // Closes every drive this step opened; the next use opens them again.
    void release();

  private:
    friend class Drives;
    // folder() and release() with the mutex of `drives_` held (or without one).
    Result<int> folderLocked(char drive);
    void releaseLocked();

    Drives* drives_;
    std::array<Fd, 26> folders_;
    DriveStep* outer_ = nullptr;
};

// A drive's folder for the caller to hold: the handle of the program's innermost step duplicated,
// or, outside any step, the folder opened from the drive map now. Invalid (errno set) when the
// drive is not mapped or its folder is gone or is no folder.
Fd driveFolder(char drive);

// True when the drive is mapped and its folder is there and is a folder (a disk is in the drive).
bool driveReady(char drive);

}  // namespace dos::host
