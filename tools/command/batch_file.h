// A batch file's lines, read and taken apart as DOS runs them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/fd.h"

namespace command {

// The lines of a batch file, read by the DOS text rules (host/text_file.h). Throws dos::FileError.
std::vector<std::string> readBatchLines(dos::host::Fd file, const std::string& name);
// One batch line as DOS runs it: leading blanks go; a label or an empty line is not run; a
// leading @ keeps the line from being echoed.
struct BatchLine {
    bool run = false;
    bool quiet = false;
    std::string text;
};
BatchLine batchLine(std::string_view raw);

}  // namespace command
