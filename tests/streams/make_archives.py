#!/usr/bin/env python3
"""Writes the archives the stream tests and benchmark read, with Python's own
zipfile module (entries stored), into the folder given.

    make_archives.py FOLDER           test archives
    make_archives.py FOLDER --many N  one archive of N entries, many.zip

Every file's content is text derived from its path inside the archive
("content of " + path), so readers can check what they read.
"""
import os
import struct
import sys
import zipfile

FIXED_TIME = (2020, 1, 2, 3, 4, 6)


def content(path):
    return ("content of " + path + "\n").encode("utf-8")


def add_file(archive, path, data=None, compress=zipfile.ZIP_STORED):
    info = zipfile.ZipInfo(path, FIXED_TIME)
    info.compress_type = compress
    archive.writestr(info, content(path) if data is None else data)


def add_folder(archive, path):
    info = zipfile.ZipInfo(path, FIXED_TIME)
    info.external_attr = 0o40755 << 16
    archive.writestr(info, b"")


def write(folder, name, entries, comment=None):
    path = os.path.join(folder, name)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        for entry in entries:
            entry(archive)
        if comment is not None:
            archive.comment = comment
    return path


def file_entry(path, data=None, compress=zipfile.ZIP_STORED):
    return lambda archive: add_file(archive, path, data, compress)


def folder_entry(path):
    return lambda archive: add_folder(archive, path)


def set_end_signature(path, signature):
    with open(path, "r+b") as f:
        f.seek(-22, os.SEEK_END)
        assert struct.unpack("<I", f.read(4))[0] == 0x06054B50
        f.seek(-22, os.SEEK_END)
        f.write(signature)


def test_archives(folder):
    # The first entry's name is not ASCII, so zipfile marks it UTF-8.
    write(folder, "utf8.zip", [
        file_entry("Ünïcode/naïve €.txt"),
        folder_entry("Kits/"),
        file_entry("Kits/01 Basic.xml"),
        file_entry("Kits/02 Other.xml"),
        file_entry("Instruments/01 Kick/Deep Kick.txt"),
        file_entry("Instruments/01 Kick/deep kick.txt"),
        file_entry("a/b/c/d/deep.bin", bytes(range(256)) * 9),
        file_entry("empty.txt", b""),
        # The folder's own record after a file that needed it.
        file_entry("Late/inner.txt"),
        folder_entry("Late/"),
    ])
    # Plain ASCII names in a known order, for the damaged variants.
    write(folder, "plain.zip", [
        file_entry("one.txt"),
        file_entry("dir/two.txt"),
        file_entry("dir/three.txt"),
    ])
    vxta = write(folder, "vxta.big", [
        file_entry("Kits/01 Basic.xml"),
        file_entry("readme.txt"),
    ])
    set_end_signature(vxta, b"Vxta")
    write(folder, "deflated.zip", [
        file_entry("stored.txt"),
        file_entry("packed.txt", b"x" * 4000, zipfile.ZIP_DEFLATED),
        file_entry("stored2.txt"),
    ])
    write(folder, "comment.zip", [file_entry("one.txt")], comment=b"a comment")
    write(folder, "empty.zip", [])
    write(folder, "dotdot.zip", [
        file_entry("good.txt"),
        file_entry("../evil.txt"),
        file_entry("sub/../../evil2.txt"),
        file_entry("./dot.txt"),
    ])


def many_archive(folder, count):
    entries = [file_entry("Folder %02d/Entry %04d.wav" % (i % 10, i), bytes([i % 251]) * 2048)
               for i in range(count)]
    write(folder, "many.zip", entries)


def main():
    if len(sys.argv) == 4 and sys.argv[2] == "--many":
        many_archive(sys.argv[1], int(sys.argv[3]))
    elif len(sys.argv) == 2:
        test_archives(sys.argv[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
