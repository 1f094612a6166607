// The scanner's report file, named by /REPORT=.
//
// The report's folder is found beneath its drive's held folder and kept open, and the report
// is only ever written there in one of two ways: a new report is written under a private name
// and renamed over the old one when it is complete, so a link or a second hard link standing at
// the name (which may lead to a file outside the drive) is replaced, never written through; with
// /APPEND it is written through the old file's own handle, but only when that is a regular file
// with one link; otherwise the old text is copied into a new report that then replaces it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "host/fd.h"
#include "host/replace.h"

namespace scanpm {

class Report {
  public:
    // Opens the report `dosName`; the message to show when it cannot be written.
    static std::variant<std::unique_ptr<Report>, std::string> open(const std::string& dosName,
                                                                   bool append);

    // One line of DOS text (control characters shown as '?', CR LF added).
    void line(std::string_view text);
    // Writes what is left and puts the report in place; false when it is not complete there.
    bool finish();
    // The handle written to (the scan leaves that file out).
    int fd() const;

  private:
    Report() = default;
    bool flush();

    std::unique_ptr<dos::host::Replacement> replacement_;
    dos::host::Fd append_;
    std::string buffer_;
    bool failed_ = false;
};

}  // namespace scanpm
