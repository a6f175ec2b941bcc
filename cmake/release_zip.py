#!/usr/bin/python3
"""Packs a folder into a zip archive that is the same from build to build:
its files and folders in name order under the folder's own name, each dated
SOURCE_DATE_EPOCH (a zip holds local times; the archive's are UTC), with
fixed attributes and no owner or access times, compressed alike.

usage: SOURCE_DATE_EPOCH=SECONDS release_zip.py ARCHIVE FOLDER"""
import os
import sys
import time
import zipfile
from pathlib import Path

MS_DOS = 0  # the system that made the entries: attributes as Windows has them
DIRECTORY_ATTRIBUTE, FILE_ATTRIBUTE = 0x10, 0x20


def entry(name, when):
    info = zipfile.ZipInfo(name, date_time=when)
    info.create_system = MS_DOS
    return info


def pack(archive, folder, epoch):
    when = time.gmtime(epoch)[:6]
    folder = Path(folder)
    paths = sorted([folder, *folder.rglob("*")], key=lambda p: p.relative_to(folder.parent).as_posix())
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
        for path in paths:
            name = path.relative_to(folder.parent).as_posix()
            if path.is_dir():
                info = entry(name + "/", when)
                info.external_attr = DIRECTORY_ATTRIBUTE
                out.writestr(info, b"")
            else:
                info = entry(name, when)
                info.external_attr = FILE_ATTRIBUTE
                info.compress_type = zipfile.ZIP_DEFLATED
                out.writestr(info, path.read_bytes())


if __name__ == "__main__":
    if len(sys.argv) != 3 or "SOURCE_DATE_EPOCH" not in os.environ:
        sys.exit(__doc__.split("\n\n")[-1])
    pack(sys.argv[1], sys.argv[2], int(os.environ["SOURCE_DATE_EPOCH"]))
