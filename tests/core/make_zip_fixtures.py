#!/usr/bin/env python3
"""Builds the ZIP fixtures of the reader tests with tools we did not write: Info-ZIP's
zip and Python's zipfile. Usage: make_zip_fixtures.py OUTDIR

Every file's content is entry_content(name, lines), which the tests compute too, and
every file's modification time is STAMP in local time, so the stored MS-DOS time is
known without reading the archive."""
import io
import os
import shutil
import subprocess
import sys
import time
import zipfile

STAMP = (2021, 6, 15, 10, 20, 30)


def entry_content(name, lines):
    return "".join(f"line {i} of {name}\n" for i in range(lines)).encode()


def put(root, name, lines, mode=0o644):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(entry_content(name, lines))
    os.chmod(path, mode)
    stamp = time.mktime(STAMP + (0, 0, -1))
    os.utime(path, (stamp, stamp))


def zip_cmd(cwd, *args):
    subprocess.run(["zip", "-q", "-X", *args], cwd=cwd, check=True)


def info(name, attr=0x20, method=zipfile.ZIP_DEFLATED):
    zi = zipfile.ZipInfo(name, STAMP)
    zi.external_attr = attr
    zi.compress_type = method
    zi.create_system = 0  # MS-DOS: the attribute byte is what Windows tools write
    return zi


class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek back in, so it writes data descriptors."""

    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)


def main(out):
    src = os.path.join(out, "src")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(src)

    # Info-ZIP: a stored and a deflated entry, a read-only file, a subfolder with its
    # folder entry, an empty folder.
    put(src, "stored.bin", 5000)
    put(src, "deflated.txt", 45000)  # inflates to several pieces
    put(src, "readonly.txt", 3, 0o444)
    put(src, "sub/inner.txt", 20)
    put(src, "sub/deeper/leaf.txt", 2)
    os.makedirs(os.path.join(src, "emptydir"))
    zip_cmd(src, "-0", "../infozip.zip", "stored.bin")
    zip_cmd(src, "-9", "-r", "../infozip.zip", "deflated.txt", "readonly.txt", "sub", "emptydir")

    # Info-ZIP with a password on the second entry only.
    put(src, "plain.txt", 4)
    put(src, "secret.txt", 4)
    zip_cmd(src, "../encrypted.zip", "plain.txt")
    zip_cmd(src, "-P", "secret", "../encrypted.zip", "secret.txt")

    # Info-ZIP writing to a pipe: it cannot seek back, so sizes and CRC follow the data.
    with open(os.path.join(out, "piped.zip"), "wb") as f:
        p = subprocess.Popen(["zip", "-q", "-X", "-", "deflated.txt", "readonly.txt"],
                             cwd=src, stdout=subprocess.PIPE)
        f.write(p.stdout.read())
        if p.wait() != 0:
            raise SystemExit("zip to a pipe failed")

    # Python's zipfile: stored and deflated, attributes, a folder with and one without
    # the folder bit, two top-level entries of the same name.
    with zipfile.ZipFile(os.path.join(out, "python.zip"), "w") as z:
        z.writestr(info("Patch.txt", method=zipfile.ZIP_STORED), entry_content("Patch.txt", 10))
        z.writestr(info("big.dat"), entry_content("big.dat", 120000))
        z.writestr(info("ro.dll", attr=0x21), entry_content("ro.dll", 5))
        z.writestr(info("hidden.dll", attr=0x22), entry_content("hidden.dll", 5))
        z.writestr(info("withbit/", attr=0x10), b"")
        z.writestr(info("nobit/", attr=0), b"")
        z.writestr(info("nobit/file.txt"), entry_content("nobit/file.txt", 7))
        z.writestr(info("twice.txt"), entry_content("twice.txt", 1))
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            z.writestr(info("twice.txt"), entry_content("twice.txt", 2))

    # Python's zipfile on an unseekable stream: data descriptors with signature.
    with open(os.path.join(out, "python_stream.zip"), "wb") as f:
        with zipfile.ZipFile(Unseekable(f), "w") as z:
            for name, lines, method in (("a.txt", 50, zipfile.ZIP_DEFLATED),
                                        ("b.bin", 3, zipfile.ZIP_STORED)):
                with z.open(info(name, method=method), "w") as e:
                    e.write(entry_content(name, lines))

    with zipfile.ZipFile(os.path.join(out, "empty.zip"), "w"):
        pass

    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main(sys.argv[1])
