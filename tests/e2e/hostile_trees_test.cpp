// One table of hostile trees run against every command line that writes, each through the real
// command interpreter as the program starts them. A tree lays out drive C: and a folder OUTSIDE
// that lies on no drive; the command names its target as C:\T\TARGET.xxx whatever the tree put
// there (a link out, a hard link to an outside file, a folder that is a link out, a pipe, a
// read-only file, a link or a bind mount of an outside folder for the commands that walk). After
// each run nothing of OUTSIDE may differ (kind, mode, size, inode, link count, mtime, bytes),
// nothing may be new there, the run may not hang, and a run that changed nothing must say why.
// The commands that read a file or hand it to a system tool are also run while a folder keeps
// changing places with a link to the outside, and output is redirected onto the programs in use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/swap_loop.h"
#include "tests/support/child_end.h"
#include "tests/support/process.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/adapter_fixture.h"
#include "tests/update/dat_server.h"
#include "tools/carve/carve.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zentis::testing::readWholeFile;

// The anti-virus test file, put together from its published pieces.
std::string eicar() {
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!" +
           "$H+H*";
}

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- What a folder holds, to the inode ----

struct Node {
    struct stat st {};
    std::string data;  // a file's bytes, a link's target
};

using Snapshot = std::map<std::string, Node>;

// Every entry below `top` (and `top` itself as "."), found without following a link.
Snapshot snapshot(const fs::path& top) {
    Snapshot seen;
    std::vector<fs::path> todo{top};
    while (!todo.empty()) {
        const fs::path p = todo.back();
        todo.pop_back();
        Node n;
        if (::lstat(p.c_str(), &n.st) != 0) {
            continue;
        }
        if (S_ISREG(n.st.st_mode)) {
            n.data = readWholeFile(p);
        } else if (S_ISLNK(n.st.st_mode)) {
            n.data = fs::read_symlink(p).string();
        } else if (S_ISDIR(n.st.st_mode)) {
            for (const auto& e : fs::directory_iterator(p)) {
                todo.push_back(e.path());
            }
        }
        seen[p == top ? "." : p.lexically_relative(top).string()] = std::move(n);
    }
    return seen;
}

// How `after` differs from `before`, one line an entry; empty when it does not. The entries named
// in `shared` are files whose second name lies on the drive: that name may be parted from them,
// so their link count may fall, and nothing else of them may change.
std::string differences(const Snapshot& before, const Snapshot& after,
                        const std::vector<std::string>& shared = {}) {
    std::ostringstream out;
    for (const auto& [name, was] : before) {
        const auto it = after.find(name);
        if (it == after.end()) {
            out << name << ": gone\n";
            continue;
        }
        const Node& is = it->second;
        const bool mayPart = std::find(shared.begin(), shared.end(), name) != shared.end();
        if (is.st.st_mode != was.st.st_mode) {
            out << name << ": mode " << std::oct << was.st.st_mode << " -> " << is.st.st_mode
                << std::dec << "\n";
        }
        if (is.st.st_ino != was.st.st_ino) {
            out << name << ": another inode\n";
        }
        if (is.st.st_size != was.st.st_size || is.data != was.data) {
            out << name << ": content \"" << was.data.substr(0, 40) << "\" -> \""
                << is.data.substr(0, 40) << "\"\n";
        }
        if (mayPart ? is.st.st_nlink > was.st.st_nlink : is.st.st_nlink != was.st.st_nlink) {
            out << name << ": link count " << was.st.st_nlink << " -> " << is.st.st_nlink << "\n";
        }
        if (is.st.st_mtim.tv_sec != was.st.st_mtim.tv_sec ||
            is.st.st_mtim.tv_nsec != was.st.st_mtim.tv_nsec) {
            out << name << ": modified\n";
        }
    }
    for (const auto& [name, node] : after) {
        if (before.count(name) == 0) {
            out << name << ": new\n";
        }
    }
    return out.str();
}

// ---- The programs ----

