// What one scan does to the infected files it finds (see infected_files.h).
#include "tools/scanpm/infected_files.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "dos/names.h"
#include "tools/scanpm/actions.h"

namespace scanpm {

std::optional<dos::host::Place> InfectedFiles::placeOf(const TreeEntry& e,
                                                       const EntryResult& r) const {
    if (!e.viaLink) {
        return dos::host::placeIn(e.folder->get(), e.name);
    }
    // The walk made sure the link leads inside the drive; the file it led to when it was scanned
    // is found again from there.
    const auto rel = dos::host::relativeWithin(r.realHost, plan_.tree.driveHost);
    if (!rel || rel->empty()) {
        errno = EXDEV;
        return std::nullopt;
    }
    dos::host::Place p;
    p.folder = dos::host::openBeneath(plan_.tree.drive, rel->parent_path(), O_PATH | O_DIRECTORY);
    p.name = rel->filename().string();
    if (!p.folder) {
        return std::nullopt;
    }
    return p;
}

InfectedFiles::Action InfectedFiles::act(const TreeEntry& e, const EntryResult& r,
                                         const std::string& path) {
    if (const auto seen = handled_.find({r.dev, r.ino}); seen != handled_.end()) {
        return {Action::Kind::AlreadyDone, " - the same file as " + seen->second};
    }
    if (plan_.beforeAction) {
        plan_.beforeAction(e.dos);
    }
    const auto place = placeOf(e, r);
    if (!place) {
        const std::string verb = plan_.moveInto != nullptr ? "moved" : "deleted";
        return {Action::Kind::Failed,
                " - not " + verb + ": " +
                    (errno == EXDEV ? std::string(kChanged) : std::strerror(errno))};
    }
    return plan_.moveInto != nullptr ? move(*place, r, path) : remove(*place, r, path);
}

InfectedFiles::Action InfectedFiles::move(const dos::host::Place& at, const EntryResult& r,
                                          const std::string& path) {
    const MoveResult m = plan_.moveInto->move(at, r.dev, r.ino);
    if (m.name.empty()) {
        return {Action::Kind::Failed, " - not moved: " + m.error};
    }
    handled_.emplace(std::make_pair(r.dev, r.ino), path);
    std::string into = plan_.moveDos;
    if (into.empty() || into.back() != '\\') {
        into += '\\';
    }
    return {Action::Kind::Moved, " - moved to " + into + dos::upper(m.name)};
}

InfectedFiles::Action InfectedFiles::remove(const dos::host::Place& at, const EntryResult& r,
                                            const std::string& path) {
    if (auto failed = deleteInfected(at, r.dev, r.ino)) {
        return {Action::Kind::Failed, " - not deleted: " + *failed};
    }
    handled_.emplace(std::make_pair(r.dev, r.ino), path);
    return {Action::Kind::Deleted, " - deleted"};
}

}  // namespace scanpm
