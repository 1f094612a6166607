#!/usr/bin/env python3
"""Generates the scan benchmark's corpus: a folder tree of many files of mixed sizes (random
bytes, text, zips), a few of them infected - some in the open, some inside zips - with the
project's demo signatures. Names are upper case, as a DOS drive shows them.

    make_scan_corpus.py DIR [--files N] [--megabytes M] [--seed S]

Prints the number of files and bytes written."""
import argparse
import io
import os
import random
import zipfile

EICAR = rb"X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
STONED = b"Your PC is now Stoned!"
CONCEPT = b"That's enough to prove my point"
SAMPLE = b"This file stands for a known virus in the demo of the scanner.\r\n"

EXTENSIONS = ["EXE", "COM", "DLL", "DOC", "TXT", "BIN", "DAT", "XLS", "SYS", "HLP"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--files", type=int, default=2400)
    ap.add_argument("--megabytes", type=int, default=560)
    ap.add_argument("--seed", type=int, default=1994)
    a = ap.parse_args()
    rnd = random.Random(a.seed)
    total = a.megabytes * 1024 * 1024
    folders = ["DIR%02d\\SUB%d" % (i, j) for i in range(24) for j in range(4)]
    # Sizes: mostly small files, a few large ones, summing to about the total.
    weights = [rnd.paretovariate(1.2) for _ in range(a.files)]
    scale = total / sum(weights)
    sizes = [max(64, min(int(w * scale), 40 * 1024 * 1024)) for w in weights]
    infected = set(rnd.sample(range(a.files), 12))
    zipped = set(rnd.sample(range(a.files), 60))
    written = 0
    for i in range(a.files):
        folder = os.path.join(a.dir, *folders[i % len(folders)].split("\\"))
        os.makedirs(folder, exist_ok=True)
        size = sizes[i]
        if i % 7 == 0:
            data = bytearray((b"TEXT LINE %06d OF THE BENCHMARK CORPUS\r\n" % i) * (size // 40 + 1))[:size]
        else:
            data = bytearray(rnd.randbytes(size))
        kind = i % 4
        if i in infected:
            if kind == 0:
                data = bytearray(EICAR)  # the test file itself
            elif kind == 1:
                at = rnd.randrange(0, max(1, len(data) - len(STONED)))
                data[at:at + len(STONED)] = STONED
            elif kind == 2:
                at = rnd.randrange(0, max(1, len(data) - len(CONCEPT)))
                data[at:at + len(CONCEPT)] = CONCEPT
            else:
                data = bytearray(SAMPLE)
        name = "F%05d.%s" % (i, EXTENSIONS[i % len(EXTENSIONS)])
        if i in zipped:
            buf = io.BytesIO()
            with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED) as z:
                z.writestr(name, bytes(data))
                z.writestr("README.TXT", b"Files of the archive.\r\n" * 20)
                if i % 3 == 0:
                    z.writestr("INNER.COM", EICAR if i % 5 == 0 else rnd.randbytes(300))
            data = buf.getvalue()
            name = "A%05d.ZIP" % i
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        written += len(data)
    print("%d files, %d bytes" % (a.files, written))


if __name__ == "__main__":
    main()