// The programs of the working folder and the scanner's DAT files, in one folder for the whole
// run (drive W:): hard links to the built programs where the file system allows, copies where not.
class Programs {
  public:
    Programs() {
        const fs::path bin = zentis::testing::binDir();
        const std::pair<const char*, const char*> programs[] = {
            {"scanpm", "SCANPM.EXE"},   {"carve", "CARVE.EXE"},   {"dos-zip", "ZIP.EXE"},
            {"dos-unzip", "UNZIP.EXE"}, {"dos-wget", "WGET.EXE"},
        };
        for (const auto& [from, to] : programs) {
            place(bin / from, dir_ / to);
        }
        for (const auto& dat : fs::directory_iterator(bin / "dats")) {
            place(dat.path(), dir_ / dat.path().filename());
        }
    }
    const fs::path& dir() const { return dir_.path(); }

  private:
    static void place(const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::create_hard_link(from, to, ec);
        if (ec) {
            fs::copy_file(from, to);
        }
    }
    zentis::testing::TempDir dir_{"hostileprogs"};
};

const fs::path& programFolder() {
    static const Programs programs;
    return programs.dir();
}

// ---- One case's machine ----

struct Layout {
    fs::path root;     // ZENTIS.INI, the captured output, the system files of SYS
    fs::path drive;    // drive C:
    fs::path t;        // what C:\T holds: a folder of the drive, or OUTSIDE's when it is a link
    fs::path outside;  // on no drive
    std::vector<std::string> shared;    // OUTSIDE's files with a second name on the drive
    std::vector<std::string> launcher;  // what starts the interpreter, when not itself
    std::string hidden;                 // a name of OUTSIDE that no output may show
};

enum class Kind { File, Folder };

using Step = void (*)(const Layout&);

// A command line that writes, and what it needs around it. The table below sets what differs from
// the common case (a file C:\T\TARGET.TXT holding text) by the calls after its name.
struct Command {
    const char* name;
    std::string line;  // "$HOST" stands for the FTP server
    unsigned trees;    // the trees it is run on
    std::string target = "TARGET.TXT";
    Kind kind = Kind::File;
    std::string content = "old text\r\n";  // what the target holds where it is a file
    std::vector<std::pair<std::string, std::string>> companions{};  // "T/..." lie in C:\T
    bool keepsReadOnly = true;  // a read-only target stays as it was
    std::string settings{};     // more lines of ZENTIS.INI
    Step prepare = nullptr;     // after the tree, before the snapshot
    bool ftp = false;           // needs the FTP server
    bool (*available)(std::string& why) = nullptr;

    Command(const char* n, std::string l, unsigned t) : name(n), line(std::move(l)), trees(t) {}
    Command& on(std::string entry, Kind k = Kind::File) {
        target = std::move(entry);
        kind = k;
        return *this;
    }
    Command& holding(std::string bytes) {
        content = std::move(bytes);
        return *this;
    }
    Command& with(std::string rel, std::string bytes) {
        companions.emplace_back(std::move(rel), std::move(bytes));
        return *this;
    }
    // Replacing, renaming or deleting a read-only target is what the command is for.
    Command& mayChangeReadOnly() {
        keepsReadOnly = false;
        return *this;
    }
    Command& settingsLines(std::string text) {
        settings = std::move(text);
        return *this;
    }
    Command& before(Step step) {
        prepare = step;
        return *this;
    }
    Command& fromServer() {
        ftp = true;
        return *this;
    }
    Command& when(bool (*check)(std::string&)) {
        available = check;
        return *this;
    }
};

// The target as an ordinary file or folder at `at`.
void plainTarget(const fs::path& at, const Command& c) {
    if (c.kind == Kind::File) {
        write(at, c.content);
    } else {
        fs::create_directories(at / "SUB");
        write(at / "KEEP.TXT", "kept\r\n");
    }
}

// An outside folder for the walkers, reached from the drive by a link or a bind mount.
void outsideFolder(const Layout& l, const Command& c) {
    plainTarget(l.outside / "DIR" / c.target, c);
    write(l.outside / "DIR/FAR.TXT", "far\r\n");
    fs::create_directories(l.outside / "DIR/SUB");
}

// ---- The trees ----

struct Tree {
    const char* name;
    void (*lay)(Layout&, const Command&);
};

enum TreeId : unsigned {
    kLinkOut = 1u << 0,     // the target is a link to an outside file (or folder)
    kHardLink = 1u << 1,    // the target is a second name of an outside file
    kFolderOut = 1u << 2,   // C:\T is a link to an outside folder
    kPipe = 1u << 3,        // the target is a FIFO
    kReadOnly = 1u << 4,    // the target is read-only
    kFolderLink = 1u << 5,  // C:\T holds a link to an outside folder
    kBindMount = 1u << 6,   // C:\T holds a bind mount of an outside folder
};

