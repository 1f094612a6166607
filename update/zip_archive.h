// What the update learns about a downloaded archive before it lets UNZIP extract from it: the
// archive reader of dos/zip_archive.h, which UNZIP uses as well.
#pragma once

#include "dos/zip_archive.h"

namespace zentis {

using dos::zip::listZipArchive;
using dos::zip::zipEntriesIntact;
using dos::zip::ZipEntry;

}  // namespace zentis
