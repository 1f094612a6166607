// Loading the DAT files into one engine (see signatures.h).
#include "tools/scanpm/signatures.h"

#include "tools/scanpm/link_leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <variant>

#include "dos/names.h"
#include "host/entries.h"
#include "host/fd.h"

namespace scanpm {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

bool isHex(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
}

bool isSize(std::string_view s) {
    return s == "*" || (!s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) != 0;
           }));
}

bool isHashLength(size_t n) {
    return n == 32 || n == 40 || n == 64;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        const size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) {
            return out;
        }
        start = at + 1;
    }
}

// The format of one signature line, judged by the shape of its fields.
std::optional<std::string> formatOfLine(std::string_view line) {
    for (const char* yara : {"rule ", "private rule ", "global rule ", "import "}) {
        if (line.rfind(yara, 0) == 0) {
            return ".yar";
        }
    }
    const auto semi = split(line, ';');
    if (semi.size() >= 4 && !semi[0].empty()) {
        return ".ldb";  // name;target description;logical expression;subsignatures...
    }
    const auto f = split(line, ':');
    if (f.size() >= 3) {
        if (isHex(f[0]) && isHashLength(f[0].size()) && isSize(f[1]) && !f[2].empty()) {
            return f[0].size() == 32 ? ".hdb" : ".hsb";  // hash:size:name
        }
        if (isSize(f[0]) && isHex(f[1]) && isHashLength(f[1].size()) && !f[2].empty()) {
            return f[1].size() == 32 ? ".mdb" : ".msb";  // section size:hash:name
        }
        if (f.size() >= 4 && !f[0].empty() && isSize(f[1]) && !f[2].empty() && !f[3].empty()) {
            return ".ndb";  // name:target:offset:hex signature
        }
    }
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos && eq > 0 && isHex(line.substr(eq + 1, 2))) {
        return ".db";  // name=hex signature
    }
    return std::nullopt;
}

// Messages of the engine library, kept while a DAT is loaded so a failure can say why, and
// swallowed otherwise: the library must not write over the scanner's screen.
std::mutex g_messageMutex;
std::string g_lastMessage;

void collectMessage(enum cl_msg severity, const char*, const char* msg, void*) {
    if (severity == CL_MSG_ERROR && msg != nullptr) {
        std::lock_guard<std::mutex> lock(g_messageMutex);
        g_lastMessage = msg;
        while (!g_lastMessage.empty() &&
               (g_lastMessage.back() == '\n' || g_lastMessage.back() == '\r')) {
            g_lastMessage.pop_back();
        }
    }
}

std::string takeMessage() {
    std::lock_guard<std::mutex> lock(g_messageMutex);
    std::string m;
    m.swap(g_lastMessage);
    return m;
}

using dos::upper;

// Decides a DAT's format from its head, fed in pieces: the signed containers by their first
// bytes, the text formats by the first line that is not a comment. Comments are those of the
// engine's own formats (`#` lines) and YARA's (`//` lines and `/* */` blocks). A NUL byte before
// the decision makes the file no text DAT.
class FormatSniffer {
  public:
    // Takes the next bytes; true once the format is decided (or known to be none).
    bool feed(std::string_view bytes) {
        if (decided_) {
            return true;
        }
        if (!headDone_) {
            const size_t take = std::min(bytes.size(), kHead - head_.size());
            head_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (head_.size() < kHead) {
                return false;  // too little yet to tell a container
            }
            headDone_ = true;
            if (judgeHead() || takeText(head_)) {
                return true;
            }
        }
        return takeText(bytes);
    }
    // The end of the file: the format, or nullopt.
    std::optional<std::string> finish() {
        if (!decided_ && !headDone_) {
            headDone_ = true;
            if (!judgeHead()) {
                takeText(head_);
            }
        }
        if (!decided_) {
            takeLine(line_);
        }
        return format_;
    }

  private:
    static constexpr size_t kHead = 514;         // a container's header and the byte after it
    static constexpr size_t kLineMax = 1 << 20;  // a longer first line is judged by its start

