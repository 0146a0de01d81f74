"""Decodes a report as the launcher hands it to the report client library:
the header (as it lies in memory) and the two blocks (big-endian, wire
strings of a 16-bit length n + 1, n bytes and a zero)."""
import struct

COMMON_FIELDS = [
    ("guid", "s"), ("clientVersion", "q"), ("supplyId", "I"), ("logonedNatter", "q"),
    ("osMajor", "H"), ("osMinor", "H"), ("osBuild", "H"), ("servicePackMajor", "H"),
    ("processorArchitecture", "H"), ("languageId", "H"), ("ieVersion", "q"),
    ("memoryUsage", "q"), ("productId", "q"), ("macId", "s"),
]
EVENT_FIELDS = [
    ("kind", "i"), ("miniAppId", "s"), ("clientVersion", "i"), ("parleyVersion", "s"),
    ("wardexVersion", "s"), ("detail", "s"), ("accepted", "i"),
]


class DecodeError(ValueError):
    pass


def _fields(data, layout):
    values, at = {}, 0
    for name, kind in layout:
        if kind == "s":
            if at + 2 > len(data):
                raise DecodeError(f"{name}: cut short at byte {at}")
            length = struct.unpack_from(">H", data, at)[0]
            end = at + 2 + length
            if length == 0 or end > len(data) or data[end - 1] != 0:
                raise DecodeError(f"{name}: not a wire string at byte {at}")
            values[name] = data[at + 2:end - 1].decode("latin-1")
            at = end
        else:
            size = struct.calcsize(">" + kind)
            if at + size > len(data):
                raise DecodeError(f"{name}: cut short at byte {at}")
            values[name] = struct.unpack_from(">" + kind, data, at)[0]
            at += size
    if at != len(data):
        raise DecodeError(f"{len(data) - at} bytes left over")
    return values


def decode_header(data):
    if len(data) < 18:
        raise DecodeError("the header is 20 bytes (18 of them set)")
    magic, version, report_id, first, second, third = struct.unpack_from("<IHHIIH", data)
    return {"magic": magic, "version": version, "reportId": report_id,
            "reserved1": first, "reserved2": second, "reserved3": third}


def decode_common(data):
    """None for an empty block: what the launcher hands over when it could
    not allocate the block."""
    return _fields(data, COMMON_FIELDS) if data else None


def decode_event(data):
    return _fields(data, EVENT_FIELDS) if data else None


def decode_report(raw):
    """A line of the stand-in library's record: hex header and blocks."""
    header = decode_header(bytes.fromhex(raw["header"]))
    return {
        "reportId": header["reportId"],
        "host": raw["host"],
        "port": raw["port"],
        "header": header,
        "common": decode_common(bytes.fromhex(raw["common"])),
        "event": decode_event(bytes.fromhex(raw["event"])),
        "commonHex": raw["common"],
        "eventHex": raw["event"],
        "atMs": raw.get("atMs"),
    }
