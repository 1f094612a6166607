// The scanner's DAT files: every *.DAT (any letter case) in the scanner's own folder is a signature
// database in one of the engine's documented text formats (or a signed container). The name says
// nothing about the format, so each file's content is examined, and the file is handed to the
// engine under a temporary name with the extension that format has. A DAT that cannot be loaded
// stops the scanner before any scan: a scan with part of its signatures missing would report
// infected files as clean.
#pragma once

#include <clamav.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scanpm {

// The extension (".ndb", ".hdb", ...) of the database format that `content` is written in, or
// nullopt when it is none the engine reads.
std::optional<std::string> detectDatFormat(std::string_view content);

// The names of the *.DAT files in the open folder `folder`, sorted without regard to case.
std::vector<std::string> findDatFiles(int folder);

struct DatFile {
    std::string name;    // as it stands in the folder, e.g. EICAR.DAT
    std::string format;  // the extension it was loaded as, without the dot
    unsigned signatures = 0;
};

// The engine with every DAT of one folder loaded and compiled; shared by all scanning threads.
class Engine {
  public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Loads every DAT of `folder` and compiles the engine. On failure returns the message to
    // show (naming the file); on success nullopt.
    std::optional<std::string> loadFolder(const std::filesystem::path& folder);

    const std::vector<DatFile>& dats() const { return dats_; }
    unsigned signatures() const;
    cl_engine* get() const { return engine_; }

  private:
    cl_engine* engine_ = nullptr;
    std::vector<DatFile> dats_;
};

// Starts the engine library once per process; the message on failure.
std::optional<std::string> initEngineLibrary();

}  // namespace scanpm
