// A real DAT distribution server for the tests: scripts/dat-server (an FTP server on loopback,
// read-only, anonymous) started on a free port for the lifetime of the object.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zentis::testing {

class DatServer {
  public:
    // Serves a fresh temporary folder; files named in `refused` are listed but not handed out.
    // With a minisign secret key, each archive's signature is made with it when first asked for.
    explicit DatServer(const std::vector<std::string>& refused = {},
                       const std::filesystem::path& signingKey = {});
    ~DatServer();
    DatServer(const DatServer&) = delete;
    DatServer& operator=(const DatServer&) = delete;

    // "127.0.0.1:port", the value of the DAT_HOST setting.
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // The server's /pub/datfiles/english/ on disk.
    const std::filesystem::path& datFolder() const { return datFolder_; }
    // Empties the DAT folder.
    void clear() const;

  private:
    TempDir root_{"zentis-ftp-"};  // removed after the server has stopped
    std::filesystem::path datFolder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace zentis::testing
