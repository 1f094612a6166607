// The engines a scan hands its files to (see file_scanner.h).
#include "tools/scanpm/file_scanner.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace scanpm {

namespace {

// Files up to this size are read into memory and scanned there; larger ones are mapped.
constexpr off_t kMemoryScanLimit = 16 << 20;

// The read buffer of the calling scan thread; it only grows, so it is allocated rarely.
std::vector<char>& threadBuffer() {
    // Each thread gets its own buffer, so scans running side by side never share bytes, and the
    // returned reference stays good for as long as the thread lives.
    thread_local std::vector<char> buffer;
    return buffer;
}

// The engine stops unpacking further layers of a file once a stop is requested.
cl_error_t stopCheck(int, const char*, void* context) {
    // The context is the address of the stop flag handed to LocalScanner::scan, passed along with
    // each engine call, so the flag must outlive that call.
    return static_cast<const std::atomic<bool>*>(context)->load() ? CL_BREAK : CL_CLEAN;
}

}  // namespace

Verdict matchVerdict(std::string name) {
    static constexpr std::string_view kMark = ".UNOFFICIAL";
    // The comparison is strict, so a name that is nothing but the mark is kept whole and the
    // detail never becomes empty. "Eicar.UNOFFICIAL" becomes "Eicar".
    if (name.size() > kMark.size() && name.ends_with(kMark)) {
        name.resize(name.size() - kMark.size());
    }
    // Only the start of the name counts: "Heuristics.Broken.Executable" is Corrupted,
    // "Heuristics.Encrypted.Zip" stays Infected. This is worked out before the return, which moves
    // the name away.
    const bool broken = name.rfind("Heuristics.Broken", 0) == 0;
    return Verdict{broken ? Verdict::Kind::Corrupted : Verdict::Kind::Infected, std::move(name)};
}

LocalScanner::LocalScanner(const Engine& engine, const Options& o) : engine_(engine) {
    options_.general = 0;
    // Every parser starts switched on, and the archive bit alone is cleared again when unpacking
    // is not wanted.
    options_.parse = ~0u;
    options_.heuristic = 0;
    options_.mail = 0;
    options_.dev = 0;
    if (!o.unzip) {
        options_.parse &= ~static_cast<unsigned>(CL_SCAN_PARSE_ARCHIVE);
    }
    if (o.analyze) {
        options_.general |= CL_SCAN_GENERAL_HEURISTICS;
        options_.heuristic |= CL_SCAN_HEURISTIC_MACROS | CL_SCAN_HEURISTIC_BROKEN |
                              CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE |
                              CL_SCAN_HEURISTIC_ENCRYPTED_DOC | CL_SCAN_HEURISTIC_PHISHING_CLOAK;
    }
    // Independent of the analyze block above: the bits are added with |=, so either switch works
    // alone and both together give the union.
    if (o.rptCor) {
        options_.general |= CL_SCAN_GENERAL_HEURISTICS;
        options_.heuristic |= CL_SCAN_HEURISTIC_BROKEN | CL_SCAN_HEURISTIC_BROKEN_MEDIA;
    }
    // The callback is set once on the engine, while a stop flag belongs to one scan; that is why
    // the flag travels as each call's context and is not stored here.
    cl_engine_set_clcb_pre_cache(engine.get(), stopCheck);
    int err = 0;
    maxFileSize_ = cl_engine_get_num(engine.get(), CL_ENGINE_MAX_FILESIZE, &err);
    // A failed query leaves 0, which maxFileSize() defines as no limit.
    if (err != CL_SUCCESS) {
        maxFileSize_ = 0;
    }
}

