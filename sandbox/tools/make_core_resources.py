#!/usr/bin/env python3
"""Makes the sandbox's CefResources.data: a ZIP archive like a browser core's
resources, with folder entries, stored and deflated entries and a few hundred
kilobytes of resource-like files, reproducibly (fixed content and dates).

Usage: make_core_resources.py OUTPUT [SCALE]
SCALE multiplies the amount of content (the benchmark uses a larger one).
"""
import random
import sys
import zipfile

DATE = (2024, 5, 17, 10, 20, 30)
LOCALES = ["zh-CN", "en-US", "zh-TW", "ja", "ko"]


def folder(archive, name):
    info = zipfile.ZipInfo(name, DATE)
    info.external_attr = 0o40755 << 16 | 0x10
    archive.writestr(info, b"")


def file(archive, name, data, method):
    info = zipfile.ZipInfo(name, DATE)
    info.compress_type = method
    archive.writestr(info, data)


def pak(rng, size):
    """Resource-pack-like bytes: a header, an index, then text and binary runs."""
    out = bytearray(b"PAK\x05" + size.to_bytes(4, "little"))
    while len(out) < size:
        if rng.random() < 0.6:
            words = " ".join(rng.choice(["window", "button", "message", "mini", "game",
                                         "parley", "launch", "resource", "string", "id"])
                             for _ in range(rng.randint(3, 12)))
            out += words.encode() + b"\0"
        else:
            out += bytes(rng.getrandbits(8) for _ in range(rng.randint(16, 96)))
    return bytes(out[:size])


def main():
    output = sys.argv[1]
    scale = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    rng = random.Random(20240517)
    with zipfile.ZipFile(output, "w") as archive:
        folder(archive, "locales/")
        for locale in LOCALES:
            file(archive, f"locales/{locale}.pak", pak(rng, 24000 * scale), zipfile.ZIP_DEFLATED)
        folder(archive, "resources/")
        folder(archive, "resources/inspector/")
        for i in range(8 * scale):
            file(archive, f"resources/inspector/panel{i}.js",
                 ("function panel%d(){return %d;}\n" % (i, i) * (400 + 50 * i)).encode(),
                 zipfile.ZIP_DEFLATED)
        file(archive, "cef.pak", pak(rng, 90000 * scale), zipfile.ZIP_DEFLATED)
        file(archive, "cef_100_percent.pak", pak(rng, 40000 * scale), zipfile.ZIP_STORED)
        file(archive, "devtools_resources.pak", pak(rng, 60000 * scale), zipfile.ZIP_DEFLATED)
        file(archive, "icudtl.version", b"icu 58.2\n", zipfile.ZIP_STORED)


if __name__ == "__main__":
    main()
