// DOS text files (see text_file.h): CR LF on writing; on reading, the text stops at character 26
// and lines end at CR LF or a bare LF.
#include "dos/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "dos/names.h"

namespace dos {

namespace fs = std::filesystem;

namespace {

constexpr char kEndOfText = 26;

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

TextReader::TextReader(std::string_view dosName) : name_(dosName) {
    open(hostPathFor(dosName, false));
}

TextReader::TextReader(const HostFile& file) : name_(file.path.filename().string()) {
    open(file.path);
}

void TextReader::open(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        throw FileError("Access denied - " + name_);
    }
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        throw FileError("Cannot open " + name_ + ": " + reason());
    }
}

TextReader::~TextReader() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool TextReader::fill() {
    if (file_ == nullptr) {
        ended_ = true;
        return false;
    }
    pos_ = 0;
    len_ = std::fread(buf_, 1, sizeof buf_, file_);
    if (len_ == 0) {
        if (std::ferror(file_)) {
            throw FileError("Error reading " + name_ + ": " + reason());
        }
        ended_ = true;
        return false;
    }
    return true;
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
            return true;
        }
        if (c == '\r') {
            // CR LF is one line end; a CR alone ends the line as well.
            if ((pos_ < len_ || fill()) && buf_[pos_] == '\n') {
                ++pos_;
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
