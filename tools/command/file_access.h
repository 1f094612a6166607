// Files on the drives, as the commands reach them.
//
// Every file action after a name's lookup goes through the host-file layer (host/):
// the entry's folder is held as a handle opened beneath its drive, so a folder swapped for a link
// between the lookup and the action leads nowhere outside the drive.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "dos/names.h"
#include "host/fd.h"
#include "host/lookup.h"

namespace command {

// Opens a resolved file for reading. The name is opened beneath its drive; only the entry's own
// link may lead elsewhere, as DOS reads through a link wherever it points. Never waits on a FIFO
// and never opens anything but a regular file (errno EINVAL then). An empty Fd with errno set.
dos::host::Fd openForReading(const dos::Resolved& r);
// The resolved entry of a file that an expansion or a folder walk found in `folder`.
dos::Resolved fileIn(const dos::Resolved& folder, const std::filesystem::path& file);
// The identity (device and inode) of what a name reads, or of the entry itself with `ownEntry`;
// nullopt when there is none.
std::optional<std::pair<dev_t, ino_t>> identityOf(const dos::Resolved& r, bool ownEntry = false);
// The files a name with wildcards stands for, less the replacements of a redirection still being
// written (DEL *.* > LOG.TXT must not take LOG.TXT's new text for a file of the folder).
dos::Expansion expandFiles(const std::string& name);

}  // namespace command
