"""What a power cut leaves of the files a run wrote, on NTFS with its default
caching (write-back: the cache manager writes file data lazily, the log file
service journals only the metadata):

- names, creations, renames and deletions made before the cut are kept (the
  journal has them);
- a file's data is kept up to its last FlushFileBuffers (or a write-through
  write); what was written after it, or never flushed, is lost;
- a file that lost data is either cut to its last flushed length, or keeps
  its length with the lost part reading as zeros: NTFS journals the size,
  and an extended file reads zeros past the valid data that reached the disk
  (files full of NUL bytes after a crash). Which of the two, the seed draws
  for each file.

It reads the fault injector's record of the run (faults.jsonl: each write,
flush, copy and move the launcher made) and applies the cut to the world's
drive between the cut run and the next."""
import random


def _plain(path):
    """A path without the long form's prefix (\\\\?\\), as the file system names it."""
    return path[4:] if path.startswith("\\\\?\\") else path


def _key(path):
    return _plain(path).lower()


def lost_data(rows, existed_before):
    """{path: bytes that reached the disk} for each file the run wrote or
    copied, under the name it has at the end. existed_before: {path (lower):
    size} of the files there before the run, whose old data is on the disk."""
    files = {}
    for row in rows:
        if "wrote" in row:
            entry = files.setdefault(_key(row["wrote"]), {"path": _plain(row["wrote"]),
                                                          "durable": None})
            if row.get("through"):
                entry["durable"] = max(entry["durable"] or 0, row["offset"] + row["length"])
        elif "flushed" in row:
            entry = files.setdefault(_key(row["flushed"]), {"path": _plain(row["flushed"]),
                                                            "durable": None})
            entry["durable"] = row["size"]
        elif "copied" in row:
            # CopyFile's data is in the cache like any other write.
            files[_key(row["copied"])] = {"path": _plain(row["copied"]), "durable": 0}
        elif "moved" in row and row.get("to"):
            source, target = _key(row["moved"]), _key(row["to"])
            # A folder moves with every file in it.
            for key in [k for k in files if k == source or k.startswith(source + "\\")]:
                entry = files.pop(key)
                entry["path"] = _plain(row["to"]) + entry["path"][len(_plain(row["moved"])):]
                files[target + key[len(source):]] = entry
    for key, entry in files.items():
        if entry["durable"] is None:
            entry["durable"] = existed_before.get(key, 0)
    return files


def apply(box, rows, existed_before, seed):
    """Cuts the files on the world's drive; the list of what it took."""
    chooser = random.Random(seed)
    taken = []
    for key, entry in sorted(lost_data(rows, existed_before).items()):
        path = entry["path"]
        if len(path) < 3 or path[1:3] != ":\\" or path[0].upper() != "C":
            continue
        unix = box.unix_path(path)
        if not unix.is_file():
            continue
        size = unix.stat().st_size
        durable = min(entry["durable"], size)
        if size <= durable:
            continue
        kind = chooser.choice(("cut", "zeroed"))
        with open(unix, "r+b") as file:
            if kind == "cut":
                file.truncate(durable)
            else:
                file.seek(durable)
                file.write(b"\0" * (size - durable))
        taken.append({"path": path, "kind": kind, "kept": durable, "length": size})
    return taken
