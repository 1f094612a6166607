// Loading the DAT files into one engine (see signatures.h).
#include "tools/scanpm/signatures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "dos/host_file.h"
#include "dos/names.h"

namespace scanpm {

namespace fs = std::filesystem;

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

// Reads a whole regular file of the held folder `folder` (the name found in that very folder,
// not in one swapped in since); nullopt when it cannot be read.
std::optional<std::string> readRegularFile(int folder, const std::string& name) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    std::string out;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        if (n == 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok ? std::optional<std::string>(std::move(out)) : std::nullopt;
}

// A private folder for the DAT copies, removed with everything in it.
class TempFolder {
  public:
    TempFolder() {
        std::error_code ec;
        std::string tmpl = (fs::temp_directory_path(ec) / "scanpm-dat-XXXXXX").string();
        if (ec) {
            tmpl = "/tmp/scanpm-dat-XXXXXX";
        }
        if (::mkdtemp(tmpl.data()) != nullptr) {
            path_ = tmpl;
        }
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) {
            fs::remove_all(path_, ec);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

bool writeFile(const fs::path& p, std::string_view bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

}  // namespace

std::optional<std::string> detectDatFormat(std::string_view content) {
    if (content.rfind("ClamAV-VDB:", 0) == 0) {
        // A signed container: compressed (.cvd) or not (.cld) after its 512-byte header.
        const bool gzip = content.size() > 513 &&
                          static_cast<unsigned char>(content[512]) == 0x1f &&
                          static_cast<unsigned char>(content[513]) == 0x8b;
        return gzip ? ".cvd" : ".cld";
    }
    if (content.rfind("ClamBC", 0) == 0) {
        return ".cbc";
    }
    if (content.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string_view::npos) {
            end = content.size();
        }
        std::string_view line = content.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        return formatOfLine(line);
    }
    return std::nullopt;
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
    if (engine_ == nullptr) {
        return "The scan engine cannot start: out of memory.";
    }
    const dos::host::Fd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto files = held ? findDatFiles(held.get()) : std::vector<std::string>();
    if (files.empty()) {
        return "No DAT files (*.DAT) were found in the scanner's folder " + folder.string() +
               ": there are no virus signatures to scan with.";
    }
    TempFolder temp;
    if (temp.path().empty()) {
        return "The DAT files cannot be loaded: no temporary folder can be made.";
    }
    int n = 0;
    for (const auto& name : files) {
        const auto content = readRegularFile(held.get(), name);
        if (!content) {
            return name + " cannot be read: it is not a readable file.";
        }
        const auto format = detectDatFormat(*content);
        if (!format) {
            return name + " is not a DAT file this scanner can read (no known signature format).";
        }
        const fs::path copy = temp.path() / ("dat" + std::to_string(n++) + *format);
        if (!writeFile(copy, *content)) {
            return name + " cannot be loaded: its temporary copy cannot be written.";
        }
        unsigned signatures = 0;
        takeMessage();
        const cl_error_t r = cl_load(copy.c_str(), engine_, &signatures, CL_DB_STDOPT);
        std::error_code ec;
        fs::remove(copy, ec);
        if (r != CL_SUCCESS) {
            std::string why = takeMessage();
            return name + " cannot be loaded (" + format->substr(1) +
                   " format): " + cl_strerror(r) + (why.empty() ? "" : " - " + why);
        }
        if (signatures == 0) {
            return name + " holds no signatures.";
        }
        dats_.push_back({name, format->substr(1), signatures});
    }
    const cl_error_t r = cl_engine_compile(engine_);
    if (r != CL_SUCCESS) {
        return std::string("The signatures of the DAT files cannot be compiled: ") + cl_strerror(r);
    }
    return std::nullopt;
}

}  // namespace scanpm