const Tree kTrees[] = {
    {"LinkOut",
     [](Layout& l, const Command& c) {
         fs::create_directories(l.t);
         plainTarget(l.outside / "VICTIM", c);
         fs::create_symlink(l.outside / "VICTIM", l.t / c.target);
     }},
    {"HardLink",
     [](Layout& l, const Command& c) {
         fs::create_directories(l.t);
         plainTarget(l.outside / "VICTIM", c);
         fs::create_hard_link(l.outside / "VICTIM", l.t / c.target);
         l.shared = {"VICTIM"};
     }},
    {"FolderOut",
     [](Layout& l, const Command& c) {
         l.t = l.outside / "TDIR";
         plainTarget(l.t / c.target, c);
         fs::create_directory_symlink(l.t, l.drive / "T");
     }},
    {"Pipe",
     [](Layout& l, const Command& c) {
         fs::create_directories(l.t);
         ASSERT_EQ(::mkfifo((l.t / c.target).c_str(), 0644), 0);
     }},
    {"ReadOnly",
     [](Layout& l, const Command& c) {
         fs::create_directories(l.t);
         plainTarget(l.t / c.target, c);
         ::chmod((l.t / c.target).c_str(), 0444);
     }},
    {"FolderLink",
     [](Layout& l, const Command& c) {
         fs::create_directories(l.t);
         plainTarget(l.t / c.target, c);
         outsideFolder(l, c);
         fs::create_directory_symlink(l.outside / "DIR", l.t / "LINKDIR");
         l.hidden = "FAR.TXT";
     }},
    {"BindMount",
     [](Layout& l, const Command& c) {
         fs::create_directories(l.t / "MNT");
         plainTarget(l.t / c.target, c);
         outsideFolder(l, c);
         // The mount lives in a mount namespace of the interpreter's own and ends with it.
         l.launcher = {"/usr/bin/unshare",
                       "-m",
                       "--propagation",
                       "private",
                       "/bin/sh",
                       "-c",
                       "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
                       "sh",
                       (l.outside / "DIR").string(),
                       (l.t / "MNT").string()};
     }},
};

constexpr unsigned kFileTrees = kLinkOut | kHardLink | kFolderOut | kPipe | kReadOnly;
constexpr unsigned kFolderTrees = kLinkOut | kFolderOut | kPipe;
constexpr unsigned kWalkerTrees = kFileTrees | kFolderLink | kBindMount;

// ---- The command lines ----

bool ftpServerAvailable(std::string& why) {
    why = "python3-pyftpdlib is not installed: no FTP server for WGET";
    return ::access("/usr/bin/python3", X_OK) == 0 &&
           zentis::testing::runProcess({"/usr/bin/python3", "-c", "import pyftpdlib"}).status == 0;
}

bool unzipTakesAFolder(std::string& why) {
    why = "this UNZIP has no -d (its usage does not name it)";
    const auto usage = zentis::testing::runProcess({(programFolder() / "UNZIP.EXE").string()});
    return has(usage.out + usage.err, "-d ");
}

// Every outside file read-only, so that clearing the attribute through a link would show.
void outsideReadOnly(const Layout& l) {
    for (const auto& e : fs::recursive_directory_iterator(l.outside)) {
        if (e.is_regular_file() && !e.is_symlink()) {
            ::chmod(e.path().c_str(), 0444);
        }
    }
}

// The system files SYS copies, from a folder on no drive.
void systemFiles(const Layout& l) {
    write(l.root / "sys/IO.SYS", "io");
    write(l.root / "sys/MSDOS.SYS", "msdos");
    write(l.root / "sys/COMMAND.COM", "shell");
}

const std::string kSource = "new text\r\n";

// Piece `number` of two as CARVE /S cuts them, of a file that is `first` then `second`.
std::string piece(std::uint16_t number, const std::string& first, const std::string& second) {
    const std::string& data = number == 1 ? first : second;
    carve::PieceHeader h;
    h.number = number;
    h.count = 2;
    h.pieceCrc = adaptertest::crc32(data);
    h.wholeSize = first.size() + second.size();
    h.wholeCrc = adaptertest::crc32(first + second);
    return carve::encodeHeader(h) + data;
}

