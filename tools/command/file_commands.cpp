// ERASE/DEL, COPY, RENAME/REN, DELTREE and ATTRIB: the file commands, with DOS's wording for each
// outcome. DOS has no execute permission, so copies keep the execute bits of their source.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "dos/names.h"
#include "tools/command/internal_commands.h"

namespace command {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> nonSwitches(const Command& cmd) {
    std::vector<std::string> out;
    for (const auto& a : cmd.args) {
        if (a.empty() || a[0] != '/') {
            out.push_back(a);
        }
    }
    return out;
}

bool hasSwitch(const Command& cmd, char letter) {
    for (const auto& a : cmd.args) {
        if (a.size() == 2 && a[0] == '/' &&
            std::toupper(static_cast<unsigned char>(a[1])) == letter) {
            return true;
        }
    }
    return false;
}

// The part of a DOS name before its last component ("A:\X\" of "A:\X\*.*", "A:" of "A:*.*").
std::string folderPrefix(std::string_view name) {
    size_t sep = name.find_last_of("\\/");
    if (sep != std::string_view::npos) {
        return std::string(name.substr(0, sep + 1));
    }
    if (name.size() >= 2 && name[1] == ':') {
        return std::string(name.substr(0, 2));
    }
    return {};
}

bool readOnly(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

std::string copiedCount(size_t n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%9zu file(s) copied", n);
    return buf;
}

bool isFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

bool copyFileBytes(const fs::path& from, const fs::path& to, std::string& error) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = "File not found";
        return false;
    }
    struct stat st {};
    ::fstat(in, &st);
    mode_t mode = (st.st_mode & 0777) | S_IWUSR;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (out < 0) {
        error = errno == EACCES ? "Access denied" : "File creation error";
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) {
            break;
        }
    }
    ::fchmod(out, mode);
    if (::close(out) != 0) {
        ok = false;
    }
    ::close(in);
    if (!ok) {
        error = "Insufficient disk space";
    }
    return ok;
}

int cmdDel(Interpreter& in, const Command& cmd) {
    auto names = nonSwitches(cmd);
    if (names.empty()) {
        printLine("Required parameter missing");
        return 1;
    }
    const std::string& name = names[0];
    if (reportBadDrive(name)) {
        return 1;
    }
    std::string full = in.fullName(name);
    dos::Resolved r = dos::resolve(full);
    // Naming a folder means every file in it, as DOS has it.
    dos::Expansion e =
        (r.status == dos::Lookup::Found && isFolder(r.path) && !dos::hasWildcards(name))
            ? dos::expand(full + "\\*.*")
            : dos::expand(full);
    if (e.files.empty()) {
        printLine("File not found");
        return 1;
    }
    int result = 0;
    for (const auto& f : e.files) {
        if (readOnly(f) || ::unlink(f.c_str()) != 0) {
            printLine("Access denied");
            result = 1;
        }
    }
    return result;
}

int cmdCopy(Interpreter& in, const Command& cmd) {
    auto names = nonSwitches(cmd);
    if (names.empty()) {
        printLine("Required parameter missing");
        return 1;
    }
    const std::string& source = names[0];
    if (reportBadDrive(source)) {
        return 1;
    }
    dos::Expansion e = dos::expand(in.fullName(source));
    if (e.files.empty()) {
        printLine("File not found - " + source);
        printLine(copiedCount(0));
        return 1;
    }
    std::optional<fs::path> folder, file;
    std::error_code ec;
    if (names.size() < 2) {
        folder = fs::current_path(ec);
    } else {
        const std::string& dest = names[1];
        if (reportBadDrive(dest)) {
            return 1;
        }
        dos::Resolved r = dos::resolve(in.fullName(dest));
        bool namesFolder =
            dest.back() == '\\' || dest.back() == '/' || (dest.size() == 2 && dest[1] == ':');
        if (r.status == dos::Lookup::Found && isFolder(r.path)) {
            folder = r.path;
        } else if (!namesFolder &&
                   (r.status == dos::Lookup::Found || r.status == dos::Lookup::NotFound)) {
            file = r.path;
        } else {
            printLine(namesFolder ? "Invalid directory" : "Path not found");
            printLine(copiedCount(0));
            return 1;
        }
    }
    bool listNames = dos::hasWildcards(source);
    std::string prefix = folderPrefix(source);
    size_t copied = 0;
    int result = 0;
    for (const auto& from : e.files) {
        fs::path to = folder ? dos::entryIn(*folder, from.filename().string()) : *file;
        if (fs::exists(to, ec) && fs::equivalent(from, to, ec)) {
            printLine("File cannot be copied onto itself");
            result = 1;
            continue;
        }
        if (listNames) {
            printLine(prefix + upper(from.filename().string()));
        }
        std::string error;
        if (!copyFileBytes(from, to, error)) {
            printLine(error);
            result = 1;
            continue;
        }
        ++copied;
    }
    printLine(copiedCount(copied));
    return result;
}

