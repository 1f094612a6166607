// The scanner's DAT files: every *.DAT (any letter case) in the scanner's own folder is a signature
// database in one of the engine's documented text formats (or a signed container). The name says
// nothing about the format, so the head of each file is examined - its first line that is not a
// comment - and the engine is handed the file under a name with the extension that format has: a
// link in a private folder to the DAT's own open handle, so the DAT is neither copied nor read
// into memory, and the engine reads the very file that was examined. A DAT that cannot be loaded
// stops the scanner before any scan: a scan with part of its signatures missing would report
// infected files as clean.
//
// A new DAT set is proven the same way before it is put in place: the DATs of its staging folder
// stand in for the DATs of the same names (in any letter case), and its new DATs join the set.
#pragma once

#include <clamav.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dos/settings.h"
#include "host/fd.h"

namespace scanpm {

// The largest DAT loaded when no limit is given: the default of the setting DAT_SIZE_LIMIT.
inline constexpr std::uint64_t kDatSizeLimit = dos::kDefaultDatSizeLimit;

// The extension (".ndb", ".hdb", ...) of the database format that `content` (the whole file, or
// as much of its head as holds its first line that is not a comment) is written in, or nullopt
// when it is none the engine reads.
std::optional<std::string> detectDatFormat(std::string_view content);

// The names of the *.DAT files in the open folder `folder`, sorted without regard to case.
std::vector<std::string> findDatFiles(int folder);

// One DAT of a set: the held folder it lies in and its name there.
struct DatSource {
    int folder = -1;
    std::string name;
    bool staged = false;  // from the staging folder of a new set
};

// The DAT set of the held folder `own` as it will be once the DATs of the held folder `staged`
// (or -1: none) are in place: a staged DAT replaces the DAT of the same name in any letter case,
// a staged DAT of a new name joins the set. Sorted by name without regard to case.
std::vector<DatSource> datSet(int own, int staged);

// Opens one DAT of a set and tells its format: the extension (".ndb", ...) with the DAT held open
// in `held`, or the lines to show when it cannot be loaded (not a readable file, above
// `sizeLimit`, no known format). An empty extension when `stop` was set meanwhile.
std::variant<std::string, std::vector<std::string>> examineDat(const DatSource& dat,
                                                               std::uint64_t sizeLimit,
                                                               const std::atomic<bool>* stop,
                                                               dos::host::Fd& held);

// A DAT of a set, held open, with the format it is loaded as (".ndb", ...).
struct OpenedDat {
    DatSource source;
    dos::host::Fd fd;
    std::string format;
};

// Opens every DAT of `set` and tells each one's format, before any is loaded: a set is taken
// whole, and a DAT renamed or replaced afterwards changes nothing. The lines to show when one
// cannot be loaded, or the interruption's when `stop` was set.
std::variant<std::vector<OpenedDat>, std::vector<std::string>> openDats(
    const std::vector<DatSource>& set, std::uint64_t sizeLimit, const std::atomic<bool>* stop);

struct DatFile {
    std::string name;    // as it stands in the folder, e.g. EICAR.DAT
    std::string format;  // the extension it was loaded as, without the dot
    unsigned signatures = 0;
};

// The engine's private folder (mkdtemp): the links it opens the DATs by, and its temporary files
// while it scans (the engine makes a folder there for each file it scans, and where it cannot, it
// finds nothing in the file: so the folder lives as long as the engine scans). Made when first
// asked for, in the temporary folder or, where that is full or read-only, in the user's runtime
// folder or home, and held locked while it is in use (link_leftovers.h); removed with what it holds
// when the object goes, or by remove() on the way out of an interrupted load. Empty when no folder
// can be made.
class LinkFolder {
  public:
    LinkFolder() = default;
    ~LinkFolder() { remove(); }
    LinkFolder(const LinkFolder&) = delete;
    LinkFolder& operator=(const LinkFolder&) = delete;
    // Once made, the name never changes: when Ctrl-C interrupts a load, another process removes
    // the folder while the load may still be reading it.
    const std::filesystem::path& path() const;
    void remove();

  private:
    mutable bool tried_ = false;
    mutable std::filesystem::path path_;
    bool removed_ = false;
    mutable dos::host::Fd held_;  // locked while the folder is in use (link_leftovers.h)
};

// The engine with a DAT set loaded and compiled; shared by all scanning threads.
class Engine {
  public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Loads the DATs of `set` (opened in their held folders), each at most `sizeLimit` bytes,
    // and compiles the engine, linking the DATs in `links`, which must stay as long as the engine
    // scans (its temporary files go there too). On failure returns the lines to show:
    // the first names the DAT and says why, the others (if any) tell more. Gives up between two
    // DATs once `stop` is set.
    std::optional<std::vector<std::string>> load(const std::vector<DatSource>& set,
                                                 const LinkFolder& links,
                                                 std::uint64_t sizeLimit = kDatSizeLimit,
                                                 const std::atomic<bool>* stop = nullptr);
    // The same for a set opened already (openDats).
    std::optional<std::vector<std::string>> load(const std::vector<OpenedDat>& set,
                                                 const LinkFolder& links,
                                                 const std::atomic<bool>* stop = nullptr);
    // Loads every DAT of `folder`, in a private folder the engine keeps; the first line of a
    // failure, or nullopt.
    std::optional<std::string> loadFolder(const std::filesystem::path& folder);

    const std::vector<DatFile>& dats() const { return dats_; }
    unsigned signatures() const;
    cl_engine* get() const { return engine_; }

  private:
    LinkFolder ownFolder_;  // of loadFolder(), removed after the engine
    cl_engine* engine_ = nullptr;
    std::vector<DatFile> dats_;
};

// Starts the engine library once per process; the message on failure.
std::optional<std::string> initEngineLibrary();

// A size for a message: "1 GB", "700 MB", "12345 bytes".
std::string sizeText(std::uint64_t bytes);

}  // namespace scanpm
