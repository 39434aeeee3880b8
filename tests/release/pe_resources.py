#!/usr/bin/env python3
"""Reads the resources of a PE file (a Windows .exe) as Windows would:
the version information and the application manifest. A few lines of
struct unpacking, so that the release test needs nothing more.

usage: pe_resources.py EXE   (prints what it finds)
"""
import struct
import sys

RT_VERSION = 16
RT_MANIFEST = 24


def resources(data):
    """{(type, name): bytes} of every resource, of whatever language."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    coff = pe + 4
    sections, = struct.unpack_from("<H", data, coff + 2)
    optional_size, = struct.unpack_from("<H", data, coff + 16)
    optional = coff + 20
    magic, = struct.unpack_from("<H", data, optional)
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, _ = struct.unpack_from("<II", data, directories + 8 * 2)
    if rsrc_rva == 0:
        return {}
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            s = table + 40 * i
            vsize, va, raw_size, raw = struct.unpack_from("<IIII", data, s + 8)
            if va <= rva < va + max(vsize, raw_size):
                return raw + rva - va
        raise ValueError(f"RVA {rva:#x} in no section")

    base = offset(rsrc_rva)
    found = {}

    def walk(directory, path):
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            key = path + (name,)
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, key)
            else:
                rva, size = struct.unpack_from("<II", data, base + target)
                found[key[:2]] = data[offset(rva):offset(rva) + size]

    walk(0, ())
    return found


def version_info(block):
    """The fixed file version and the strings of a VS_VERSIONINFO block."""
    strings = {}
    fixed = None

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        end = block.index(b"\0\0", at + 6)
        while (end - (at + 6)) % 2:
            end = block.index(b"\0\0", end + 1)
        key = block[at + 6:end].decode("utf-16-le")
        value_at = (end + 2 + 3) & ~3
        return length, value_length, kind, key, value_at

    def children(at, stop, depth):
        nonlocal fixed
        while at < stop:
            length, value_length, kind, key, value_at = node(at)
            if length == 0:
                break
            if depth == 0 and value_length:
                fixed = struct.unpack_from("<13I", block, value_at)
            if depth == 3:
                raw = block[value_at:value_at + 2 * value_length]
                strings[key] = raw.decode("utf-16-le").rstrip("\0")
            value_size = value_length * (2 if kind == 1 else 1)
            first_child = (value_at + value_size + 3) & ~3
            children(first_child, at + length, depth + 1)
            at = (at + length + 3) & ~3

    children(0, len(block), 0)
    version = None
    if fixed and fixed[0] == 0xFEEF04BD:
        ms, ls = fixed[2], fixed[3]
        version = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    return version, strings


def read(path):
    with open(path, "rb") as f:
        found = resources(f.read())
    version = next((v for (t, _), v in found.items() if t == RT_VERSION), None)
    manifest = next((v for (t, _), v in found.items() if t == RT_MANIFEST), None)
    fixed, strings = version_info(version) if version else (None, {})
    return fixed, strings, manifest


if __name__ == "__main__":
    fixed, strings, manifest = read(sys.argv[1])
    print("file version", fixed)
    for k, v in strings.items():
        print(f"{k}: {v}")
    print(manifest.decode() if manifest else "no manifest")
