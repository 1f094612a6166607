// DOS text files (see text_file.h): CR LF on writing; on reading, the text stops at character 26
// and lines end at CR LF or a bare LF.
#include "host/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "dos/names.h"
#include "host/entries.h"
#include "host/fd.h"
#include "host/lookup.h"
#include "host/messages.h"
#include "host/replace.h"

namespace dos {

namespace fs = std::filesystem;

namespace {

constexpr char kEndOfText = 26;
// Large enough that a long file is read in few system calls.
constexpr size_t kReadBuffer = 128 * 1024;

// Where a DOS name leads: a device, or a resolved file; a FileError in DOS words saying why
// there is none.
struct Target {
    const char* device = nullptr;  // host device standing for NUL or CON
    Resolved resolved;
};

Target targetFor(std::string_view dosName, bool forWriting) {
    Target t;
    t.resolved = resolve(dosName);
    const Resolved& r = t.resolved;
    switch (r.status) {
        case Lookup::Found:
            if (r.kind == Kind::Device) {
                if (r.device == Device::Nul) {
                    t.device = "/dev/null";
                    return t;
                }
                if (r.device == Device::Con) {
                    t.device = "/dev/tty";
                    return t;
                }
                throw FileError(std::string(forWriting ? "Write" : "Read") + " fault error " +
                                (forWriting ? "writing" : "reading") + " device " +
                                deviceName(dosName));
            }
            return t;
        case Lookup::NotFound:
            if (forWriting) {
                return t;
            }
            break;
        case Lookup::NotReady:
            throw FileError(std::string("Not ready ") + (forWriting ? "writing" : "reading") +
                            " drive " + r.drive);
        default:
            break;
    }
    throw FileError(host::lookupMessage(r.status, dosName, r.drive));
}

std::string reason() {
    return std::strerror(errno);
}

}  // namespace

// The buffer is left uninitialised: fill() writes it.
TextReader::TextReader(std::string_view dosName) : name_(dosName), buf_(new char[kReadBuffer]) {
    Target t = targetFor(dosName, false);
    if (t.device != nullptr) {
        open(host::Fd(::open(t.device, O_RDONLY | O_NOCTTY | O_CLOEXEC)));
        return;
    }
    if (t.resolved.isFolder()) {
        throw FileError("Access denied - " + name_);
    }
    // Opened beneath the drive's folder, without waiting, so that neither a link swapped in nor a
    // named pipe or socket in a file's place can lead the reader astray or hold it up for ever.
    open(host::openResolved(t.resolved, O_RDONLY | O_NONBLOCK | O_NOCTTY));
}

TextReader::TextReader(host::Fd file, std::string_view name)
    : name_(name), buf_(new char[kReadBuffer]) {
    open(std::move(file));
}

void TextReader::open(host::Fd fd) {
    if (!fd) {
        throw FileError("Cannot open " + name_ + ": " + reason());
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
        S_ISDIR(st.st_mode) || ::fcntl(fd.get(), F_SETFL, 0) != 0) {
        throw FileError("Access denied - " + name_);
    }
    file_ = ::fdopen(fd.get(), "rb");
    if (file_ == nullptr) {
        throw FileError("Cannot open " + name_ + ": " + reason());
    }
    fd.release();
}

TextReader::~TextReader() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

// Refills the buffer. A character 26 in what was read cuts the text there: nothing after it is
// ever handed out.
bool TextReader::fill() {
    if (file_ == nullptr || markSeen_) {
        ended_ = true;
        return false;
    }
    pos_ = 0;
    len_ = std::fread(buf_.get(), 1, kReadBuffer, file_);
    if (len_ == 0) {
        if (std::ferror(file_)) {
            throw FileError("Error reading " + name_ + ": " + reason());
        }
        ended_ = true;
        return false;
    }
    if (const void* mark = std::memchr(buf_.get(), kEndOfText, len_)) {
        len_ = static_cast<size_t>(static_cast<const char*>(mark) - buf_.get());
        markSeen_ = true;
        if (len_ == 0) {
            ended_ = true;
            return false;
        }
    }
    return true;
}

namespace {

// The number of line feeds in [p, p + n), sixteen bytes at a time: each comparison gives -1 in
// the lanes that hold a line feed, and up to 255 of them are summed per lane before the lanes
// are added up.
std::uint64_t countLineFeeds(const char* p, size_t n) {
    using Lanes = unsigned char __attribute__((vector_size(16)));
    constexpr size_t kWidth = sizeof(Lanes);
    Lanes feed;
    for (size_t lane = 0; lane < kWidth; ++lane) {
        feed[lane] = '\n';
    }
    std::uint64_t count = 0;
    size_t i = 0;
    while (i + kWidth <= n) {
        Lanes sums{};
        const size_t blocks = std::min<size_t>((n - i) / kWidth, 255);
        for (size_t b = 0; b < blocks; ++b, i += kWidth) {
            Lanes chunk;
            std::memcpy(&chunk, p + i, kWidth);
            sums -= reinterpret_cast<Lanes>(chunk == feed);
        }
        for (size_t lane = 0; lane < kWidth; ++lane) {
            count += sums[lane];
        }
    }
    count += static_cast<std::uint64_t>(std::count(p + i, p + n, '\n'));
    return count;
}

}  // namespace

bool TextReader::readLine(std::string& line, size_t limit) {
    line.clear();
    bool any = false;
    bool cut = false;
    for (;;) {
        if (ended_ || (pos_ == len_ && !fill())) {
            break;
        }
        any = true;
        const char* start = buf_.get() + pos_;
        const size_t avail = len_ - pos_;
        const char* end = static_cast<const char*>(std::memchr(start, '\n', avail));
        const size_t take = end != nullptr ? static_cast<size_t>(end - start) : avail;
        // One byte beyond the limit is kept for a while, so a CR ending a kept line is seen.
        if (line.size() <= limit) {
            const size_t room = limit + 1 - line.size();
            line.append(start, std::min(take, room));
            cut = cut || take > room;
        } else {
            cut = cut || take > 0;
        }
        pos_ += take;
        if (end != nullptr) {
            ++pos_;
            if (!cut && !line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            break;
        }
    }
    if (line.size() > limit) {
        line.resize(limit);
    }
    return any;
}

std::uint64_t TextReader::skipLines(std::uint64_t count) {
    std::uint64_t skipped = 0;
    bool midLine = false;  // bytes of a line read whose end has not been reached
    while (skipped < count) {
        if (ended_ || (pos_ == len_ && !fill())) {
            break;
        }
        const char* start = buf_.get() + pos_;
        const size_t avail = len_ - pos_;
        const std::uint64_t feeds = countLineFeeds(start, avail);
        if (skipped + feeds < count) {
            skipped += feeds;
            midLine = start[avail - 1] != '\n';
            pos_ = len_;
            continue;
        }
        // The last line wanted ends in this buffer: find its line feed.
        const char* p = start;
        while (skipped < count) {
            p = static_cast<const char*>(
                std::memchr(p, '\n', static_cast<size_t>(start + avail - p)));
            ++p;
            ++skipped;
        }
        pos_ += static_cast<size_t>(p - start);
        return skipped;
    }
    if (midLine && skipped < count) {
        ++skipped;  // a last line without a line end
    }
    return skipped;
}

bool TextReader::readChar(char& c) {
    if (ended_ || (pos_ == len_ && !fill())) {
        return false;
    }
    c = buf_[pos_++];
    if (c == kEndOfText) {
        ended_ = true;
        return false;
    }
    return true;
}

bool TextReader::readLine(std::string& line) {
    line.clear();
    char c;
    bool any = false;
    while (readChar(c)) {
        any = true;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return true;
        }
        line += c;
    }
    return any;
}

void TextReader::close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    ended_ = true;
}

