// DOS text files (see text_file.h): CR LF on writing; on reading, the text stops at character 26
// and lines end at CR LF or a bare LF.
#include "dos/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "dos/names.h"

namespace dos {

namespace fs = std::filesystem;

namespace {

constexpr char kEndOfText = 26;
// Large enough that a long file is read in few system calls.
constexpr size_t kReadBuffer = 128 * 1024;

// The host path for a DOS name, or a FileError in DOS words saying why there is none.
fs::path hostPathFor(std::string_view dosName, bool forWriting) {
    Resolved r = resolve(dosName);
    std::string name(dosName);
    switch (r.status) {
        case Lookup::Found:
            if (r.kind == Kind::Device) {
                if (r.device == Device::Nul) {
                    return "/dev/null";
                }
                if (r.device == Device::Con) {
                    return "/dev/tty";
                }
                throw FileError(std::string(forWriting ? "Write" : "Read") + " fault error " +
                                (forWriting ? "writing" : "reading") + " device " +
                                deviceName(dosName));
            }
            return r.path;
        case Lookup::NotFound:
            if (forWriting) {
                return r.path;
            }
            throw FileError("File not found - " + name);
        case Lookup::NoPath:
            throw FileError("Path not found - " + name);
        case Lookup::NotReady:
            throw FileError(std::string("Not ready ") + (forWriting ? "writing" : "reading") +
                            " drive " + r.drive);
        case Lookup::BadName:
            throw FileError("Invalid file name - " + name);
        case Lookup::BadDrive:
            break;
    }
    throw FileError("Invalid drive specification");
}

std::string reason() {
    return std::strerror(errno);
}

}  // namespace

// The buffer is left uninitialised: fill() writes it.
TextReader::TextReader(std::string_view dosName) : name_(dosName), buf_(new char[kReadBuffer]) {
    open(hostPathFor(dosName, false));
}

TextReader::TextReader(const HostFile& file)
    : name_(file.path.filename().string()), buf_(new char[kReadBuffer]) {
    open(file.path);
}

void TextReader::open(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        throw FileError("Access denied - " + name_);
    }
    // Opened without waiting, so that a named pipe or socket in a file's place cannot hold the
    // program up for ever: such a thing is no file and cannot be read as one. Devices (NUL, CON)
    // are read as before.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw FileError("Cannot open " + name_ + ": " + reason());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
        ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        throw FileError("Access denied - " + name_);
    }
    file_ = ::fdopen(fd, "rb");
    if (file_ == nullptr) {
        ::close(fd);
        throw FileError("Cannot open " + name_ + ": " + reason());
    }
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
// as it was: the user's PROFILE$ and OLDZIP$ are never left half written.
TextWriter::TextWriter(std::string_view dosName) : name_(dosName) {
    target_ = hostPathFor(dosName, true);
    struct stat existing;
    mode_t mode = 0666;
    if (::stat(target_.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            throw FileError("Access denied - " + name_);
        }
        if (!S_ISREG(existing.st_mode)) {
            // A device (NUL, a printer) is written where it stands.
            file_ = std::fopen(target_.c_str(), "wb");
            if (file_ == nullptr) {
                throw FileError("Cannot create " + name_ + ": " + reason());
            }
            return;
        }
        // The DOS read-only attribute: the file may not be replaced.
        if ((existing.st_mode & S_IWUSR) == 0) {
            throw FileError("Access denied - " + name_);
        }
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    std::string temp = (target_.parent_path() / ("." + target_.filename().string() + ".XXXXXX"));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        throw FileError("Cannot create " + name_ + ": " + reason());
    }
    temp_ = temp;
    ::fchmod(fd, mode);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        ::close(fd);
        ::unlink(temp_.c_str());
        throw FileError("Cannot create " + name_ + ": " + reason());
    }
}

TextWriter::~TextWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
        if (!temp_.empty()) {
            ::unlink(temp_.c_str());
        }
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
    bool failed =
        std::fflush(f) != 0 || std::ferror(f) != 0 || (!temp_.empty() && ::fsync(::fileno(f)) != 0);
    int err = errno;
    if (std::fclose(f) != 0 && !failed) {
        failed = true;
        err = errno;
    }
    if (temp_.empty()) {
        if (failed) {
            throw FileError("Error writing " + name_ + ": " + std::strerror(err));
        }
        return;
    }
    if (!failed && ::rename(temp_.c_str(), target_.c_str()) != 0) {
        failed = true;
        err = errno;
    }
    if (failed) {
        ::unlink(temp_.c_str());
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
