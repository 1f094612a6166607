// DOS's messages for the results of a lookup (see messages.h).
#include "host/messages.h"

namespace dos::host {

std::string shortName(std::string_view name, size_t max) {
    name = name.substr(0, name.find('\0'));
    if (name.size() <= max) {
        return std::string(name);
    }
    // Cut on a character boundary: never inside a UTF-8 sequence.
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(name.substr(0, cut)) + "...";
}

std::string lookupMessage(Lookup status, std::string_view dosName, char drive) {
    const std::string shown = shortName(dosName);
    if (drive == 0) {
        drive = splitDosPath(dosName).drive;
    }
    switch (status) {
        case Lookup::NotReady:
            return std::string("Not ready reading drive ") + drive;
        case Lookup::BadDrive:
            return "Invalid drive specification";
        case Lookup::NoPath:
            return "Path not found - " + shown;
        case Lookup::BadName:
            return "Invalid file name - " + shown;
        case Lookup::NotFound:
        case Lookup::Found:
            break;
    }
    return "File not found - " + shown;
}

}  // namespace dos::host
