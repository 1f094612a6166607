// Running DOS command lines and probing for files.
//
// Almost everything the program does to files, disks and the network it does by composing a
// command line and handing it to the DOS command interpreter. The program never reads an exit
// status: it learns what happened only by probing for files afterwards.
//
// A command line is built from pieces. Ordinary text is interpreted by the command interpreter as
// if typed at the prompt (redirections, %VARIABLES%, switches). A literal piece (a typed scan path,
// a name learned from a server) reaches the program as exactly one argument, byte for byte, while
// the line shown on screen reads as if the piece were plain text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentis {

class CommandLine {
  public:
    CommandLine() = default;
    CommandLine(std::string_view text) { add(text); }    // NOLINT: plain lines read naturally
    CommandLine(const char* text) { add(text); }         // NOLINT
    CommandLine(const std::string& text) { add(text); }  // NOLINT

    CommandLine& add(std::string_view text);          // interpreted text
    CommandLine& addLiteral(std::string_view bytes);  // one argument, taken as it stands

    // The line as the user reads it on screen.
    std::string display() const;
    // The line as handed to the command interpreter (literal pieces sealed).
    std::string encoded() const;

  private:
    struct Piece {
        std::string text;
        bool literal;
    };
    std::vector<Piece> pieces_;
};

class Commands {
  public:
    virtual ~Commands() = default;
    // Runs the line through the command interpreter in the current folder and returns when it has
    // ended. The command shares the console: it writes at the cursor and may read keys.
    virtual void runCommand(const CommandLine& line) = 0;
    // Opens the named file for reading and closes it again; false when the open fails for any
    // reason. "A:\COMMAND.COM" looks on drive A:, a plain name in the current folder.
    virtual bool fileExists(std::string_view dosName) = 0;
    // The same probe, also telling how many bytes the file holds (what DIR would list); nullopt
    // when fileExists would be false.
    virtual std::optional<std::uint64_t> fileSize(std::string_view dosName) = 0;
    // True when Ctrl-C was typed while the last command ran (or was waiting for it): the user
    // stopped it. What it did is still learnt only from the files it left.
    virtual bool stoppedByUser() const { return false; }
};

// The DOS probes themselves, shared by every Commands implementation.
bool probeFile(std::string_view dosName);
std::optional<std::uint64_t> probeFileSize(std::string_view dosName);

}  // namespace zentis