int cmdRename(Interpreter& in, const Command& cmd) {
    auto names = nonSwitches(cmd);
    if (names.size() < 2) {
        printLine("Required parameter missing");
        return 1;
    }
    const std::string &oldName = names[0], &newName = names[1];
    if (reportBadDrive(oldName)) {
        return 1;
    }
    if (newName.find_first_of("\\/:") != std::string::npos) {
        printLine("Invalid parameter");
        return 1;
    }
    dos::Resolved r = dos::resolve(in.fullName(oldName));
    std::error_code ec;
    if (r.status != dos::Lookup::Found) {
        printLine("Duplicate file name or file not found");
        return 1;
    }
    fs::path folder = r.path.parent_path();
    fs::path existing = dos::entryIn(folder, newName);
    // A new name differing only in case names the same file: that is a rename of the spelling.
    if (fs::exists(existing, ec) && !fs::equivalent(existing, r.path, ec)) {
        printLine("Duplicate file name or file not found");
        return 1;
    }
    if (std::rename(r.path.c_str(), (folder / newName).c_str()) != 0) {
        printLine("Access denied");
        return 1;
    }
    return 0;
}

// Reads the answer to a [yn] question: the first non-blank character of standard input.
static bool askYes(const std::string& question) {
    print(question + " ");
    char c = 0;
    ssize_t n;
    while ((n = ::read(0, &c, 1)) == 1 && (c == ' ' || c == '\r' || c == '\n' || c == '\t')) {
    }
    if (n != 1) {
        printLine();
        return false;
    }
    printLine(std::string(1, c));
    return c == 'y' || c == 'Y';
}

int cmdDeltree(Interpreter& in, const Command& cmd) {
    auto names = nonSwitches(cmd);
    if (names.empty()) {
        printLine("Required parameter missing");
        return 1;
    }
    bool yes = hasSwitch(cmd, 'Y');
    int result = 0;
    for (const auto& name : names) {
        if (reportBadDrive(name)) {
            result = 1;
            continue;
        }
        dos::DosPathParts parts = dos::splitDosPath(name);
        std::string last = parts.components.empty() ? std::string() : parts.components.back();
        std::vector<std::pair<fs::path, std::string>> items;  // host path, name shown
        std::error_code ec;
        if (last.empty() || dos::hasWildcards(last)) {
            // A drive or root alone means everything in it; the root itself stays.
            std::string prefix = last.empty() ? name : folderPrefix(name);
            std::string pattern = last.empty() ? "*.*" : last;
            dos::Resolved folder = dos::resolve(in.fullName(prefix.empty() ? "." : prefix));
            if (folder.status == dos::Lookup::Found && isFolder(folder.path)) {
                for (const auto& entry : fs::directory_iterator(folder.path, ec)) {
                    std::string leaf = entry.path().filename().string();
                    if (dos::wildcardMatch(pattern, leaf)) {
                        items.emplace_back(entry.path(), prefix + upper(leaf));
                    }
                }
            }
            std::sort(items.begin(), items.end());
        } else if (dos::Resolved r = dos::resolve(in.fullName(name));
                   r.status == dos::Lookup::Found) {
            items.emplace_back(r.path, name);
        }
        for (const auto& [path, shown] : items) {
            bool dir = fs::is_directory(fs::symlink_status(path, ec));
            if (!yes &&
                !askYes(dir ? "Delete directory \"" + shown + "\" and all its subdirectories? [yn]"
                            : "Delete file \"" + shown + "\"? [yn]")) {
                continue;
            }
            printLine("Deleting " + shown + "...");
            fs::remove_all(path, ec);
            if (ec) {
                printLine("Access denied");
                result = 1;
            }
        }
    }
    return result;
}

int cmdAttrib(Interpreter& in, const Command& cmd) {
    int makeReadOnly = 0;  // +1 for +R, -1 for -R
    std::vector<std::string> names;
    for (const auto& a : cmd.args) {
        if (a.size() == 2 && (a[0] == '+' || a[0] == '-')) {
            char what = static_cast<char>(std::toupper(static_cast<unsigned char>(a[1])));
            if (what == 'R') {
                makeReadOnly = a[0] == '+' ? 1 : -1;
            } else if (what != 'H' && what != 'S' && what != 'A') {
                printLine("Invalid switch - " + a);
                return 1;
            }
        } else if (a.empty() || a[0] != '/') {
            names.push_back(a);
        }
    }
    if (names.empty()) {
        names.push_back("*.*");
    }
    int result = 0;
    for (const auto& name : names) {
        if (reportBadDrive(name)) {
            result = 1;
            continue;
        }
        dos::Expansion e = dos::expand(in.fullName(name));
        if (e.files.empty()) {
            printLine("File not found - " + name);
            result = 1;
            continue;
        }
        for (const auto& f : e.files) {
            struct stat st {};
            if (::stat(f.c_str(), &st) != 0) {
                continue;
            }
            if (makeReadOnly != 0) {
                mode_t mode =
                    makeReadOnly > 0 ? (st.st_mode & ~mode_t{0222}) : (st.st_mode | S_IWUSR);
                if (::chmod(f.c_str(), mode & 07777) != 0) {
                    printLine("Access denied - " + f.filename().string());
                    result = 1;
                }
                continue;
            }
            std::string line(11, ' ');
            if ((st.st_mode & S_IWUSR) == 0) {
                line[5] = 'R';
            }
            auto dosName = dos::toDosPath(f);
            printLine(line + (dosName ? *dosName : upper(f.filename().string())));
        }
    }
    return result;
}

}  // namespace command
