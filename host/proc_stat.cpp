// What /proc/PID/stat tells of a process (see proc_stat.h).
#include "host/proc_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <type_traits>

#include "host/fd.h"

namespace dos::host {

Result<ProcStat> parseProcStat(std::string_view line) {
    // pid (comm) state ppid pgrp session ...: the name in parentheses may hold anything, blanks
    // and ')' included, so the last ')' ends it.
    const size_t close = line.rfind(')');
    if (close == std::string_view::npos) {
        return Errno{EINVAL};
    }
    std::string_view rest = line.substr(close + 1);
    const auto field = [&rest]() {
        const size_t from = rest.find_first_not_of(' ');
        if (from == std::string_view::npos) {
            return std::string_view();
        }
        rest.remove_prefix(from);
        const size_t to = std::min(rest.find(' '), rest.size());
        const std::string_view f = rest.substr(0, to);
        rest.remove_prefix(to);
        return f;
    };
    const auto number = [&field](auto& out) {
        const std::string_view f = field();
        unsigned long long v = 0;
        const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
        if (f.empty() || ec != std::errc() || end != f.data() + f.size()) {
            return false;
        }
        out = static_cast<std::remove_reference_t<decltype(out)>>(v);
        return true;
    };
    ProcStat st;
    const size_t open = line.find('(');
    if (open == std::string_view::npos || open > close) {
        return Errno{EINVAL};
    }
    st.name = std::string(line.substr(open + 1, close - open - 1));
    const std::string_view state = field();
    if (state.size() != 1 || !number(st.parent) || !number(st.group) || !number(st.session)) {
        return Errno{EINVAL};
    }
    st.state = state[0];
    // The start time is the 22nd field; the state was the 3rd, the session the 6th.
    for (int skip = 7; skip < 22; ++skip) {
        if (field().empty()) {
            return Errno{EINVAL};
        }
    }
    if (!number(st.startTime)) {
        return Errno{EINVAL};
    }
    return st;
}

Result<ProcStat> procStat(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return Errno::now();
    }
    char buf[1024];
    ssize_t n;
    do {
        n = ::read(fd.get(), buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return Errno::now();
    }
    return parseProcStat(std::string_view(buf, static_cast<size_t>(n)));
}

}  // namespace dos::host
