// A stand-in program for the command interpreter tests: prints each of its arguments (argv[0]
// included) on a line of its own in hexadecimal, so a test sees every byte that arrived. With
// ZENTIS_ARGPRINT_STDIN set it copies its standard input after the arguments, with
// ZENTIS_ARGPRINT_ENV it prints its environment, one NAME=VALUE a line, and it exits with the
// status in ZENTIS_ARGPRINT_EXIT.
#include <cstdio>
#include <cstdlib>

extern char** environ;

int main(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        for (const char* p = argv[i]; *p != '\0'; ++p) {
            std::printf("%02x", static_cast<unsigned char>(*p));
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    if (std::getenv("ZENTIS_ARGPRINT_ENV") != nullptr) {
        for (char** e = environ; *e != nullptr; ++e) {
            std::printf("%s\n", *e);
        }
    }
    if (std::getenv("ZENTIS_ARGPRINT_STDIN") != nullptr) {
        int c;
        while ((c = std::getchar()) != EOF) {
            std::putchar(c);
        }
    }
    const char* status = std::getenv("ZENTIS_ARGPRINT_EXIT");
    return status != nullptr ? std::atoi(status) : 0;
}
