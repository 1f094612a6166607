// SMARTDRV.EXE of the demo machine's Windows folder: stands in for the disk cache that the rescue
// boot loads to speed up scanning, so that AUTOEXEC.BAT's LH SMARTDRV runs. Here the host caches
// the disks itself, so it only says what it stands for.
#include <cstdio>

int main() {
    std::fputs("SMARTDRV stand-in: the host caches the disks; no disk cache was installed.\r\n",
               stdout);
    return 0;
}
