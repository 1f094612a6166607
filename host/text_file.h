// DOS text files.
//
// Every text file the system reads or writes (PROFILE$, OLDZIP$, VER.TXT, DIR.TXT, SCANPM.LOG, the
// boot files, batch files) goes through these two classes. Writing ends every line with CR LF. On
// reading, the text ends at the end of the file or at the first character 26 (the DOS end-of-text
// mark); a line ends at CR LF (a bare LF is accepted too) and the line ending is not part of the
// line; a last line without a line end is still a line.
//
// The files are RAII objects: a file is closed when its object goes away, so a failing step that
// unwinds leaves no file open. A failing open, read or write throws FileError; the program's
// recovery route catches it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/fd.h"
#include "host/replace.h"

namespace dos {

class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TextReader {
  public:
    // Opens the DOS name for reading; throws FileError when it cannot be opened.
    explicit TextReader(std::string_view dosName);
    // Reads a file already held open (a batch file the interpreter opened beneath its drive);
    // `name` is what messages call it. Throws FileError when it is no file that can be read.
    TextReader(host::Fd file, std::string_view name);
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // Reads the next line into `line`. Returns false at the end of the text.
    bool readLine(std::string& line);
    // Reads the next line, keeping at most `limit` bytes of it; the rest of the line is read and
    // dropped, so a line of any length takes bounded memory. Returns false at the end of the text.
    bool readLine(std::string& line, size_t limit);
    // Reads past the next `count` lines (a last line without a line end included) and returns
    // how many there were; skipLines(UINT64_MAX) counts the lines that remain.
    std::uint64_t skipLines(std::uint64_t count);
    // Reads the next character of the text. Returns false at the end of the text.
    bool readChar(char& c);
    void close();

  private:
    void open(host::Fd fd);
    bool fill();
    std::FILE* file_ = nullptr;
    std::string name_;
    std::unique_ptr<char[]> buf_;
    size_t pos_ = 0, len_ = 0;
    bool ended_ = false;     // end of file or character 26 seen
    bool markSeen_ = false;  // the buffer holds the text up to its character 26
};

class TextWriter {
  public:
    // Creates (or replaces) the file named by the DOS name; throws FileError when it cannot (a
    // missing folder, a read-only file, no disk). The old file stays as it was until close()
    // has written the new one in full; a writer dropped without close() changes nothing.
    explicit TextWriter(std::string_view dosName);
    ~TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    void writeLine(std::string_view line);  // the text, then CR LF
    void write(std::string_view text);      // the text as it stands
    // Flushes and closes; throws FileError when the data could not be written.
    void close();

  private:
    std::FILE* file_ = nullptr;
    std::string name_;
    // The new file, written beside the one it replaces until close(); none for a device.
    std::unique_ptr<host::Replacement> replacement_;
};

// The whole text of a file (up to the first character 26). Throws FileError.
std::string readText(std::string_view dosName);

}  // namespace dos
