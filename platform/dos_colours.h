// The sixteen DOS text colours and the ANSI colour numbers of a terminal.
//
// Both number the same eight colours, in a different order: DOS counts black, blue, green, cyan,
// red, magenta, brown, grey; ANSI black, red, green, yellow, blue, magenta, cyan, white. 8-15 are
// the bright versions in both. Swapping bits 0 and 2 turns one numbering into the other, both ways.
#pragma once

namespace zentis {

constexpr int kDosAnsiSwap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// DOS colour 0-15 as ANSI colour 0-15, and back (the same mapping).
constexpr int ansiOfDos(int dos) {
    return kDosAnsiSwap[dos & 7] + (dos & 8);
}
constexpr int dosOfAnsi(int ansi) {
    return ansiOfDos(ansi);
}

}  // namespace zentis
