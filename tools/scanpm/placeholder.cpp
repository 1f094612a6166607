// Stands in for the virus scanner in a working folder until the scanner itself is installed, so
// that the program finds a SCANPM.EXE and its menus can be reached.
#include <cstdio>

int main() {
    std::fputs("No virus scanner is installed in this folder yet.\r\n", stdout);
    return 1;
}
