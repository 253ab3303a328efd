#!/usr/bin/python3
# Reads a packed launcher executable with pefile and checks its headers,
# imports and resources against the image every launcher must have; the
# texts are the build settings it was packed with (defaults if not given),
# and --icon names the PNG it was packed with, whose 256-pixel image the
# largest icon must be. Prints one line per difference and exits 1 if there
# is any.
import argparse
import math
import struct
import sys
import zlib
import xml.etree.ElementTree as ElementTree

import pefile

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
WINDOWS_SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SUPPORTED_OS = [
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
]
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

problems = []


def expect(what, actual, expected):
    if actual != expected:
        problems.append(f"{what}: {actual!r}, expected {expected!r}")


def check_headers(pe):
    expect("optional header magic", pe.OPTIONAL_HEADER.Magic, 0x20B)  # PE32+
    expect("machine", pe.FILE_HEADER.Machine, 0x8664)
    expect("large-address-aware", bool(pe.FILE_HEADER.Characteristics & 0x0020), True)
    expect("relocations stripped", bool(pe.FILE_HEADER.Characteristics & 0x0001), False)
    expect("time stamp", pe.FILE_HEADER.TimeDateStamp, 0)
    opt = pe.OPTIONAL_HEADER
    expect("subsystem", opt.Subsystem, 2)
    expect("subsystem version", (opt.MajorSubsystemVersion, opt.MinorSubsystemVersion), (6, 0))
    expect("operating system version",
           (opt.MajorOperatingSystemVersion, opt.MinorOperatingSystemVersion), (6, 0))
    expect("stack reserve", opt.SizeOfStackReserve, 0x968000)
    expect("stack commit", opt.SizeOfStackCommit, 0x1000)
    expect("heap reserve", opt.SizeOfHeapReserve, 0x100000)
    expect("heap commit", opt.SizeOfHeapCommit, 0x1000)
    expect("DLL characteristics", hex(opt.DllCharacteristics), hex(0x8160))
    relocations = opt.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    expect("relocation table present", relocations.Size > 0, True)
    exports = opt.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]]
    expect("export directory size", exports.Size, 0)
    debug = opt.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]]
    expect("debug directory size (would carry a time stamp)", debug.Size, 0)


