// Starting and stopping scripts/dat-server for the tests.
#include "tests/update/dat_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/child_end.h"
#include "tests/support/process.h"

namespace zentis::testing {

// Runs the server script as a child process and learns its port through a pipe on the child's
// standard output. The constructor returns only once a port above 0 has been read and throws
// otherwise; the destructor ends and reaps the child before the members, and with them the served
// folder, go.
DatServer::DatServer(const std::vector<std::string>& refused,
                     const std::filesystem::path& signingKey) {
    datFolder_ = root_ / "pub/datfiles/english";
    std::filesystem::create_directories(datFolder_);

    std::vector<std::string> args = {(sourceDir() / "scripts/dat-server").string(),
                                     root_.path().string()};
    for (const std::string& name : refused) {
        args.push_back("--refuse");
        args.push_back(name);
    }
    if (!signingKey.empty()) {
        args.push_back("--sign");
        args.push_back(signingKey.string());
    }
    // These pointers lead into the strings of args, which must stay unchanged until execv.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int out[2];
    // Both ends close on exec; only the dup2 copy on descriptor 1 stays open in the server.
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        dup2(out[1], 1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With this end still open here, read would not report end of file when the child dies early.
    close(out[1]);
    // The first line the server prints is its port.
    std::string line;
    pollfd fd{out[0], POLLIN, 0};
    // The ten seconds count anew for each piece of the line.
    while (line.find('\n') == std::string::npos && poll(&fd, 1, 10000) > 0) {
        char buf[64];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    // "40123\n" gives 40123; no output gives 0 and so fails.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
        // The destructor does not run when a constructor throws, so the child is reaped here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("the DAT server did not start (is python3-pyftpdlib installed?)");
    }
}

DatServer::~DatServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // A server that does not stop within two seconds is killed.
        int status = 0;
        if (!waitForChild(pid_, status, std::chrono::seconds(2))) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
}

void DatServer::clear() const {
    for (const auto& entry : std::filesystem::directory_iterator(datFolder_)) {
        std::filesystem::remove_all(entry.path());
    }
}

}  // namespace zentis::testing
