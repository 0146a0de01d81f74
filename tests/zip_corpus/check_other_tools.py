#!/usr/bin/env python3
"""Pennant's ZIP reader against archives that other tools made, each entry
compared byte for byte with what Info-ZIP's unzip extracts from the same
archive (and, for Python's archives, with Python's zipfile).

The corpus is made here, at test time: Info-ZIP's zip at levels 0 to 9 and
streamed to a pipe (data descriptors), with an archive comment; Python's
zipfile stored and at every deflate level; 7-Zip's own deflate encoder at
three levels; libarchive's bsdtar, stored and deflated. Entries sit around
every multiple of 64 KiB up to 256 KiB, text-like, random and mixed; with
empty files and folders, a UTF-8 name, and names of 259 and 260 characters.
The reader is free of Win32 and runs natively here.
"""
import filecmp
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CHUNK = 64 * 1024
WORDS = "page window signal click core bridge report switch registry archive entry".split()


def make_tree(tree):
    rng = random.Random(20261216)
    for multiple in range(1, 5):
        for delta in (-1, 0, 1, 300):
            size = multiple * CHUNK + delta
            text = " ".join(rng.choices(WORDS, k=size // 4)).encode()[:size]
            noise = rng.randbytes(size)
            mixed = b"".join(text[i:i + 8192] if (i // 8192) % 2 else noise[i:i + 8192]
                             for i in range(0, size, 8192))
            for kind, data in (("text", text), ("noise", noise), ("mixed", mixed)):
                (tree / "data" / f"{kind}-{size}.bin").parent.mkdir(parents=True, exist_ok=True)
                (tree / "data" / f"{kind}-{size}.bin").write_bytes(data)
    (tree / "empty.txt").write_bytes(b"")
    (tree / "folder" / "empty-folder").mkdir(parents=True)
    (tree / "ünïcødé-名前.txt").write_bytes("UTF-8 name\n".encode())
    # Names of 259 and 260 characters inside the archive (folders keep each part short).
    for length in (259, 260):
        head = f"long{length}/" + "d" * 120 + "/"
        name = head + "n" * (length - len(head) - 4) + ".txt"
        assert len(name) == length
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        (tree / name).write_bytes(b"long name\n" * 50)


def make_archives(tree, out):
    files = sorted(str(p.relative_to(tree)) for p in tree.rglob("*") if p.is_file())
    made = []

    def tool(name, command, **kwargs):
        target = out / name
        subprocess.run(command(target), cwd=tree, check=True, capture_output=True, **kwargs)
        made.append(target)

    for level in range(10):
        tool(f"infozip-{level}.zip", lambda t, l=level: ["zip", "-q", "-r", f"-{l}", str(t), "."])
    # To a pipe, zip cannot seek back: sizes and CRCs follow each entry.
    piped = subprocess.run(["zip", "-q", "-r", "-", "."], cwd=tree, check=True,
                           capture_output=True).stdout
    (out / "infozip-streamed.zip").write_bytes(piped)
    made.append(out / "infozip-streamed.zip")
    tool("infozip-comment.zip", lambda t: ["zip", "-q", "-r", "-z", str(t), "."],
         input=b"An archive comment,\nover two lines.\n.\n")
    for level in [None] + list(range(10)):
        name = "python-stored.zip" if level is None else f"python-{level}.zip"
        with zipfile.ZipFile(out / name, "w") as archive:
            for file in files:
                archive.write(tree / file, file,
                              compress_type=zipfile.ZIP_STORED if level is None else zipfile.ZIP_DEFLATED,
                              compresslevel=level)
            archive.writestr(zipfile.ZipInfo("folder/empty-folder/"), b"")
        made.append(out / name)
    for level in (1, 5, 9):
        tool(f"7zip-{level}.zip", lambda t, l=level: ["7z", "a", "-bd", "-tzip", f"-mx={l}",
                                                      "-mm=Deflate", str(t), "."])
    tool("bsdtar-deflate.zip", lambda t: ["bsdtar", "--format", "zip", "-cf", str(t), "."])
    tool("bsdtar-stored.zip", lambda t: ["bsdtar", "--format", "zip", "--options",
                                         "zip:compression=store", "-cf", str(t), "."])
    return made


def build_extractor(work):
    binary = work / "extract"
    compiler = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    subprocess.run([compiler, "-std=c++17", "-O2", "-I", str(ROOT), str(Path(__file__).with_name("extract.cc")),
                    str(ROOT / "extraction" / "zip_archive.cc"), "-lz", "-o", str(binary)], check=True)
    return binary


def same_trees(ours, reference):
    """The differences between two extracted trees: missing, extra, differing files."""
    problems = []
    ours_files = {str(p.relative_to(ours)) for p in ours.rglob("*") if p.is_file()}
    reference_files = {str(p.relative_to(reference)) for p in reference.rglob("*") if p.is_file()}
    problems += [f"missing {name}" for name in sorted(reference_files - ours_files)]
    problems += [f"extra {name}" for name in sorted(ours_files - reference_files)]
    problems += [f"differs {name}" for name in sorted(ours_files & reference_files)
                 if not filecmp.cmp(ours / name, reference / name, shallow=False)]
    return problems


def main():
    work = Path(tempfile.mkdtemp(prefix="pennant-zip-corpus-"))
    try:
        tree = work / "tree"
        make_tree(tree)
        (work / "archives").mkdir()
        archives = make_archives(tree, work / "archives")
        extractor = build_extractor(work)
        ours = subprocess.run([str(extractor), str(work / "ours"), *map(str, archives)],
                              capture_output=True, text=True)
        failures = [line for line in ours.stdout.splitlines() if line.startswith("REFUSED")]
        entries = 0
        for archive in archives:
            reference = work / "unzip" / archive.name
            reference.mkdir(parents=True)
            unzip = subprocess.run(["unzip", "-q", "-o", str(archive), "-d", str(reference)],
                                   capture_output=True, text=True)
            if unzip.returncode != 0:
                failures.append(f"{archive.name}: unzip failed: {unzip.stdout}{unzip.stderr}")
            failures += [f"{archive.name}: {p}" for p in same_trees(work / "ours" / archive.name,
                                                                    reference)]
            with zipfile.ZipFile(archive) as listing:
                entries += len(listing.infolist())
                if archive.name.startswith("python"):
                    for info in listing.infolist():
                        if not info.is_dir() and listing.read(info) != \
                                (work / "ours" / archive.name / info.filename).read_bytes():
                            failures.append(f"{archive.name}: {info.filename} differs from zipfile")
        for failure in failures:
            print(failure)
        print(f"{len(archives)} archives of 5 tools, {entries} entries: {len(failures)} differences")
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