def check_imports(pe):
    imports = {entry.dll.decode().upper(): sorted(i.name.decode() for i in entry.imports if i.name)
               for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    # SHELL32 is bound when first needed (launcher/rt/shell32.cpp), so that a child
    # that needs none of it starts without loading the shell; and the run
    # directory is removed through checked handles, never by the shell's
    # delete (SHFileOperationW), which would follow a swapped-in link.
    expect("imported DLLs", sorted(imports), ["KERNEL32.DLL"])
    expect("GetFinalPathNameByHandleW imported",
           "GetFinalPathNameByHandleW" in imports.get("KERNEL32.DLL", []), False)


def resource_table(pe):
    """{(type, id): bytes}, checking that every entry is numeric with language 0."""
    table = {}
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name_entry in type_entry.directory.entries:
            languages = name_entry.directory.entries
            expect(f"languages of resource {type_entry.id}/{name_entry.id}",
                   [entry.id for entry in languages], [0])
            data = languages[0].data.struct
            table[(type_entry.id, name_entry.id)] = pe.get_data(data.OffsetToData, data.Size)
    return table


def check_manifest(text_bytes):
    text = text_bytes.decode("utf-8")
    expect("manifest line breaks", "\n" in text or "\r" in text, False)
    expect("manifest starts with an XML declaration", text.lstrip().startswith("<?xml"), False)
    root = ElementTree.fromstring(text)
    expect("manifest root", root.tag, f"{{{ASM_V1}}}assembly")
    expect("manifestVersion", root.get("manifestVersion"), "1.0")
    identity = root.find(f"{{{ASM_V1}}}assemblyIdentity")
    expect("assemblyIdentity", identity is not None and dict(identity.attrib),
           {"type": "win32", "name": "Mini", "version": "1.0.0.0"})
    supported = root.findall(f"{{{COMPATIBILITY}}}compatibility/{{{COMPATIBILITY}}}application/"
                             f"{{{COMPATIBILITY}}}supportedOS")
    expect("supportedOS Ids", [entry.get("Id") for entry in supported], SUPPORTED_OS)
    long_paths = root.findall(f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings/"
                              f"{{{WINDOWS_SETTINGS_2016}}}longPathAware")
    expect("longPathAware", [entry.text for entry in long_paths], ["true"])
    controls = root.findall(f"{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/"
                            f"{{{ASM_V1}}}assemblyIdentity")
    expect("dependency", [dict(entry.attrib) for entry in controls], [{
        "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
        "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}])
    level = root.findall(f"{{{ASM_V3}}}trustInfo/{{{ASM_V3}}}security/"
                         f"{{{ASM_V3}}}requestedPrivileges/{{{ASM_V3}}}requestedExecutionLevel")
    expect("requestedExecutionLevel", [dict(entry.attrib) for entry in level],
           [{"level": "asInvoker", "uiAccess": "false"}])


def check_version(pe, settings):
    numbers = [int(part) for part in settings.version.split(".")]
    version_ms = numbers[0] << 16 | numbers[1]
    version_ls = numbers[2] << 16 | numbers[3]
    fixed = pe.VS_FIXEDFILEINFO[0]
    expect("fixed version info", [
        fixed.Signature, fixed.StrucVersion, fixed.FileVersionMS, fixed.FileVersionLS,
        fixed.ProductVersionMS, fixed.ProductVersionLS, fixed.FileFlagsMask, fixed.FileFlags,
        fixed.FileOS, fixed.FileType, fixed.FileSubtype, fixed.FileDateMS, fixed.FileDateLS,
    ], [0xFEEF04BD, 0, version_ms, version_ls, version_ms, version_ls, 0x3F, 0, 4, 1, 0, 0, 0])
    tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables += [(table.LangID, list(table.entries.items())) for table in info.StringTable]
        elif info.Key == b"VarFileInfo":
            translations += [var.entry for var in info.Var]
    def encode(text):
        # pefile decodes the table one UTF-16 unit at a time, so a character
        # beyond U+FFFF comes back as its two surrogates, each escaped.
        return "".join(char if ord(char) <= 0xFFFF else
                       "".join(f"\\u{unit:04x}" for unit in struct.unpack("<HH", char.encode("utf-16-le")))
                       for char in text).encode("utf-8")
    expect("string tables", tables, [(b"000004b0", [
        (b"CompanyName", encode(settings.company)),
        (b"ProductName", encode(settings.product)),
        (b"FileDescription", encode(settings.product)),
        (b"ProductVersion", encode(settings.version)),
        (b"FileVersion", encode(settings.version)),
        (b"OriginalFilename", encode(settings.original_filename)),
        (b"InternalName", encode(settings.internal_name)),
    ])])
    expect("translations", translations, [{b"Translation": "0x0000 0x04b0"}])


def check_icons(table):
    group = table.get((RT_GROUP_ICON, 1), b"")
    expect("icon group header", struct.unpack_from("<HHH", group), (0, 1, 7))
    for index, size in enumerate(ICON_SIZES):
        width, height, colours, reserved, planes, bits, length, image_id = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * index)
        one_byte = 0 if size == 256 else size
        expect(f"group entry {index + 1}", (width, height, colours, reserved, planes, bits, image_id),
               (one_byte, one_byte, 0, 0, 0, 32, index + 1))
        image = table.get((RT_ICON, index + 1), b"")
        expect(f"icon {index + 1} byte count", length, len(image))
        expect(f"icon {index + 1} is a PNG", image[:8], b"\x89PNG\r\n\x1a\n")
        width, height, depth, colour_type = struct.unpack_from(">IIBB", image, 16)
        expect(f"icon {index + 1} IHDR", (image[12:16], width, height, depth, colour_type),
               (b"IHDR", size, size, 8, 6))


def decode_png(data):
    """(width, height, rows of RGBA bytes) of an 8-bit RGBA PNG without interlace."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, header, compressed = 8, None, b""
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        at += 12 + length
    width, height, depth, colour_type, _, _, interlace = header
    if (depth, colour_type, interlace) != (8, 6, 0):
        raise ValueError(f"depth {depth}, colour type {colour_type}, interlace {interlace}")
    raw = zlib.decompress(compressed)
    stride, rows, previous = width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(row)
        previous = row
    return width, height, rows


def area_average(width, rows, size):
    """Rows of RGBA floats: each target pixel the average of the source area it
    covers, in premultiplied alpha, then back to straight colour."""
    scale = width / size
    taps = []
    for i in range(size):
        start, end = i * scale, (i + 1) * scale
        taps.append([(j, (min(j + 1, end) - max(j, start)) / scale)
                     for j in range(int(start), min(width, math.ceil(end)))
                     if min(j + 1, end) > max(j, start)])
    premultiplied = [[(row[4 * x] * row[4 * x + 3] / 255, row[4 * x + 1] * row[4 * x + 3] / 255,
                       row[4 * x + 2] * row[4 * x + 3] / 255, row[4 * x + 3] / 255)
                      for x in range(width)] for row in rows]
    narrowed = [[[sum(row[j][c] * w for j, w in taps[x]) for c in range(4)] for x in range(size)]
                for row in premultiplied]
    result = []
    for y in range(size):
        out = []
        for x in range(size):
            pixel = [sum(narrowed[j][x][c] * w for j, w in taps[y]) for c in range(4)]
            alpha = pixel[3]
            out += [0, 0, 0, 0] if round(alpha * 255) == 0 else \
                [pixel[0] / alpha, pixel[1] / alpha, pixel[2] / alpha, alpha * 255]
        result.append(out)
    return result


def check_icon_source(table, icon_path):
    with open(icon_path, "rb") as file:
        width, height, rows = decode_png(file.read())
    largest = ICON_SIZES[-1]
    expected = rows if width == largest else area_average(width, rows, largest)
    embedded_width, _, embedded = decode_png(table.get((RT_ICON, len(ICON_SIZES)), b""))
    expect("icon 7 width", embedded_width, largest)
    if embedded_width != largest:
        return
    # One unit of rounding either way.
    differing = [(x, y) for y in range(largest) for x in range(largest * 4)
                 if abs(embedded[y][x] - expected[y][x]) > 1]
    expect(f"icon 7 bytes that differ from {icon_path} scaled to {largest}", len(differing), 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--company", default="Marrowfield")
    parser.add_argument("--product", default="Marrowfield Lanternkeep")
    parser.add_argument("--version", default="27.2.0.0")
    parser.add_argument("--internal-name", default="Marrowfield_Lanternkeep")
    parser.add_argument("--original-filename", default="Marrowfield_Lanternkeep.exe")
    parser.add_argument("--icon")
    settings = parser.parse_args()

    pe = pefile.PE(settings.exe)
    check_headers(pe)
    check_imports(pe)
    table = resource_table(pe)
    expect("resources", sorted(table), sorted(
        [(RT_MANIFEST, 1), (RT_VERSION, 1), (RT_GROUP_ICON, 1)] +
        [(RT_ICON, image_id) for image_id in range(1, 8)]))
    check_manifest(table.get((RT_MANIFEST, 1), b""))
    check_version(pe, settings)
    check_icons(table)
    if settings.icon:
        check_icon_source(table, settings.icon)
    for problem in problems:
        print(f"{settings.exe}: {problem}")
    if problems:
        return 1
    print(f"image ok: {settings.exe}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