Verdict LocalScanner::scan(int fd, const struct stat& st, const std::string& dos,
                           const std::atomic<bool>& stop) {
    const char* virname = nullptr;
    unsigned long scanned = 0;
    // The engine call takes a pointer to non-const options, so each scan passes its own copy and
    // the shared member stays as the constructor built it.
    cl_scan_options options = options_;
    // The const is cast away only because the engine wants a void pointer; stopCheck puts it back
    // and does no more than load the flag.
    void* context = const_cast<std::atomic<bool>*>(&stop);
    cl_error_t c = CL_CLEAN;
    // The size comes from the caller's stat. A file of exactly 16777216 bytes is still read into
    // memory; one byte more goes to the engine by its handle.
    if (st.st_size <= kMemoryScanLimit) {
        // Read into the thread's own buffer and scanned from memory: mapping and unmapping each
        // file would stall every thread of the process at each unmap.
        auto& buffer = threadBuffer();
        const size_t size = static_cast<size_t>(st.st_size);
        if (buffer.size() < size) {
            buffer.resize(size);
        }
        size_t got = 0;
        while (got < size) {
            // Reading at an explicit offset leaves the handle's own position alone, and a short
            // read simply continues from `got`.
            const ssize_t n = ::pread(fd, buffer.data() + got, size - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return {Verdict::Kind::Error,
                        std::string("cannot be read (") + std::strerror(errno) + ")"};
            }
            // The file has become shorter than its stat said. The loop ends here, and just the
            // bytes really read are scanned.
            if (n == 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        // An empty file never reaches the engine: `c` keeps its initial CL_CLEAN.
        if (got > 0) {
            // The map refers to the buffer and does not own it, so the buffer must not be resized
            // or reused until the map is closed.
            cl_fmap_t* map = cl_fmap_open_memory(buffer.data(), got);
            if (map == nullptr) {
                return {Verdict::Kind::Error, "cannot be scanned (out of memory)"};
            }
            c = cl_scanmap_callback(map, dos.c_str(), &virname, &scanned, engine_.get(), &options,
                                    context);
            cl_fmap_close(map);
        }
    } else {
        c = cl_scandesc_callback(fd, dos.c_str(), &virname, &scanned, engine_.get(), &options,
                                 context);
    }
    switch (c) {
        case CL_CLEAN:
            return {};
        case CL_VIRUS:
            return matchVerdict(virname != nullptr ? virname : "unknown");
        // These codes say that the contents could not be parsed or unpacked, which is a finding
        // about the file; other failures are errors of the scan.
        case CL_EFORMAT:
        case CL_EPARSE:
        case CL_EUNPACK:
            return {Verdict::Kind::Corrupted, cl_strerror(c)};
        default:
            return {Verdict::Kind::Error,
                    std::string("cannot be scanned (") + cl_strerror(c) + ")"};
    }
}

Verdict DaemonScanner::scan(int fd, const struct stat& st, const std::string&,
                            const std::atomic<bool>& stop) {
    // The answer is dereferenced without a test, so the pool must always give one when its last
    // argument is left at its default. LoadingScanner passes false there and has to allow for
    // none.
    return fromDaemon(*pool_.scan(fd, st.st_size, stop));
}

Verdict LoadingScanner::scan(int fd, const struct stat& st, const std::string& dos,
                             const std::atomic<bool>& stop) {
    // An empty answer means that no daemon took the file, and the same open handle then goes to
    // the local engine. An answer that reports an error is still an answer and is not tried again
    // locally.
    if (auto v = pool_.scan(fd, st.st_size, stop, false)) {
        return DaemonScanner::fromDaemon(*v);
    }
    return local_.scan(fd, st, dos, stop);
}

Verdict DaemonScanner::fromDaemon(const DaemonVerdict& v) {
    switch (v.kind) {
        case DaemonVerdict::Kind::Clean:
            return {};
        case DaemonVerdict::Kind::Found:
            return matchVerdict(v.text);
        case DaemonVerdict::Kind::TooLarge:
            return {Verdict::Kind::Error, "not scanned: " + v.text};
        case DaemonVerdict::Kind::Error:
            break;
    }
    // A text that already begins with "not scanned" is passed on as it is; another, such as
    // "timeout", becomes "cannot be scanned (clamd: timeout)".
    return {Verdict::Kind::Error, v.text.rfind("not scanned", 0) == 0
                                      ? v.text
                                      : "cannot be scanned (clamd: " + v.text + ")"};
}

}  // namespace scanpm
