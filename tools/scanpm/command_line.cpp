// Parsing the scanner's command line (see command_line.h) and its default list of extensions.
#include "tools/scanpm/command_line.h"

#include <algorithm>
#include <cctype>

#include "dos/names.h"
#include "tools/scanpm/screen_text.h"

namespace scanpm {

namespace {

using dos::upper;

// Splits "/SUB/ALL" into "/SUB" and "/ALL"; "/REPORT=A/B" keeps its file name whole.
std::vector<std::string> splitSwitches(const std::string& word) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < word.size()) {
        // The test is made at each slash, so a value switch is also found behind others:
        // "/SUB/REPORT=A/B" gives "/SUB" at 0, then at 4 the next 8 characters are "/REPORT=" and
        // the rest is one word. Nothing can follow such a switch in the same argument, as
        // "/REPORT=A/SUB" names the file "A/SUB".
        if (upper(word.substr(start, 8)) == "/REPORT=" ||
            upper(word.substr(start, 10)) == "/LOADTEST=") {
            out.push_back(word.substr(start));
            break;
        }
        // The search starts one past `start`, which itself stands on a slash; from `start` it
        // would find the same slash again and never advance.
        size_t next = word.find('/', start + 1);
        out.push_back(word.substr(start, next == std::string::npos ? next : next - start));
        start = next == std::string::npos ? word.size() : next;
    }
    return out;
}

// An argument as a message shows it: made safe, and cut when long.
std::string shown(std::string_view s) {
    const std::string safe = printable(s);
    // The cut is made on the printable form, since that is what takes up room on the screen. A
    // head shorter than the whole means something was dropped, and only then are the dots added,
    // after the 60 columns.
    const std::string head = firstColumns(safe, 60);
    return head.size() < safe.size() ? head + "..." : head;
}

}  // namespace

// This text is written by hand, apart from the kFlags table in parseWords: a switch added there
// must be added here too.
const char* usageText() {
    return "Usage: SCANPM path [/SUB] [/ALL] [/UNZIP] [/ANALYZE] [/CLEAN | /DEL] [/MOVE dir]\r\n"
           "              [/RPTALL] [/RPTCOR] [/RPTERR] [/APPEND] [/ALLOLE] [/VID] [/NOMEM]\r\n"
           "              [/REPORT=file]\r\n"
           "       SCANPM /EXTLIST\r\n"
           "       SCANPM /STOPENGINE\r\n"
           "       SCANPM /LOADTEST=folder [/REPORT=file]\r\n";
}

namespace {

// Fills the message alone. The report, append and loadTest fields are left for parseCommandLine,
// which sees the whole line, while parseWords stops at its first refusal.
UsageError refusal(std::string message) {
    UsageError e;
    e.message = std::move(message);
    return e;
}

std::variant<Options, UsageError> parseWords(const std::vector<std::string>& words);

}  // namespace

std::variant<Options, UsageError> parseCommandLine(const std::vector<std::string>& args) {
    std::vector<std::string> words;
    for (const auto& a : args) {
        // Only an argument that begins with a slash is split, so a path such as C:/A stays whole.
        // An empty argument is passed on, for parseWords to refuse as an empty path.
        if (!a.empty() && a[0] == '/') {
            for (auto& s : splitSwitches(a)) {
                words.push_back(std::move(s));
            }
        } else {
            words.push_back(a);
        }
    }
    auto result = parseWords(words);
    // parseWords may have stopped before it reached /REPORT= or /APPEND, so all the words are gone
    // through again: in "/BAD /REPORT=X" the refusal still gets the report X. The pointer leads
    // into `result`, which is therefore changed in place.
    if (auto* error = std::get_if<UsageError>(&result)) {
        for (const auto& w : words) {
            const std::string s = upper(w);
            if (s.rfind("/REPORT=", 0) == 0 && w.size() > 8) {
                error->report = w.substr(8);
            }
            error->append = error->append || s == "/APPEND";
            // The bare prefix is enough here, so that "/LOADTEST" refused for want of a folder
            // still counts as a load test.
            error->loadTest = error->loadTest || s.rfind("/LOADTEST", 0) == 0;
        }
    }
    return result;
}

