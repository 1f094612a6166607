// The three text files that drive the rescue boot: AUTOEXEC.BAT and CONFIG.SYS, which DOS reads
// when it starts from the boot disk, and COPYF.BAT, which copies the three AV disks onto the RAM
// drive Z:, joins and unzips them there and starts the program from it. They are written afresh
// into the current folder on every full entry to the disk menu; the disk procedures only copy them.
#include <initializer_list>
#include <string_view>

#include "disks/disk_screens.h"
#include "host/text_file.h"

namespace zentis {

namespace {

constexpr std::string_view kAutoexec[] = {
    "@ECHO OFF",      "LH SMARTDRV",           "XMSDSK 10240 Z: /Y",
    "PATH=A:\\;Z:\\", "COPY COMMAND.COM Z:\\", "SET COMSPEC=Z:\\COMMAND.COM",
    "COPYF",
};

// Windows ME loads its memory manager itself, so its CONFIG.SYS starts without the HIMEM line.
constexpr std::string_view kHimemLine = "DEVICE=HIMEM.SYS /TESTMEM:OFF";
constexpr std::string_view kConfig[] = {
    "FILES=20", "BUFFERS=20", "DOS=HIGH,UMB", "STACKS=9,256", "LASTDRIVE=Z",
};

// One block for each AV disk: ask for it until its piece is there, then copy the piece over.
constexpr std::string_view kCopyf[] = {
    "@ECHO OFF",
    "CLS",
    "ECHO COPYING FILES TO RAM DRIVE",
    "COPY COPYF.BAT Z:\\",
    "COPY CARVE.EXE Z:\\",
    "COPY UNZIP.EXE Z:\\",
    "Z:",
    ":DISK1",
    "CLS",
    "ECHO INSERT DISK AV001 AND THEN",
    "PAUSE",
    "IF NOT EXIST A:\\AV.001 GOTO DISK1",
    "CLS",
    "ECHO COPYING AV.001 TO RAM DRIVE",
    "COPY A:\\AV.001 Z:\\",
    ":DISK2",
    "CLS",
    "ECHO INSERT DISK AV002 AND THEN",
    "PAUSE",
    "IF NOT EXIST A:\\AV.002 GOTO DISK2",
    "CLS",
    "ECHO COPYING AV.002 TO RAM DRIVE",
    "COPY A:\\AV.002 Z:\\",
    ":DISK3",
    "CLS",
    "ECHO INSERT DISK AV003 AND THEN",
    "PAUSE",
    "IF NOT EXIST A:\\AV.003 GOTO DISK3",
    "CLS",
    "ECHO COPYING AV.003 TO RAM DRIVE",
    "COPY A:\\AV.003 Z:\\",
    "CLS",
    "ECHO JOINING AND UNZIPPING",
    "CARVE /J AV.ZIP",
    "ERASE AV.001",
    "ERASE AV.002",
    "ERASE AV.003",
    "UNZIP AV.ZIP",
    "ERASE AV.ZIP",
    "CLS",
    "ECHO INSERT BOOT DISK AND THEN",
    "PAUSE",
    "AVPROG",
    "CLS",
    "ECHO TYPE AVPROG TO RESTART PROGRAM",
    "ECHO COPY SCAN REPORT FILE TO HARD DRIVE IF DESIRED",
    "ECHO THE REPORT FILE IS IN VOLATILE MEMORY",
};

// Each file is complete and closed before the next is begun.
template <typename Lines>
void writeFile(const char* name, std::initializer_list<std::string_view> head, const Lines& body) {
    dos::TextWriter file(name);
    for (std::string_view line : head) {
        file.writeLine(line);
    }
    for (std::string_view line : body) {
        file.writeLine(line);
    }
    file.close();
}

}  // namespace

void writeBootFiles(const RunState& state) {
    writeFile("AUTOEXEC.BAT", {}, kAutoexec);
    if (state.windowsVersion == 49) {
        writeFile("CONFIG.SYS", {}, kConfig);
    } else {
        writeFile("CONFIG.SYS", {kHimemLine}, kConfig);
    }
    writeFile("COPYF.BAT", {}, kCopyf);
}

}  // namespace zentis
