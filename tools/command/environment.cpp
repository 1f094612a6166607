// The DOS environment: COMSPEC, PATH, WINBOOTDIR and what SET makes, in DOS's order and within
// DOS's size. Programs get that environment, plus the few host variables a Linux program and the
// platform need (HOME, TERM, LANG and the like, and the frozen settings so that every program sees
// the same drives, whatever it does); the rest of the host's environment (its PATH, a
// stale PWD) never reaches them.
//
// Started by another interpreter (COMSPEC holds a DOS name), the environment it was given is the
// DOS environment already; started from the host, a fresh one is made as DOS makes it.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "dos/settings.h"
#include "tools/command/interpreter.h"
#include "tools/command/messages.h"
#include "tools/command/output.h"

extern char** environ;

namespace command {

namespace fs = std::filesystem;

namespace {

// Host variables that a Linux program needs and that are no part of the DOS environment.
bool keptForPrograms(std::string_view name) {
    static const char* const kKept[] = {
        "HOME",     "TERM",       "LANG",        "LANGUAGE",   "TZ",          "TMPDIR",
        "USER",     "LOGNAME",    "LC_ALL",      "http_proxy", "https_proxy", "ftp_proxy",
        "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY",  "NO_PROXY"};
    for (const char* k : kKept) {
        if (name == k) {
            return true;
        }
    }
    return name.starts_with("LC_") || name.starts_with("ZENTIS_");
}

bool isDosName(std::string_view value) {
    return value.size() >= 3 && std::isalpha(static_cast<unsigned char>(value[0])) &&
           value[1] == ':' && value[2] == '\\';
}

size_t sizeOf(const std::vector<std::pair<std::string, std::string>>& env) {
    size_t n = 0;
    for (const auto& [k, v] : env) {
        n += k.size() + v.size() + 2;
    }
    return n;
}

// The DOS name this interpreter is started under.
std::string ownDosName() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        if (auto name = dos::toDosPath(self)) {
            return *name;
        }
    }
    return "C:\\COMMAND.COM";
}

}  // namespace

void Interpreter::initEnvironment() {
    std::vector<std::pair<std::string, std::string>> host;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        size_t eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0) {
            continue;
        }
        std::string name(entry.substr(0, eq));
        if (keptForPrograms(name)) {
            hostKept_.emplace_back(entry);
            continue;
        }
        host.emplace_back(name, std::string(entry.substr(eq + 1)));
    }
    bool fromDos = false;
    for (const auto& [k, v] : host) {
        fromDos = fromDos || (k == "COMSPEC" && isDosName(v));
    }
    if (fromDos) {
        env_ = std::move(host);
        if (variable("WINBOOTDIR").empty()) {
            env_.emplace_back("WINBOOTDIR", "C:\\WINDOWS");
        }
    } else {
        std::string winbootdir = "C:\\WINDOWS", path;
        bool hostPath = false;
        for (const auto& [k, v] : host) {
            if (k == "WINBOOTDIR") {
                winbootdir = v;
            } else if (k == "PATH") {
                // A host PATH (absolute folders joined by colons) is no DOS path.
                hostPath = true;
                size_t start = 0;
                while (start <= v.size()) {
                    size_t end = v.find(':', start);
                    std::string_view entry = std::string_view(v).substr(
                        start, end == std::string::npos ? std::string::npos : end - start);
                    hostPath = hostPath && (entry.empty() || entry[0] == '/');
                    if (end == std::string::npos) {
                        break;
                    }
                    start = end + 1;
                }
                path = v;
            }
        }
        if (path.empty() || hostPath) {
            path = winbootdir + ";" + winbootdir + "\\COMMAND";
        }
        env_ = {{"COMSPEC", ownDosName()}, {"PATH", path}, {"WINBOOTDIR", winbootdir}};
    }
    if (sizeOf(env_) > kEnvironmentSize) {
        env_.resize(3 < env_.size() ? 3 : env_.size());
    }
}

std::string Interpreter::variable(std::string_view name) const {
    std::string u = upper(name);
    for (const auto& [k, v] : env_) {
        if (k == u) {
            return v;
        }
    }
    for (const auto& [k, v] : env_) {
        if (k == name) {
            return v;
        }
    }
    return {};
}

bool Interpreter::setVariable(std::string_view name, std::string_view value) {
    std::string u = upper(name);
    // The settings are handed to programs frozen; no batch file changes a drive or a setting.
    if (u.starts_with("ZENTIS_")) {
        printLine(u +
                  " cannot be changed: the drive map and settings are fixed when the program "
                  "starts");
        return false;
    }
    auto found = env_.end();
    for (auto it = env_.begin(); it != env_.end(); ++it) {
        if (it->first == u) {
            found = it;
        }
    }
    if (value.empty()) {
        if (found != env_.end()) {
            env_.erase(found);
        }
        return true;
    }
    size_t size =
        sizeOf(env_) - (found != env_.end() ? found->first.size() + found->second.size() + 2 : 0);
    if (size + u.size() + value.size() + 2 > kEnvironmentSize ||
        value.find('\0') != std::string_view::npos) {
        printLine(msg::kOutOfEnvironmentSpace);
        return false;
    }
    if (found != env_.end()) {
        found->second = std::string(value);
    } else {
        env_.emplace_back(u, std::string(value));
    }
    return true;
}

std::vector<std::string> Interpreter::programEnvironment() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : env_) {
        out.push_back(k + "=" + v);
    }
    for (const auto& kept : hostKept_) {
        std::string_view name = std::string_view(kept).substr(0, kept.find('='));
        bool shadowed = false;
        for (const auto& [k, v] : env_) {
            shadowed = shadowed || k == name;
        }
        if (!shadowed) {
            out.push_back(kept);
        }
    }
    return out;
}

}  // namespace command