namespace {

std::variant<Options, UsageError> parseWords(const std::vector<std::string>& words) {
    Options o;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.empty() || w[0] != '/') {
            if (o.path) {
                return refusal("Too many paths: \"" + shown(*o.path) + "\" and \"" + shown(w) +
                               "\". Give one drive or path to scan.");
            }
            o.path = w;
            continue;
        }
        const std::string s = upper(w);
        struct Flag {
            const char* name;
            bool Options::*field;
        };
        static constexpr Flag kFlags[] = {
            {"/SUB", &Options::sub},
            {"/ALL", &Options::all},
            {"/UNZIP", &Options::unzip},
            {"/ANALYZE", &Options::analyze},
            {"/CLEAN", &Options::clean},
            {"/DEL", &Options::del},
            {"/RPTALL", &Options::rptAll},
            {"/RPTCOR", &Options::rptCor},
            {"/RPTERR", &Options::rptErr},
            {"/APPEND", &Options::append},
            {"/ALLOLE", &Options::allOle},
            {"/VID", &Options::vid},
            {"/NOMEM", &Options::noMem},
            {"/EXTLIST", &Options::extList},
            {"/STOPENGINE", &Options::stopEngine},
        };
        // Names must match in full, so /ALL does not catch /ALLOLE and the order of the table does
        // not matter. Giving a flag twice does no harm.
        const auto flag = std::find_if(std::begin(kFlags), std::end(kFlags),
                                       [&](const Flag& f) { return s == f.name; });
        if (flag != std::end(kFlags)) {
            o.*(flag->field) = true;
        } else if (s == "/MOVE") {
            // Words are already split here, so "/MOVE/SUB" arrives as "/MOVE" and "/SUB" and is
            // refused: a folder cannot begin with a slash.
            if (i + 1 >= words.size() || words[i + 1].empty() || words[i + 1][0] == '/') {
                return refusal(
                    "/MOVE needs the folder to move infected files into, as in "
                    "/MOVE C:\\INFECTED.");
            }
            // Steps over the folder, which the loop would otherwise take for the path to scan.
            o.move = words[++i];
        } else if (s.rfind("/REPORT=", 0) == 0) {
            if (w.size() == 8) {
                return refusal(
                    "/REPORT= needs the name of the report file, as in "
                    "/REPORT=SCANPM.LOG.");
            }
            // Cut from `w`, not from `s`, to keep the letter case as typed. When the switch is
            // repeated, the last one counts.
            o.report = w.substr(8);
        } else if (s.rfind("/LOADTEST", 0) == 0 && (s.size() == 9 || s[9] == '=')) {
            // "/LOADTEST" has 9 characters and "/LOADTEST=" has 10, so both lack a folder; a
            // longer word such as "/LOADTESTS" is left to the unknown switches.
            if (s.size() <= 10) {
                return refusal(
                    "/LOADTEST= needs the folder of the new DAT set, as in "
                    "/LOADTEST=DATNEW.$$$.");
            }
            o.loadTest = w.substr(10);
        } else {
            return refusal("Unknown switch: " + shown(w));
        }
    }
    // The modes that scan nothing are settled before the path is asked for, as they need none. The
    // load test comes first, so /STOPENGINE or /EXTLIST beside it is refused.
    if (o.loadTest) {
        // A load test proves the DAT set and nothing else: a switch of a scan beside it would be
        // a scan that is not made.
        for (const auto& w : words) {
            const std::string s = upper(w);
            if (s.rfind("/LOADTEST=", 0) != 0 && s.rfind("/REPORT=", 0) != 0) {
                return refusal("/LOADTEST takes no other switch than /REPORT=, and no path: " +
                               shown(w) + " cannot go with it.");
            }
        }
        return o;
    }
    // The words are counted, so even a second /STOPENGINE is refused.
    if (o.stopEngine) {
        // Said by the program as it ends: the engine of this scanner's folder ends, nothing else.
        if (words.size() != 1) {
            return refusal("/STOPENGINE takes no path and no other switch.");
        }
        return o;
    }
    if (o.extList) {
        return o;
    }
    if (!o.path) {
        return refusal("No drive or path to scan was given.");
    }
    if (o.path->empty()) {
        return refusal("The drive or path to scan is empty. Give a drive or path, as in C:\\.");
    }
    return o;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the reference and its
