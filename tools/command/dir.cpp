// DIR: a folder's entries in DOS's listing form, wide with /W and bare with /B.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tools/command/command_table.h"
#include "tools/command/drives.h"
#include "tools/command/file_access.h"
#include "tools/command/keyboard.h"
#include "tools/command/messages.h"
#include "tools/command/output.h"

namespace command {

namespace host = dos::host;

namespace {

struct Entry {
    std::string name;  // as it is on disk
    bool folder = false;
    uintmax_t size = 0;
    time_t modified = 0;
};

// 1234567 as "1,234,567".
std::string grouped(uintmax_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

std::string padded(std::string s, size_t width) {
    if (s.size() < width) {
        s.append(width - s.size(), ' ');
    }
    return s;
}

std::string rightAligned(const std::string& s, size_t width) {
    return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

// Splits a name that DOS could hold as it is (up to eight characters, a dot, up to three) into
// its name and extension; false for a longer or otherwise impossible short name.
bool shortName(const std::string& name, std::string& base, std::string& ext) {
    if (name == "." || name == "..") {
        base = name;
        ext.clear();
        return true;
    }
    size_t dot = name.find('.');
    base = name.substr(0, dot);
    ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) {
        return false;
    }
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u >= 0x7f ||
            std::string_view("\"*+,/:;<=>?[\\]|").find(c) != std::string_view::npos) {
            return false;
        }
    }
    base = upper(base);
    ext = upper(ext);
    return true;
}

// The name as the wide listing shows it: the short name as DOS writes it, long names as they are.
std::string wideName(const Entry& e) {
    std::string base, ext;
    std::string shown = e.name;
    if (shortName(e.name, base, ext)) {
        shown = ext.empty() ? base : base + "." + ext;
    }
    return e.folder ? "[" + shown + "]" : shown;
}

// "NAME     EXT         1,234  12-23-26  5:04a"
std::string entryLine(const Entry& e) {
    std::string base, ext;
    std::string line =
        shortName(e.name, base, ext) ? padded(base, 8) + " " + padded(ext, 3) : padded(e.name, 12);
    line += e.folder ? std::string("   <DIR>      ") : rightAligned(grouped(e.size), 14);
    struct tm t {};
    ::localtime_r(&e.modified, &t);
    int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "  %02d-%02d-%02d %2d:%02d%c", t.tm_mon + 1, t.tm_mday,
                  t.tm_year % 100, hour, t.tm_min, t.tm_hour < 12 ? 'a' : 'p');
    return line + stamp;
}

// The entry `name` of an open folder, as DIR shows it (through a link, which the listing follows).
bool entryOf(int folder, const std::string& name, Entry& out) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, 0) != 0 ||
        !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
        return false;  // a dangling link or a device: nothing DOS could show
    }
    out.name = name;
    out.folder = S_ISDIR(st.st_mode);
    out.size = out.folder ? 0 : static_cast<uintmax_t>(st.st_size);
    out.modified = st.st_mtime;
    return true;
}

// The entries of the open folder that match `pattern`, "." and ".." first (a drive's root has
// neither), then by name without regard to case.
std::vector<Entry> listFolder(int folder, bool isRoot, const std::string& pattern) {
    std::vector<Entry> dots, entries;
    Entry e;
    if (!isRoot) {
        for (const char* dot : {".", ".."}) {
            if (dos::wildcardMatch(pattern, dot) && entryOf(folder, dot, e)) {
                dots.push_back(e);
            }
        }
    }
    // A work file ("." and "~" first) is passed over by a wildcard, but shown when asked for by
    // its exact name: a file a scan stopped by force left under such a name can be found.
    const bool exact = !dos::hasWildcards(pattern);
    for (const auto& name : host::listNames(folder)) {
        const bool hidden = host::isReplacementName(name) && !(exact && sameName(pattern, name));
        if (!hidden && dos::wildcardMatch(pattern, name) && entryOf(folder, name, e)) {
            entries.push_back(e);
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        std::string ua = upper(a.name), ub = upper(b.name);
        return ua != ub ? ua < ub : a.name < b.name;
    });
    dots.insert(dots.end(), entries.begin(), entries.end());
    return dots;
}

