// Walking the folder tree of a scan (see tree.h).
#include "tools/scanpm/tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "dos/names.h"
#include "tools/scanpm/command_line.h"

namespace scanpm {

namespace fs = std::filesystem;

namespace {

// Deeper than any DOS path can reach; a guard against pathological trees.
constexpr int kMaxDepth = 128;

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string joinDos(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || (out.back() != '\\' && out.back() != ':')) {
        out += '\\';
    }
    return out + upper(name);
}

class Walker {
  public:
    Walker(const TreeOptions& options, const std::function<void(TreeEntry&&)>& emit,
           const std::atomic<bool>& stop)
        : o_(options), emit_(emit), stop_(stop) {}

    void start(const fs::path& host, const std::string& dos) {
        struct stat st {};
        if (::stat(host.c_str(), &st) != 0) {
            error(host, dos, std::strerror(errno));
            return;
        }
        std::error_code ec;
        const fs::path canon = fs::canonical(host, ec);
        if (ec || !isWithin(canon, o_.driveRoot) || isSystemFolder(canon)) {
            skip(host, dos, "outside the drive or a system folder");
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            visited_.insert({st.st_dev, st.st_ino});
            folder(host, canon, dos, 0);
        } else {
            entry(host, dos, st, std::string_view(host.filename().c_str()));
        }
    }

  private:
    void error(const fs::path& host, const std::string& dos, std::string reason) {
        emit_(TreeEntry{TreeEntry::Kind::Error, host, dos, std::move(reason)});
    }
    void skip(const fs::path& host, const std::string& dos, std::string reason) {
        emit_(TreeEntry{TreeEntry::Kind::Skipped, host, dos, std::move(reason)});
    }

    // A file or other non-folder entry, already followed through a link.
    void entry(const fs::path& host, const std::string& dos, const struct stat& st,
               std::string_view name) {
        if (!S_ISREG(st.st_mode)) {
            skip(host, dos, "not a regular file");
            return;
        }
        if (!o_.pattern.empty() && !dos::wildcardMatch(o_.pattern, name)) {
            return;
        }
        TreeEntry e{TreeEntry::Kind::File, host, dos, {}, st.st_dev, st.st_ino, st.st_size};
        if (!o_.all && !hasDefaultExtension(name)) {
            if (!o_.allOle) {
                return;
            }
            e.checkOle = true;
        }
        emit_(std::move(e));
    }

    void folder(const fs::path& host, const fs::path& canon, const std::string& dos, int depth) {
        DIR* d = ::opendir(host.c_str());
        if (d == nullptr) {
            error(host, dos, std::string("folder cannot be read (") + std::strerror(errno) + ")");
            return;
        }
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                names.emplace_back(e->d_name);
            }
        }
        ::closedir(d);
        std::vector<std::pair<std::string, std::string>> sorted;
        sorted.reserve(names.size());
        for (auto& n : names) {
            sorted.emplace_back(upper(n), std::move(n));
        }
        std::sort(sorted.begin(), sorted.end());
        for (const auto& [key, name] : sorted) {
            if (stop_.load(std::memory_order_relaxed)) {
                return;
            }
            const fs::path child = host / name;
            const std::string childDos = joinDos(dos, name);
            struct stat st {};
            if (::lstat(child.c_str(), &st) != 0) {
                error(child, childDos, std::strerror(errno));
                continue;
            }
            fs::path childCanon = canon / name;
            if (S_ISLNK(st.st_mode)) {
                std::error_code ec;
                childCanon = fs::canonical(child, ec);
                if (ec || ::stat(child.c_str(), &st) != 0) {
                    skip(child, childDos, "a link that leads nowhere");
                    continue;
                }
                if (!isWithin(childCanon, o_.driveRoot)) {
                    skip(child, childDos, "a link that leads outside the drive");
                    continue;
                }
            }
            if (isSystemFolder(childCanon) || o_.excluded.count({st.st_dev, st.st_ino}) != 0) {
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (!o_.sub) {
                    continue;
                }
                if (depth >= kMaxDepth) {
                    skip(child, childDos, "folders nested too deep");
                    continue;
                }
                if (!visited_.insert({st.st_dev, st.st_ino}).second) {
                    continue;  // met before, through a link
                }
                folder(child, childCanon, childDos, depth + 1);
            } else {
                entry(child, childDos, st, name);
            }
        }
    }

    const TreeOptions& o_;
    const std::function<void(TreeEntry&&)>& emit_;
    const std::atomic<bool>& stop_;
    std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace

bool isWithin(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o) {
        if (o->empty()) {
            continue;
        }
        if (i == inner.end() || *i != *o) {
            return false;
        }
        ++i;
    }
    return true;
}

bool isSystemFolder(const fs::path& p) {
    static const fs::path kSystem[] = {"/proc", "/sys", "/dev"};
    return std::any_of(std::begin(kSystem), std::end(kSystem),
                       [&](const fs::path& s) { return isWithin(p, s); });
}

void walkTree(const fs::path& host, const std::string& dos, const TreeOptions& options,
              const std::function<void(TreeEntry&&)>& emit, const std::atomic<bool>& stop) {
    Walker(options, emit, stop).start(host, dos);
}

}  // namespace scanpm
