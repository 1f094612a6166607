// What one scan does to the infected files it finds (see infected_files.h).
#include "tools/scanpm/infected_files.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "dos/names.h"
#include "host/beneath.h"
#include "host/entries.h"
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
    // An empty relative path would be the drive's folder itself, which leaves no file name to act
    // on. errno is set by hand because act() builds its message from it.
    if (!rel || rel->empty()) {
        errno = EXDEV;
        return std::nullopt;
    }
    dos::host::Place p;
    // An O_PATH handle is enough, as the folder only serves as the anchor for the name. For a
    // relative path A/B.COM the folder is A and the name B.COM.
    p.folder = dos::host::openBeneath(plan_.tree.drive, rel->parent_path(), O_PATH | O_DIRECTORY);
    p.name = rel->filename().string();
    if (!p.folder) {
        return std::nullopt;
    }
    return p;
}

InfectedFiles::Action InfectedFiles::act(const TreeEntry& e, const EntryResult& r,
                                         const std::string& path) {
    // Device and inode identify the file whatever name led to it, so a second hard link or a link
    // to it ends here.
    if (const auto seen = handled_.find({r.dev, r.ino}); seen != handled_.end()) {
        return {Action::Kind::AlreadyDone, " - the same file as " + seen->second.metAs};
    }
    // Moving takes precedence: with a move folder set, the file is moved even if deletion is asked
    // for too.
    const std::string verb = plan_.moveInto != nullptr ? "moved" : "deleted";
    if (!own_) {
        own_ = OwnPrograms::ofThisProcess();
    }
    // A refusal is not remembered, so the same program met under another name is refused again
    // with the full reason.
    if (own_->holds(r.dev, r.ino)) {
        return {Action::Kind::Failed, " - not " + verb + ": " + kOwnProgram};
    }
    if (plan_.beforeAction) {
        plan_.beforeAction(e.dos);
    }
    const auto place = placeOf(e, r);
    // errno still holds what placeOf left, so nothing that could change it may come between the
    // two.
    if (!place) {
        return {Action::Kind::Failed,
                " - not " + verb + ": " +
                    (errno == EXDEV ? std::string(kChanged) : std::strerror(errno))};
    }
    const Action done = plan_.moveInto != nullptr ? move(*place, r) : remove(*place, r);
    // A failed action is not recorded, so the file gets another attempt if it is met again under a
    // different name.
    if (done.kind != Action::Kind::Failed) {
        remember(e, r, path);
    }
    return done;
}

void InfectedFiles::remember(const TreeEntry& e, const EntryResult& r, const std::string& path) {
    // Two names are kept: the path it was met under, for later findings, and its own DOS name,
    // which differs when a link led to it. realDos is filled only for linked entries, hence the
    // fallback to e.dos.
    handled_.emplace(std::make_pair(r.dev, r.ino),
                     Handled{path, r.realDos.empty() ? e.dos : r.realDos});
}

const std::string* InfectedFiles::actedOnAs(const EntryResult& r) const {
    const auto seen = handled_.find({r.dev, r.ino});
    return seen == handled_.end() ? nullptr : &seen->second.file;
}

InfectedFiles::Action InfectedFiles::move(const dos::host::Place& at, const EntryResult& r) {
    const MoveResult m = plan_.moveInto->move(at, r.dev, r.ino);
    // An empty name is how the move reports failure; the reason is then in `error`.
    if (m.name.empty()) {
        return {Action::Kind::Failed, " - not moved: " + m.error};
    }
    std::string into = plan_.moveDos;
    if (into.empty() || into.back() != '\\') {
        into += '\\';
    }
    return {Action::Kind::Moved, " - moved to " + into + dos::upper(m.name)};
}

InfectedFiles::Action InfectedFiles::remove(const dos::host::Place& at, const EntryResult& r) {
    // The result holds the reason for a failure; an empty one means the file is gone.
    if (auto failed = deleteInfected(at, r.dev, r.ino)) {
        return {Action::Kind::Failed, " - not deleted: " + *failed};
    }
    return {Action::Kind::Deleted, " - deleted"};
}

}  // namespace scanpm