uintmax_t freeBytes(int folder) {
    struct statvfs vfs {};
    if (::fstatvfs(folder, &vfs) != 0) {
        return 0;
    }
    return static_cast<uintmax_t>(vfs.f_bavail) * static_cast<uintmax_t>(vfs.f_frsize);
}

// The folder DIR lists and the pattern its entries must match. A folder is listed whole;
// otherwise the last component is the pattern, and a pattern without an extension takes any
// (DIR README lists README.TXT), as DOS has it.
struct Listed {
    dos::Resolved where;
    std::string pattern = "*";
};

Listed listedBy(const std::string& target, const dos::Resolved& whole) {
    Listed listed;
    const std::string last = dos::lastPart(target), folderPart = dos::folderPart(target);
    if (!dos::hasWildcards(last) && whole.isFolder()) {
        listed.where = whole;
    } else if (!last.empty()) {
        listed.pattern = last.find('.') == std::string::npos ? last + ".*" : last;
        listed.where = dos::resolve(folderPart.empty() ? "." : folderPart);
    }
    return listed;
}

// DIR /B: the names alone, without "." and "..".
int listBare(const std::vector<Entry>& entries) {
    size_t shown = 0;
    for (const auto& e : entries) {
        if (e.name != "." && e.name != "..") {
            printLine(e.name);
            ++shown;
        }
    }
    if (shown == 0) {
        printLine(msg::kFileNotFound);
        return 1;
    }
    return 0;
}

// The entries one to a line, or with /W in columns of sixteen, five to a line (a long name takes
// as many columns as it needs).
void listEntries(const std::vector<Entry>& entries, bool wide) {
    std::string row;
    for (const auto& e : entries) {
        if (!wide) {
            printLine(entryLine(e));
            continue;
        }
        std::string cell = wideName(e);
        cell = padded(cell, (cell.size() / 16 + 1) * 16);
        if (!row.empty() && row.size() + cell.size() > 80) {
            printLine(row.substr(0, row.find_last_not_of(' ') + 1));
            row.clear();
        }
        row += cell;
    }
    if (!row.empty()) {
        printLine(row.substr(0, row.find_last_not_of(' ') + 1));
    }
}

// The two lines under a listing: files and their bytes, folders and the bytes free.
void listSummary(const std::vector<Entry>& entries, int folder) {
    size_t files = 0, folders = 0;
    uintmax_t bytes = 0;
    for (const auto& e : entries) {
        (e.folder ? folders : files) += 1;
        bytes += e.size;
    }
    printLine(rightAligned(std::to_string(files), 10) + " file(s) " +
              rightAligned(grouped(bytes), 14) + " bytes");
    printLine(rightAligned(std::to_string(folders), 10) + " dir(s) " +
              rightAligned(grouped(freeBytes(folder)), 15) + " bytes free");
}

int cmdDir(Interpreter& in, const Command& cmd) {
    const std::string target = cmd.params.empty() ? std::string() : cmd.params[0];
    dos::Resolved whole = dos::resolve(target.empty() ? std::string(".") : target);
    if (reportBadName(target, whole)) {
        return 1;
    }
    dos::DosPathParts parts = dos::splitDosPath(target);
    char drive = parts.drive != 0 ? parts.drive : in.drive();

    const Listed listed = listedBy(target, whole);
    // The folder is read through one handle opened beneath the drive.
    host::Fd held = listed.where.isFolder()
                        ? host::openResolved(listed.where, O_RDONLY | O_DIRECTORY)
                        : host::Fd();
    if (!held) {
        printLine(msg::kFileNotFound);
        return 1;
    }
    std::vector<Entry> entries = listFolder(held.get(), listed.where.isRoot(), listed.pattern);
    if (cmd.has('B')) {
        return listBare(entries);
    }
    printLine();
    printLine(std::string(" Volume in drive ") + drive + " has no label");
    printLine(" Directory of " + dosFolderName(drive, listed.where.folder));
    printLine();
    if (entries.empty()) {
        printLine(msg::kFileNotFound);
        return 1;
    }
    listEntries(entries, cmd.has('W'));
    listSummary(entries, held.get());
    return 0;
}

}  // namespace

// The commands of this family, in the interpreter's table.
std::span<const InternalCommand> dirCommands() {
    static constexpr InternalCommand kCommands[] = {
        {.name = "DIR", .run = cmdDir, .switches = Switches::Checked, .known = "WB"},
    };
    return kCommands;
}

}  // namespace command