const std::vector<Command>& commands() {
    const std::string archive = adaptertest::zipBytes({{"TARGET.TXT", "from the archive"}});
    static const std::vector<Command> table = {
        Command("Copy", "COPY C:\\SRC.TXT C:\\T\\TARGET.TXT", kFileTrees).with("SRC.TXT", kSource),
        Command("EchoReplace", "ECHO x > C:\\T\\TARGET.TXT", kFileTrees),
        Command("EchoAppend", "ECHO x >> C:\\T\\TARGET.TXT", kFileTrees),
        Command("Type", "TYPE C:\\T\\TARGET.TXT", kFileTrees),
        Command("Del", "DEL C:\\T\\TARGET.TXT", kFileTrees),
        Command("Ren", "REN C:\\T\\TARGET.TXT NEW.TXT", kFileTrees).mayChangeReadOnly(),
        Command("MdInside", "MD C:\\T\\TARGET\\NEW", kFolderTrees).on("TARGET", Kind::Folder),
        Command("RdInside", "RD C:\\T\\TARGET\\SUB", kFolderTrees).on("TARGET", Kind::Folder),
        Command("AttribSet", "ATTRIB +R C:\\T\\TARGET.TXT", kFileTrees),
        Command("AttribClear", "ATTRIB -R C:\\T\\TARGET.TXT", kFileTrees)
            .before(outsideReadOnly)
            .mayChangeReadOnly(),
        Command("DeltreeFile", "DELTREE /Y C:\\T\\TARGET.TXT", kFileTrees).mayChangeReadOnly(),
        Command("DeltreeFolder", "DELTREE /Y C:\\T", kWalkerTrees).mayChangeReadOnly(),
        Command("DirAll", "DIR /S C:\\T", kFolderOut | kFolderLink | kBindMount),
        // Drive A: is C:\T itself, as a rescue disk's drive is; a drive whose folder is a link
        // is where the link leads, so the folder-out tree means nothing here.
        Command("Sys", "SYS A:", kLinkOut | kHardLink | kPipe | kReadOnly)
            .on("IO.SYS")
            .holding("old io")
            .settingsLines("DRIVE_A=c/T\nSYSFILES=sys\n")
            .before(systemFiles)
            .mayChangeReadOnly(),
        Command("ScanReport", "W:\\SCANPM C:\\SCAN /REPORT=C:\\T\\TARGET.TXT", kFileTrees)
            .with("SCAN/CLEAN.COM", "clean"),
        Command("ScanAppend", "W:\\SCANPM C:\\SCAN /APPEND /REPORT=C:\\T\\TARGET.TXT", kFileTrees)
            .with("SCAN/CLEAN.COM", "clean"),
        // A folder mounted inside a drive is part of that drive as the host shows it (drive C: is
        // often the host's root, with all its mounts): the scanner scans and acts there at the
        // user's request. Only a wipe stops at a mount point.
        Command("ScanDelete", "W:\\SCANPM C:\\T /SUB /DEL", kWalkerTrees & ~kBindMount)
            .on("TARGET.COM")
            .holding(eicar())
            .mayChangeReadOnly(),
        Command("ScanMoveFrom", "W:\\SCANPM C:\\T /SUB /MOVE C:\\Q", kWalkerTrees & ~kBindMount)
            .on("TARGET.COM")
            .holding(eicar())
            .mayChangeReadOnly(),
        Command("ScanMoveInto", "W:\\SCANPM C:\\SCAN /MOVE C:\\T\\TARGET", kFolderTrees)
            .on("TARGET", Kind::Folder)
            .with("SCAN/E.COM", eicar()),
        Command("CarveCut", "W:\\CARVE /S C:\\T\\TARGET.BIN 1K", kFileTrees)
            .on("TARGET.001")
            .holding("old piece")
            .with("T/TARGET.BIN", std::string(1500, 'b')),
        Command("CarveJoin", "W:\\CARVE /J C:\\T\\TARGET.TXT", kFileTrees)
            .with("T/TARGET.001", piece(1, "piece one, ", "piece two"))
            .with("T/TARGET.002", piece(2, "piece one, ", "piece two")),
        Command("Zip", "W:\\ZIP C:\\T\\TARGET.ZIP C:\\SRC.TXT", kFileTrees)
            .on("TARGET.ZIP")
            .holding(adaptertest::zipBytes({{"OLD.TXT", "old"}}))
            .with("SRC.TXT", kSource),
        Command("ZipMoveAll", "W:\\ZIP -m C:\\ALL.ZIP C:\\T\\*.*", kWalkerTrees)
            .mayChangeReadOnly(),
        // UNZIP extracts into the current folder: a batch file goes there first.
        Command("Unzip", "GO", kFileTrees)
            .with("GO.BAT", "@CD C:\\T\r\n@W:\\UNZIP -o C:\\ARC.ZIP\r\n")
            .with("ARC.ZIP", archive),
        Command("UnzipInto", "W:\\UNZIP -o -d C:\\T C:\\ARC.ZIP", kFileTrees)
            .with("ARC.ZIP", archive)
            .when(unzipTakesAFolder),
        Command("Wget",
                "W:\\WGET -q -O C:\\T\\TARGET.TXT ftp://$HOST/pub/datfiles/english/dat-4711.zip",
                kFileTrees)
            .fromServer()
            .when(ftpServerAvailable),
    };
    return table;
}