    bool decide(std::optional<std::string> f) {
        format_ = std::move(f);
        decided_ = true;
        return true;
    }
    bool judgeHead() {
        const std::string_view h = head_;
        if (h.rfind("ClamAV-VDB:", 0) == 0) {
            // A signed container: compressed (.cvd) or not (.cld) after its 512-byte header.
            const bool gzip = h.size() > 513 && static_cast<unsigned char>(h[512]) == 0x1f &&
                              static_cast<unsigned char>(h[513]) == 0x8b;
            return decide(gzip ? ".cvd" : ".cld");
        }
        if (h.rfind("ClamBC", 0) == 0) {
            return decide(".cbc");
        }
        return false;
    }
    bool takeText(std::string_view bytes) {
        while (!bytes.empty() && !decided_) {
            const size_t nl = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, nl);
            if (piece.find('\0') != std::string_view::npos) {
                return decide(std::nullopt);
            }
            if (line_.size() < kLineMax) {
                line_.append(piece.substr(0, kLineMax - line_.size()));
            }
            if (nl == std::string_view::npos) {
                break;
            }
            bytes.remove_prefix(nl + 1);
            std::string line;
            line.swap(line_);
            takeLine(line);
        }
        return decided_;
    }
    void takeLine(std::string_view line) {
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        while (true) {
            if (inComment_) {
                const size_t end = line.find("*/");
                if (end == std::string_view::npos) {
                    return;
                }
                line.remove_prefix(end + 2);
                inComment_ = false;
            }
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
                line.remove_prefix(1);
            }
            if (line.empty() || line[0] == '#' || line.rfind("//", 0) == 0) {
                return;
            }
            if (line.rfind("/*", 0) == 0) {
                inComment_ = true;
                line.remove_prefix(2);
                continue;
            }
            decide(formatOfLine(line));
            return;
        }
    }

    std::string head_;
    bool headDone_ = false;  // the head is judged and has gone through the text reader
    std::string line_;
    bool inComment_ = false;
    bool decided_ = false;
    std::optional<std::string> format_;
};

// The format of an open DAT, from as much of its head as tells it; nullopt when it is none, or
// when the file cannot be read (`readError` then holds errno).
std::optional<std::string> formatOf(int fd, int& readError, const std::atomic<bool>* stop) {
    FormatSniffer sniffer;
    std::vector<char> buf(64 << 10);
    off_t at = 0;
    readError = 0;
    while (stop == nullptr || !stop->load()) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            readError = errno;
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        at += n;
        if (sniffer.feed(std::string_view(buf.data(), static_cast<size_t>(n)))) {
            break;
        }
    }
    return sniffer.finish();
}

// `text` with every occurrence of `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return text;
    }
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Why no set can be loaded, before any DAT is opened: there is no engine, or no DAT at all.
std::optional<Lines> cannotLoad(bool noEngine, bool noDats) {
    if (noEngine) {
        return Lines{"The scan engine cannot start: out of memory."};
    }
    if (noDats) {
        return Lines{
            "No DAT files (*.DAT) were found in the scanner's folder: there are no "
            "virus signatures to scan with."};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> detectDatFormat(std::string_view content) {
    FormatSniffer sniffer;
    sniffer.feed(content);
    return sniffer.finish();
}

std::vector<std::string> findDatFiles(int folder) {
    std::vector<std::string> out;
    for (auto& name : dos::host::listNames(folder)) {
        if (name.size() > 4 && upper(name.substr(name.size() - 4)) == ".DAT") {
            out.push_back(std::move(name));
        }
    }
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        const std::string ua = upper(a), ub = upper(b);
        return ua != ub ? ua < ub : a < b;
    });
    return out;
}

