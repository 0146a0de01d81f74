"""Pictures that the stand-ins take (32-bit BMP) as PNG files, with zlib alone."""
import struct
import zlib


def bmp_to_png(bmp_bytes):
    """A 32-bit bottom-up BMP (as sandboxctl writes it) as PNG bytes; None if it is not one."""
    if len(bmp_bytes) < 54 or bmp_bytes[:2] != b"BM":
        return None
    offset = struct.unpack_from("<I", bmp_bytes, 10)[0]
    width, height, _, bits = struct.unpack_from("<iiHH", bmp_bytes, 18)
    if bits != 32 or width <= 0 or height == 0:
        return None
    rows = []
    stride = width * 4
    for y in range(abs(height)):
        source = y if height < 0 else abs(height) - 1 - y
        row = bmp_bytes[offset + source * stride:offset + (source + 1) * stride]
        if len(row) != stride:
            return None
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
        rows.append(b"\0" + bytes(rgb))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    header = struct.pack(">IIBBBBB", width, abs(height), 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