// The file is written under a temporary name beside it and put in place of the old one only when
// everything has been written, so a failure (a full disk, a removed floppy) leaves the old file
// as it was: the user's PROFILE$ and OLDZIP$ are never left half written. The folder is held
// from the start, so the new file lands in the folder that was looked up, inside its drive.
TextWriter::TextWriter(std::string_view dosName) : name_(dosName) {
    Target t = targetFor(dosName, true);
    if (t.device != nullptr) {
        file_ = std::fopen(t.device, "wbe");
        if (file_ == nullptr) {
            throw FileError("Cannot create " + name_ + ": " + reason());
        }
        return;
    }
    auto place = host::placeOf(t.resolved);
    if (!place) {
        throw FileError(errno == EINVAL ? "Access denied - " + name_
                                        : "Cannot create " + name_ + ": " + reason());
    }
    struct stat existing {};
    mode_t mode = host::newFileMode();
    switch (host::writeTarget(*place, &existing)) {
        case host::WriteTarget::Folder:
        case host::WriteTarget::ReadOnly:  // the DOS read-only attribute: never replaced
        case host::WriteTarget::Other:     // a pipe or socket: no file, never waited on
            throw FileError("Access denied - " + name_);
        case host::WriteTarget::Device: {
            // A host device in the file's place (a terminal) is written where it stands.
            host::Fd dev = host::openEntry(*place, O_WRONLY | O_NOCTTY);
            file_ = dev ? ::fdopen(dev.get(), "wb") : nullptr;
            if (file_ == nullptr) {
                throw FileError("Cannot create " + name_ + ": " + reason());
            }
            dev.release();
            return;
        }
        case host::WriteTarget::File:
            if (S_ISREG(existing.st_mode)) {
                mode = existing.st_mode & 0777;
            }
            break;
        case host::WriteTarget::New:
            break;
    }
    replacement_ = std::make_unique<host::Replacement>(std::move(*place), mode);
    if (!replacement_->ok()) {
        errno = replacement_->error();
        throw FileError("Cannot create " + name_ + ": " + reason());
    }
    const int fd = ::fcntl(replacement_->fd(), F_DUPFD_CLOEXEC, 0);
    file_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (file_ == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw FileError("Cannot create " + name_ + ": " + reason());
    }
}

TextWriter::~TextWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void TextWriter::write(std::string_view text) {
    if (file_ == nullptr) {
        throw FileError("Writing to closed file " + name_);
    }
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        throw FileError("Error writing " + name_ + ": " + reason());
    }
}

void TextWriter::writeLine(std::string_view line) {
    write(line);
    write("\r\n");
}

void TextWriter::close() {
    if (file_ == nullptr) {
        return;
    }
    std::FILE* f = file_;
    file_ = nullptr;
    bool failed = std::fflush(f) != 0 || std::ferror(f) != 0;
    int err = errno;
    if (std::fclose(f) != 0 && !failed) {
        failed = true;
        err = errno;
    }
    if (replacement_) {
        if (!failed && !replacement_->commit()) {
            failed = true;
            err = replacement_->error();
        }
        replacement_.reset();
    }
    if (failed) {
        throw FileError("Error writing " + name_ + ": " + std::strerror(err));
    }
}

std::string readText(std::string_view dosName) {
    TextReader reader(dosName);
    std::string text;
    char c;
    while (reader.readChar(c)) {
        text += c;
    }
    return text;
}

}  // namespace dos