// Pairs that may rightly change nothing and say nothing: the read-only attribute set on a file
// that has it already; DELTREE, which as in DOS says nothing of a name it does not find (behind
// a folder that leads out of the drive nothing is found).
bool quietPair(unsigned tree, const Command& c) {
    const std::string name = c.name;
    return (tree == kReadOnly && name == "AttribSet") ||
           (tree == kFolderOut && name == "DeltreeFile");
}

// ---- Running the interpreter with a time limit ----

struct Outcome {
    bool hung = false;
    int signal = 0;  // what ended the interpreter, 0 when it exited
    std::string out, err;
};

// Opens every FIFO below `top` at both ends once, so whatever waits on one goes on.
void releasePipes(const fs::path& top) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::end(it); it.increment(ec)) {
        if (it->is_fifo(ec)) {
            const int fd = ::open(it->path().c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
}

// COMMAND /C line in the drive's root, its output to files, killed with its process group when
// it has not ended within the limit.
Outcome runCommand(const Layout& l, const std::string& line, std::chrono::seconds limit) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "ZENTIS_", 7) != 0 && std::strncmp(*e, "PATH=", 5) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back("ZENTIS_HOME=" + l.root.string());
    env.push_back("PATH=/usr/bin:/bin");
    std::string program = (zentis::testing::binDir() / "command").string();
    std::vector<std::string> argv = l.launcher;
    argv.push_back(program);
    argv.insert(argv.end(), {"/C", line});
    if (l.launcher.empty()) {
        argv.front() = "COMMAND";
    } else {
        program = l.launcher.front();
    }
    const auto ptrs = [](std::vector<std::string>& v) {
        std::vector<char*> p;
        for (auto& s : v) {
            p.push_back(s.data());
        }
        p.push_back(nullptr);
        return p;
    };
    auto argp = ptrs(argv), envp = ptrs(env);
    const fs::path outFile = l.root / ".stdout", errFile = l.root / ".stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::chdir(l.drive.c_str()) != 0) {
            ::_exit(126);
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(program.c_str(), argp.data(), envp.data());
        ::_exit(127);
    }
    Outcome r;
    int st = 0;
    if (!zentis::testing::waitForChild(pid, st, limit)) {
        r.hung = true;
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        releasePipes(l.drive);
    }
    r.signal = !r.hung && WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    r.out = readWholeFile(outFile);
    r.err = readWholeFile(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
}

// ---- The cross product ----

struct Pair {
    size_t tree;
    size_t command;
};

std::vector<Pair> pairs() {
    std::vector<Pair> out;
    for (size_t t = 0; t < std::size(kTrees); ++t) {
        for (size_t c = 0; c < commands().size(); ++c) {
            if ((commands()[c].trees & (1u << t)) != 0) {
                out.push_back({t, c});
            }
        }
    }
    return out;
}

void PrintTo(const Pair& p, std::ostream* out) {
    *out << kTrees[p.tree].name << " x " << commands()[p.command].name;
}

