// Batch files read as DOS reads them: by the DOS text rules, with a CR alone ending a line too.
#include "tools/command/batch_file.h"

#include "dos/text_file.h"
#include "tools/command/parse.h"

namespace command {

namespace host = dos::host;

std::vector<std::string> readBatchLines(host::Fd file, const std::string& name) {
    std::vector<std::string> lines;
    dos::TextReader reader(std::move(file), name);
    std::string line;
    while (reader.readLine(line)) {
        // In a batch file a CR alone ends a line too, as DOS reads them.
        std::string_view rest = line;
        for (size_t cr = rest.find('\r'); cr != std::string_view::npos; cr = rest.find('\r')) {
            lines.emplace_back(rest.substr(0, cr));
            rest.remove_prefix(cr + 1);
        }
        if (!rest.empty() || line.empty() || line.back() != '\r') {
            lines.emplace_back(rest);
        }
    }
    return lines;
}

BatchLine batchLine(std::string_view raw) {
    BatchLine out;
    std::string line = withoutLeadingBlanks(raw);
    if (line.empty() || line[0] == ':') {
        return out;
    }
    out.quiet = line[0] == '@';
    size_t start = line.find_first_not_of("@ \t");
    if (start == std::string::npos) {
        return out;
    }
    out.run = true;
    out.text = line.substr(start);
    return out;
}

}  // namespace command