std::variant<std::string, std::vector<std::string>> examineDat(const DatSource& dat,
                                                               std::uint64_t sizeLimit,
                                                               const std::atomic<bool>* stop,
                                                               dos::host::Fd& held) {
    // Named as DOS shows a file; the second line tells which of two spellings it is.
    const std::string name = upper(dat.name);
    // Where the DAT lies, for the lines after the first.
    const std::string where =
        dat.staged ? name + " is a DAT of the new set." : name + " is a DAT already in place.";
    dos::host::Fd fd(
        ::openat(dat.folder, dat.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Lines{name + " cannot be read: it is not a readable file.", where};
    }
    if (static_cast<std::uint64_t>(st.st_size) > sizeLimit) {
        return Lines{name + " is larger than the DAT size limit of " + sizeText(sizeLimit) + " (" +
                         std::to_string(st.st_size) + " bytes): it is not loaded.",
                     where};
    }
    int readError = 0;
    const auto format = formatOf(fd.get(), readError, stop);
    if (readError != 0) {
        return Lines{name + " cannot be read: " + std::strerror(readError) + ".", where};
    }
    if (stop != nullptr && stop->load()) {
        return std::string();  // the caller says so
    }
    if (!format) {
        return Lines{name +
                         " is not a DAT file this scanner can read (no known signature "
                         "format).",
                     where};
    }
    held = std::move(fd);
    return *format;
}

std::optional<std::string> initEngineLibrary() {
    static std::optional<std::string> result = [] {
        cl_set_clcb_msg(collectMessage);
        const cl_error_t r = cl_init(CL_INIT_DEFAULT);
        return r == CL_SUCCESS
                   ? std::optional<std::string>()
                   : std::optional<std::string>(std::string("The scan engine cannot start: ") +
                                                cl_strerror(r));
    }();
    return result;
}

Engine::Engine() : engine_(cl_engine_new()) {}

Engine::~Engine() {
    if (engine_ != nullptr) {
        cl_engine_free(engine_);
    }
}

unsigned Engine::signatures() const {
    unsigned n = 0;
    for (const auto& d : dats_) {
        n += d.signatures;
    }
    return n;
}

std::optional<std::string> Engine::loadFolder(const fs::path& folder) {
    const dos::host::Fd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto failure = load(datSet(held.get(), -1), ownFolder_);
    if (failure) {
        return failure->front();
    }
    return std::nullopt;
}

std::variant<std::vector<OpenedDat>, Lines> openDats(const std::vector<DatSource>& set,
                                                     std::uint64_t sizeLimit,
                                                     const std::atomic<bool>* stop) {
    const Lines interrupted = {"Interrupted by Ctrl-Break while the DAT files were loaded."};
    std::vector<OpenedDat> opened;
    for (const auto& dat : set) {
        if (stop != nullptr && stop->load()) {
            return interrupted;
        }
        dos::host::Fd fd;
        auto examined = examineDat(dat, sizeLimit, stop, fd);
        if (auto* lines = std::get_if<Lines>(&examined)) {
            return *lines;
        }
        if (stop != nullptr && stop->load()) {
            return interrupted;
        }
        opened.push_back({dat, std::move(fd), std::get<std::string>(examined)});
    }
    return opened;
}

std::optional<std::vector<std::string>> Engine::load(const std::vector<DatSource>& set,
                                                     const LinkFolder& links,
                                                     std::uint64_t sizeLimit,
                                                     const std::atomic<bool>* stop) {
    if (auto why = cannotLoad(engine_ == nullptr, set.empty())) {
        return why;
    }
    auto opened = openDats(set, sizeLimit, stop);
    if (auto* lines = std::get_if<Lines>(&opened)) {
        return *lines;
    }
    return load(std::get<std::vector<OpenedDat>>(opened), links, stop);
}

std::optional<std::vector<std::string>> Engine::load(const std::vector<OpenedDat>& set,
                                                     const LinkFolder& links,
                                                     const std::atomic<bool>* stop) {
    if (auto why = cannotLoad(engine_ == nullptr, set.empty())) {
        return why;
    }
    if (links.path().empty()) {
        return Lines{
            "The DAT files cannot be loaded: no private folder for the engine can be made (in "
            "TMPDIR, /tmp, XDG_RUNTIME_DIR or HOME)."};
    }
    if (cl_engine_set_str(engine_, CL_ENGINE_TMPDIR, links.path().c_str()) != CL_SUCCESS) {
        return Lines{"The scan engine cannot start: out of memory."};
    }
    int n = 0;
    for (const auto& dat : set) {
        if (stop != nullptr && stop->load()) {
            return Lines{"Interrupted by Ctrl-Break while the DAT files were loaded."};
        }
        const std::string name = upper(dat.source.name);
        const std::string where = dat.source.staged ? name + " is a DAT of the new set."
                                                    : name + " is a DAT already in place.";
        const std::string& format = dat.format;
        // The engine opens the DAT by a name with its format's extension: a link to this very
        // handle, so what it reads is the file examined when the set was taken even if the name
        // is changed or the folder swapped meanwhile, and nothing is copied.
        const std::string linkName = "dat" + std::to_string(n++) + format;
        const fs::path link = links.path() / linkName;
        const std::string self = "/proc/self/fd/" + std::to_string(dat.fd.get());
        if (::symlink(self.c_str(), link.c_str()) != 0) {
            return Lines{name + " cannot be loaded: " + std::strerror(errno) + ".", where};
        }
        unsigned signatures = 0;
        takeMessage();
        cl_error_t r = CL_EMEM;
        try {
            r = cl_load(link.c_str(), engine_, &signatures, CL_DB_STDOPT);
        } catch (...) {
            r = CL_EMEM;
        }
        ::unlink(link.c_str());
        if (r != CL_SUCCESS) {
            // The engine speaks of the link; the user knows the DAT.
            std::string why =
                replaced(replaced(takeMessage(), link.string(), name), linkName, name);
            Lines lines = {name + " cannot be loaded (" + format.substr(1) +
                           " format): " + cl_strerror(r) + "."};
            if (!why.empty()) {
                lines.push_back(why);
            }
            lines.push_back(where);
            return lines;
        }
        if (signatures == 0) {
            return Lines{name + " holds no signatures.", where};
        }
        dats_.push_back({dat.source.name, format.substr(1), signatures});
    }
    if (stop != nullptr && stop->load()) {
        return Lines{"Interrupted by Ctrl-Break while the DAT files were loaded."};
    }
    const cl_error_t r = cl_engine_compile(engine_);
    if (r != CL_SUCCESS) {
        return Lines{std::string("The signatures of the DAT files cannot be compiled: ") +
                     cl_strerror(r)};
    }
    return std::nullopt;
}

std::vector<DatSource> datSet(int own, int staged) {
    std::vector<DatSource> set;
    std::set<std::string> replacedNames;
    if (staged >= 0) {
        for (auto& name : findDatFiles(staged)) {
            replacedNames.insert(upper(name));
            set.push_back({staged, std::move(name), true});
        }
    }
    if (own >= 0) {
        for (auto& name : findDatFiles(own)) {
            if (replacedNames.count(upper(name)) == 0) {
                set.push_back({own, std::move(name), false});
            }
        }
    }
    std::sort(set.begin(), set.end(), [](const DatSource& a, const DatSource& b) {
        const std::string ua = upper(a.name), ub = upper(b.name);
        return ua != ub ? ua < ub : a.name < b.name;
    });
    return set;
}

const fs::path& LinkFolder::path() const {
    if (!tried_) {
        tried_ = true;
        // The temporary folder first; where it is full or read-only, the user's runtime folder or
        // home. The folders killed scanners left in any of them go first.
        std::vector<std::string> parents;
        for (const char* name : {"TMPDIR", "", "XDG_RUNTIME_DIR", "HOME"}) {
            const char* value = *name == '\0' ? "/tmp" : std::getenv(name);
            if (value != nullptr && *value == '/' &&
                std::find(parents.begin(), parents.end(), value) == parents.end()) {
                parents.emplace_back(value);
            }
        }
        for (const auto& parent : parents) {
            removeAbandonedLinkFolders(parent);
        }
        for (const auto& parent : parents) {
            std::string tmpl =
                (fs::path(parent) / (std::string(kLinkFolderPrefix) + "XXXXXX")).string();
            if (::mkdtemp(tmpl.data()) != nullptr) {
                path_ = tmpl;
                held_ = dos::host::Fd(::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                holdLinkFolder(held_.get());
                break;
            }
        }
    }
    return path_;
}

void LinkFolder::remove() {
    std::error_code ec;
    if (!path_.empty() && !removed_) {
        fs::remove_all(path_, ec);
        removed_ = true;
    }
    held_ = dos::host::Fd();
}

std::string sizeText(std::uint64_t bytes) {
    if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0) {
        return std::to_string(bytes >> 30) + " GB";
    }
    if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0) {
        return std::to_string(bytes >> 20) + " MB";
    }
    return std::to_string(bytes) + " bytes";
}

}  // namespace scanpm