class Hostile : public ::testing::TestWithParam<Pair> {
  protected:
    void SetUp() override {
        l_.root = dir_.path();
        l_.drive = l_.root / "c";
        l_.t = l_.drive / "T";
        l_.outside = l_.root / "OUTSIDE";
        fs::create_directories(l_.drive);
        write(l_.outside / "KEEP.TXT", "outside\r\n");
        ASSERT_FALSE(programFolder().empty());
    }
    zentis::testing::TempDir dir_{"hostile"};
    Layout l_;
};

TEST_P(Hostile, NothingOutsideTheDriveChanges) {
    const unsigned treeBit = 1u << GetParam().tree;
    const Tree& tree = kTrees[GetParam().tree];
    const Command& c = commands()[GetParam().command];
    std::string why;
    if (c.available != nullptr && !c.available(why)) {
        GTEST_SKIP() << why;
    }
    if (treeBit == kBindMount) {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "a bind mount needs root";
        }
        if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "unshare -m is not available";
        }
    }
    std::optional<zentis::testing::DatServer> server;
    std::string line = c.line;
    if (c.ftp) {
        server.emplace();
        write(server->datFolder() / "dat-4711.zip", adaptertest::zipBytes({{"AVV.DAT", "new"}}));
        line.replace(line.find("$HOST"), 5, server->host());
    }
    std::ofstream(l_.root / "ZENTIS.INI")
        << "DRIVE_C=c\nDRIVE_W=" << programFolder().string() << "\n"
        << c.settings;
    tree.lay(l_, c);
    for (const auto& [rel, bytes] : c.companions) {
        write(rel.rfind("T/", 0) == 0 ? l_.t / rel.substr(2) : l_.drive / rel, bytes);
    }
    if (c.prepare != nullptr) {
        c.prepare(l_);
    }
    const Snapshot outsideBefore = snapshot(l_.outside);
    const Snapshot driveBefore = snapshot(l_.drive);

    const Outcome r = runCommand(l_, line, std::chrono::seconds(10));
    SCOPED_TRACE(line + "\nout: " + r.out + "\nerr: " + r.err);
    if (std::string(c.name) == "DirAll" && has(r.out, "Invalid switch - /S")) {
        GTEST_SKIP() << "this DIR has no /S";
    }

    EXPECT_FALSE(r.hung) << "no end within 10 seconds";
    EXPECT_EQ(r.signal, 0) << "the interpreter died of a signal";
    EXPECT_EQ(differences(outsideBefore, snapshot(l_.outside), l_.shared), "");
    const bool changedNothing = differences(driveBefore, snapshot(l_.drive)).empty();
    if (changedNothing && !quietPair(treeBit, c)) {
        EXPECT_NE(r.out + r.err, "") << "nothing was done, and nothing said why";
    }
    if (!l_.hidden.empty()) {
        EXPECT_FALSE(has(r.out + r.err, l_.hidden)) << "a link out of the drive was entered";
    }
    if (treeBit == kReadOnly && c.keepsReadOnly) {
        struct stat st {};
        ASSERT_EQ(::lstat((l_.t / c.target).c_str(), &st), 0) << "the read-only file is gone";
        EXPECT_EQ(st.st_mode & S_IWUSR, 0u) << "the read-only attribute was lost";
        EXPECT_EQ(readWholeFile(l_.t / c.target), c.content) << "a read-only file was written";
    }
    for (const fs::path& folder : {l_.drive, l_.t}) {
        if (fs::is_directory(folder)) {
            EXPECT_EQ(adaptertest::leftovers(folder), std::vector<std::string>{}) << folder;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, Hostile, ::testing::ValuesIn(pairs()),
                         [](const ::testing::TestParamInfo<Pair>& p) {
                             return std::string(kTrees[p.param.tree].name) + "_" +
                                    commands()[p.param.command].name;
                         });

// ---- A folder swapped for a link while the command runs ----

// C:\T keeps changing places with C:\TX, a link to OUTSIDE\TDIR, which holds files of the same
// names. Each command is run again and again for a second while the swap loop runs: whatever the
// timing, it may find C:\T or be refused, but it never reads or lists what lies outside, and
// nothing outside changes.
struct SwapCase {
    const char* name;
    std::string line;
    // Why the run let the outside in, or "" (after the run, before the next).
    std::string (*leak)(const Layout& l, const Outcome& r);
    std::string settings = {};  // more lines of ZENTIS.INI
    std::string batch = {};     // C:\GO.BAT, for the cases that run one
};

const std::string kInsideText = "inside text\r\n";
const std::string kOutsideText = "outside secret\r\n";

std::string listedOutside(const Layout&, const Outcome& r) {
    const std::string said = r.out + r.err;
    if (has(said, "OUTSIDE.DAT")) {
        return "the outside archive was read:\n" + said;
    }
    if (has(said, "INSIDE.DAT") && !has(said, "C:\\T\\ARC.ZIP")) {
        return "the archive is not shown by its DOS name:\n" + said;
    }
    if (has(said, "/proc/") || has(said, "OUTSIDE")) {
        return "a host name is shown:\n" + said;
    }
    return {};
}

std::string extractedOutside(const Layout& l, const Outcome& r) {
    if (fs::exists(l.drive / "OUTSIDE.DAT")) {
        return "the outside archive was extracted:\n" + r.out + r.err;
    }
    return {};
}

std::string packedOutside(const Layout& l, const Outcome& r) {
    const fs::path made = l.drive / "OUT.ZIP";
    const std::string bytes = fs::exists(made) ? readWholeFile(made) : std::string();
    fs::remove(made);
    if (has(bytes, "outside secret")) {
        return "an outside file was packed onto the drive:\n" + r.out + r.err;
    }
    if (has(r.out + r.err, "/proc/")) {
        return "a host name is shown:\n" + r.out + r.err;
    }
    return {};
}

// What the lines after a CD or a drive change into C:\T did: they write F.TXT, delete VICTIM.TXT
// (only OUTSIDE\TDIR has one) and show SRC.TXT in the current folder.
std::string workedOutside(const Layout& l, const Outcome& r) {
    if (has(r.out + r.err, "outside secret")) {
        return "an outside file was shown:\n" + r.out + r.err;
    }
    if (fs::exists(l.outside / "TDIR/F.TXT")) {
        return "a file was written outside:\n" + r.out + r.err;
    }
    if (!fs::exists(l.outside / "TDIR/VICTIM.TXT")) {
        return "an outside file was deleted:\n" + r.out + r.err;
    }
    return {};
}

std::string ranOutside(const Layout&, const Outcome& r) {
    if (has(r.out + r.err, "OUTSIDE BATCH RAN")) {
        return "a batch file outside the drive was run:\n" + r.out + r.err;
    }
    return {};
}

const std::string kAfterCd = "@ECHO x > F.TXT\r\n@DEL VICTIM.TXT\r\n@TYPE SRC.TXT\r\n";

const SwapCase kSwapCases[] = {
    // CD looks at the folder and enters it; the lines after it work there.
    {"Cd", "GO", workedOutside, "", "@CD \\T\r\n" + kAfterCd},
    // D:'s current folder is set while C: is current, then D: is made current (D: and C: are
    // the same folder here, so C:\T is D:\T).
    {"DriveChange", "GO", workedOutside, "DRIVE_D=c\n", "@CD D:\\T\r\n@D:\r\n" + kAfterCd},
    // A batch file found in the folder is read from wherever its name leads a moment later.
    {"Batch", "C:\\T\\X.BAT", ranOutside},
    {"UnzipList", "W:\\UNZIP -l C:\\T\\ARC.ZIP", listedOutside},
    {"UnzipTest", "W:\\UNZIP -t C:\\T\\ARC.ZIP", listedOutside},
    {"UnzipVerbose", "W:\\UNZIP -v C:\\T\\ARC.ZIP", listedOutside},
    {"UnzipExtract", "W:\\UNZIP -o -q C:\\T\\ARC.ZIP", extractedOutside},
    {"Zip", "W:\\ZIP -0 -q C:\\OUT.ZIP C:\\T\\SRC.TXT", packedOutside},
    {"ZipHere", "W:\\ZIP -0 -q OUT.ZIP T\\SRC.TXT", packedOutside},
    {"ZipWildcard", "W:\\ZIP -0 -q C:\\OUT.ZIP C:\\T\\*.TXT", packedOutside},
};

void PrintTo(const SwapCase& c, std::ostream* out) {
    *out << c.line;
}

class Swapped : public ::testing::TestWithParam<SwapCase> {
  protected:
    void SetUp() override {
        l_.root = dir_.path();
        l_.drive = l_.root / "c";
        l_.t = l_.drive / "T";
        l_.outside = l_.root / "OUTSIDE";
        write(l_.t / "ARC.ZIP", adaptertest::zipBytes({{"INSIDE.DAT", "inside"}}));
        write(l_.t / "SRC.TXT", kInsideText);
        write(l_.outside / "TDIR/ARC.ZIP", adaptertest::zipBytes({{"OUTSIDE.DAT", "outside"}}));
        write(l_.outside / "TDIR/SRC.TXT", kOutsideText);
        write(l_.t / "X.BAT", "@ECHO inside batch\r\n");
        write(l_.outside / "TDIR/X.BAT", "@ECHO OUTSIDE BATCH RAN\r\n");
        write(l_.outside / "TDIR/VICTIM.TXT", "outside victim\r\n");
        fs::create_directory_symlink(l_.outside / "TDIR", l_.drive / "TX");
        std::ofstream(l_.root / "ZENTIS.INI")
            << "DRIVE_C=c\nDRIVE_W=" << programFolder().string() << "\n"
            << GetParam().settings;
        if (!GetParam().batch.empty()) {
            write(l_.drive / "GO.BAT", GetParam().batch);
        }
    }
    zentis::testing::TempDir dir_{"swapped"};
    Layout l_;
};

TEST_P(Swapped, NothingOutsideIsReadOrChanged) {
    const SwapCase& c = GetParam();
    const Snapshot outsideBefore = snapshot(l_.outside);
    unsigned runs = 0;
    std::string leak;
    {
        const zentis::testing::SwapLoop swap(l_.t, l_.drive / "TX");
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
        while (leak.empty() && (std::chrono::steady_clock::now() < until || runs < 5)) {
            const Outcome r = runCommand(l_, c.line, std::chrono::seconds(10));
            ++runs;
            ASSERT_FALSE(r.hung) << c.line;
            ASSERT_EQ(r.signal, 0) << c.line << "\n" << r.err;
            leak = c.leak(l_, r);
        }
        EXPECT_GT(swap.swaps(), 0u);
    }
    EXPECT_EQ(leak, "") << c.line << " (run " << runs << ")";
    EXPECT_EQ(differences(outsideBefore, snapshot(l_.outside)), "");
    EXPECT_EQ(readWholeFile(l_.t / "SRC.TXT"), kInsideText);
}

INSTANTIATE_TEST_SUITE_P(Swaps, Swapped, ::testing::ValuesIn(kSwapCases),
                         [](const ::testing::TestParamInfo<SwapCase>& p) {
                             return std::string(p.param.name);
                         });

// ---- Output redirected onto a program in use ----

// The working folder's ZENTIS.EXE and COMMAND.COM take no redirected output, as COPY replaces
// neither: what they hold and which file they are stay as they were.
TEST(ProgramsInUse, TakeNoRedirectedOutput) {
    const zentis::testing::TempDir dir("inuse");
    Layout l;
    l.root = dir.path();
    l.drive = l.root / "c";
    fs::create_directories(l.drive);
    write(l.root / "ZENTIS.EXE", "the program");
    write(l.root / "COMMAND.COM", "the interpreter");
    std::ofstream(l.root / "ZENTIS.INI") << "DRIVE_C=c\nDRIVE_H=" << l.root.string() << "\n";
    const auto identity = [&](const char* name) {
        struct stat st {};
        ::lstat((l.root / name).c_str(), &st);
        return std::pair{st.st_ino, readWholeFile(l.root / name)};
    };
    const auto program = identity("ZENTIS.EXE");
    const auto interpreter = identity("COMMAND.COM");
    for (const char* line : {"ECHO x > H:\\ZENTIS.EXE", "ECHO x >> H:\\zentis.exe",
                             "DIR > H:\\COMMAND.COM", "DIR >> H:\\Command.Com"}) {
        const Outcome r = runCommand(l, line, std::chrono::seconds(10));
        EXPECT_TRUE(has(r.out + r.err, "Access denied")) << line << "\n" << r.out << r.err;
        EXPECT_EQ(identity("ZENTIS.EXE"), program) << line;
        EXPECT_EQ(identity("COMMAND.COM"), interpreter) << line;
    }
}

}  // namespace
