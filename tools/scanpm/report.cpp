// The report file (see report.h).
#include "tools/scanpm/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dos/names.h"
#include "host/entries.h"
#include "host/fd.h"
#include "host/lookup.h"
#include "host/messages.h"
#include "host/replace.h"
#include "tools/scanpm/screen_text.h"

namespace scanpm {

namespace host = dos::host;

namespace {

// 65536 bytes. line() tests it after adding a line, so the buffer can pass it by part of that
// line.
constexpr size_t kFlushAt = 64 << 10;

bool writeAll(int fd, std::string_view data) {
    return host::writeAll(fd, data.data(), data.size()) == 0;
}

}  // namespace

std::variant<std::unique_ptr<Report>, std::string> Report::open(const std::string& dosName,
                                                                bool append) {
    const std::string name = host::shortName(dosName);
    const dos::Resolved r = dos::resolve(dosName);
    // NotFound is no error here: the report may be a new file.
    if (r.status != dos::Lookup::Found && r.status != dos::Lookup::NotFound) {
        return "The report " + name + " cannot be made. " +
               host::lookupMessage(r.status, dosName, r.drive);
    }
    if (r.isDevice()) {
        return "The report " + name + " is not a file.";
    }
    auto place = host::placeOf(r);
    if (!place) {
        if (errno == EXDEV) {
            return "The report " + name + " lies outside its drive.";
        }
        return "The report " + name + " cannot be made: " + std::strerror(errno);
    }
    struct stat st {};
    const host::WriteTarget target = host::writeTarget(*place, &st);
    switch (target) {
        case host::WriteTarget::Folder:
        case host::WriteTarget::Device:
        case host::WriteTarget::Other:
            return "The report " + name + " is not a file.";
        case host::WriteTarget::ReadOnly:
            return "The report " + name + " cannot be written: it is read-only.";
        case host::WriteTarget::New:
        case host::WriteTarget::File:
            break;
    }
    std::unique_ptr<Report> report(new Report());
    const bool existing = target == host::WriteTarget::File;
    if (append && existing) {
        // Without a handle from openAppend the code falls through to a replacement, which gets the
        // old text first.
        report->append_ = host::openAppend(*place);
        if (report->append_) {
            return report;
        }
    }
    // An existing regular file hands on its permission bits only: 0100640 & 0777 is 0640. Anything
    // else gets the mode of a new file.
    const mode_t mode = existing && S_ISREG(st.st_mode) ? (st.st_mode & 0777) : host::newFileMode();
    report->replacement_ = std::make_unique<host::Replacement>(std::move(*place), mode);
    if (!report->replacement_->ok()) {
        return "The report " + name +
               " cannot be written: " + std::strerror(report->replacement_->error());
    }
    if (append && existing) {
        // A link or a second hard link: the old text, where it can be read on the drive, goes
        // first into the new report.
        host::Fd old = host::openResolved(r, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        struct stat os {};
        // Only a failed copy refuses the report. An old file that cannot be opened, or is not a
        // regular one, is passed over and the new report starts without its text.
        if (old && ::fstat(old.get(), &os) == 0 && S_ISREG(os.st_mode) &&
            !host::copyInto(old.get(), *report->replacement_)) {
            return "The report " + name +
                   " cannot be written: " + std::strerror(report->replacement_->error());
        }
    }
    return report;
}

int Report::fd() const {
    // open() sets exactly one of the two. finish() gives both up, so the handle must be asked for
    // before that.
    return replacement_ ? replacement_->fd() : append_.get();
}

void Report::line(std::string_view text) {
    // The line end is added after printable(), which would otherwise turn its CR and LF into '?'.
    buffer_ += printable(text);
    buffer_ += "\r\n";
    if (buffer_.size() >= kFlushAt) {
        // The result can be dropped here: failed_ remembers it until finish().
        flush();
    }
}

bool Report::flush() {
    // After one failed write nothing more is written, so no later text follows a gap. The buffer
    // is emptied all the same and does not grow.
    if (!buffer_.empty() && !failed_) {
        failed_ = replacement_ ? !replacement_->write(buffer_) : !writeAll(append_.get(), buffer_);
    }
    buffer_.clear();
    return !failed_;
}

bool Report::finish() {
    bool ok = flush();
    if (replacement_) {
        // commit() is not reached after a failed write, so an incomplete report is not put over
        // the old one.
        ok = ok && replacement_->commit();
        replacement_.reset();
    } else if (append_) {
        // close stands first so that it runs even after a failed write, and its own error also
        // makes the report incomplete. release() gives up the handle, so that append_ does not
        // close it again.
        ok = ::close(append_.release()) == 0 && ok;
    }
    return ok;
}

}  // namespace scanpm
