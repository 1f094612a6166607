// What a scan shows and writes (see scan_output.h).
#include "tools/scanpm/scan_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "tools/scanpm/screen_text.h"
#include "tools/scanpm/stop_signal.h"

namespace scanpm {

namespace {

// Width of the status line: short of the screen, so that neither it nor the ^C the terminal
// echoes after it wraps to the next row.
constexpr size_t kStatusWidth = 76;
// The status text takes 76 columns and an echoed ^C two more, 78 in all, so 79 blanks wipe both.
constexpr size_t kLineWidth = 79;

}  // namespace

// Loops because write may take only part of the text. EINTR repeats the write; another error, or a
// write of nothing, silently drops the rest.
void screenWrite(std::string_view text) {
    while (!text.empty()) {
        if (stopRequested()) {
            // The zero timeout makes this a question, not a wait. It is asked again before each
            // further piece, so a stop that comes midway through a long text counts too.
            pollfd p{1, POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) {
                return;
            }
        }
        const ssize_t n = ::write(1, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

ScanOutput::ScanOutput(Report* report) : report_(report), tty_(::isatty(1) == 1) {}

void ScanOutput::scanning(const std::string& dos) {
    const auto now = std::chrono::steady_clock::now();
    // A name that comes too early is not remembered, so a later call with it can still draw it.
    if (now - lastStatus_ >= kStatusInterval && dos != statusName_) {
        drawStatus(dos);
        statusName_ = dos;
        // The clock is read again because drawing may have blocked; the interval runs from the end
        // of the redraw.
        lastStatus_ = std::chrono::steady_clock::now();
    }
}

void ScanOutput::drawStatus(const std::string& dos) {
    if (!tty_ || dos.empty()) {
        return;
    }
    std::string text = "Scanning " + printable(dos);
    if (columns(text) > kStatusWidth) {
        // "Scanning ..." is 12 columns, which leaves 64 for the end of the path.
        text = "Scanning ..." + lastColumns(printable(dos), kStatusWidth - 12);
    }
    // Blanks cover what a longer name left behind: "Scanning C:\A.COM" is 17 columns and gets 59.
    // The subtraction is unsigned, so the text must not exceed kStatusWidth here.
    text += std::string(kStatusWidth - columns(text), ' ');
    screenWrite("\r" + text);
    statusShown_ = true;
}

void ScanOutput::clearStatus() {
    if (statusShown_) {
        screenWrite("\r" + std::string(kLineWidth, ' ') + "\r");
        statusShown_ = false;
    }
}

void ScanOutput::reportLine(const std::string& line) {
    if (report_ != nullptr) {
        report_->line(line);
    }
}

void ScanOutput::finding(const std::string& screen, const std::string& report) {
    if (!report.empty()) {
        reportLine(report);
    }
    // Must precede the write, or the end of the status line would show behind a shorter finding.
    clearStatus();
    screenWrite(printable(screen) + "\r\n");
}

std::vector<std::string> summaryLines(const ScanCounts& c, const std::string& notFound,
                                      const std::vector<std::string>& engineLines) {
    std::vector<std::string> lines = {
        "Summary",
        "  Files scanned:  " + std::to_string(c.files),
        "  Infected:       " + std::to_string(c.infected),
        "  Cleaned:        " + std::to_string(c.cleaned),
        "  Deleted:        " + std::to_string(c.deleted),
        "  Moved:          " + std::to_string(c.moved),
        "  Corrupted:      " + std::to_string(c.corrupted),
        "  Errors:         " + std::to_string(c.errors),
        "  Skipped:        " + std::to_string(c.skipped),
    };
    lines.insert(lines.end(), engineLines.begin(), engineLines.end());
    // An interruption takes precedence over a wildcard without a match.
    lines.push_back(c.interrupted ? "Scan interrupted by Ctrl-Break before every file was scanned."
                    : c.nothingMatched ? notFound
                                       : "Scan complete.");
    return lines;
}

}  // namespace scanpm
