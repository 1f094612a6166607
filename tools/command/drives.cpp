// Each drive's current folder as the prompt and CD show it. The folders themselves are kept by
// the dos library, so every name a command resolves sees the same ones.
#include "host/lookup.h"
#include "tools/command/interpreter.h"

namespace command {

namespace fs = std::filesystem;

std::string dosFolderName(char drive, const fs::path& folder) {
    return dos::toDosPath(folder, drive).value_or(std::string{drive, ':', '\\'});
}

std::string Interpreter::currentFolder(char drive) const {
    return dosFolderName(drive, dos::currentFolderOf(drive));
}

}  // namespace command