// views stay valid.
const std::vector<std::string_view>& defaultExtensions() {
    // Programs, scripts and drivers; documents that carry macros or scripts; archives and
    // encodings that carry other files.
    static const std::vector<std::string_view> kList = {
        "COM", "EXE", "DLL",  "SYS",  "DRV",   "OVL",  "OVR",  "BIN",  "386",  "VXD",  "CPL",
        "OCX", "SCR", "PIF",  "BAT",  "CMD",   "LNK",  "MSI",  "MSP",  "MST",  "INF",  "INS",
        "ISP", "REG", "VBS",  "VBE",  "JS",    "JSE",  "WSF",  "WSH",  "WSC",  "HTA",  "SCT",
        "SHS", "SHB", "CHM",  "HLP",  "CNV",   "MOD",  "DOC",  "DOT",  "WIZ",  "XLS",  "XLT",
        "XLA", "XLB", "XLC",  "XLM",  "XLW",   "PPT",  "POT",  "PPS",  "PPA",  "MDB",  "MDE",
        "MDA", "MPP", "MPT",  "MSO",  "VSD",   "VSS",  "VST",  "RTF",  "WRI",  "WPD",  "WBK",
        "OBD", "OBT", "PUB",  "DOCX", "DOCM",  "DOTM", "XLSX", "XLSM", "XLTM", "PPTX", "PPTM",
        "PDF", "HTM", "HTML", "HTT",  "SHTML", "ASP",  "PHP",  "XML",  "EML",  "MSG",  "NWS",
        "MHT", "ZIP", "ARJ",  "LZH",  "LHA",   "RAR",  "CAB",  "ARC",  "ZOO",  "GZ",   "TGZ",
        "TAR", "Z",   "7Z",   "ACE",  "UUE",   "XXE",  "MIM",  "B64",  "BHX",  "HQX",  "JAR",
        "ISO", "IMG",
    };
    return kList;
}

bool hasDefaultExtension(std::string_view fileName) {
    const size_t dot = fileName.rfind('.');
    // A name with no dot, or with nothing after the last one ("README", "FILE."), has no
    // extension. Only the last one counts: "A.TAR.GZ" is looked up as GZ.
    if (dot == std::string_view::npos || dot + 1 == fileName.size()) {
        return false;
    }
    const std::string ext = upper(fileName.substr(dot + 1));
    const auto& list = defaultExtensions();
    return std::find(list.begin(), list.end(), ext) != list.end();
}

std::vector<std::string> extensionListLines() {
    std::vector<std::string> lines = {
        "SCANPM default list of file extensions",
        "Files with these extensions are scanned; /ALL scans every file.",
        "",
    };
    // Twelve cells of 6 make 72 columns. An extension may have at most 5 letters, as SHTML has, or
    // its cell has no space left to part it from the next. The 112 extensions take ten rows, 13
    // lines with the heading; 168 would fill the 17 allowed.
    constexpr size_t kPerLine = 12;
    constexpr size_t kColumn = 6;
    std::string line;
    size_t n = 0;
    for (auto ext : defaultExtensions()) {
        std::string cell(ext);
        cell.resize(kColumn, ' ');
        line += cell;
        if (++n % kPerLine == 0) {
            while (!line.empty() && line.back() == ' ') {
                line.pop_back();
            }
            lines.push_back(line);
            line.clear();
        }
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    // The last row is usually short: 112 leaves 4 after nine full rows. Were the count a multiple
    // of 12, the line would be empty here and no blank row is added.
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace scanpm
