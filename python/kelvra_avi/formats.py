"""Four-character codes, the two common stream formats, and passing
Python buffers to the library."""
from __future__ import annotations

import ctypes
import struct
import sys
from dataclasses import dataclass
from typing import Any, Optional, Union

FourCC = Union[str, bytes, int]

# Anything with the buffer protocol: bytes, bytearray, memoryview, array,
# mmap, numpy arrays. Python 3.12 can name it; earlier versions cannot.
if sys.version_info >= (3, 12):
    from collections.abc import Buffer
else:
    Buffer = Any

BI_RGB = 0
WAVE_FORMAT_PCM = 1


def fourcc(code: FourCC) -> int:
    """A four-character code as the library's 32-bit value (bytes in file
    order, so "vids" is 0x73646976). Shorter strings are padded with spaces."""
    if isinstance(code, int):
        if not 0 <= code <= 0xFFFFFFFF:
            raise ValueError(f"four-character code out of range: {code:#x}")
        return code
    raw = code.encode("latin-1") if isinstance(code, str) else bytes(code)
    if len(raw) > 4:
        raise ValueError(f"a four-character code has at most 4 bytes: {code!r}")
    return int.from_bytes(raw.ljust(4, b" "), "little")


def fourcc_text(value: int) -> str:
    """The four bytes of a code as text ("" for 0)."""
    if value == 0:
        return ""
    return value.to_bytes(4, "little").decode("latin-1")


_BITMAP = struct.Struct("<IiiHHIIiiII")  # BITMAPINFOHEADER, 40 bytes
_WAVE = struct.Struct("<HHIIHH")  # WAVEFORMATEX without cbSize, 16 bytes


@dataclass(frozen=True)
class BitmapInfo:
    """The main fields of a BITMAPINFOHEADER."""
    width: int
    height: int
    planes: int
    bit_count: int
    compression: int
    size_image: int

    @staticmethod
    def parse(data: bytes) -> Optional["BitmapInfo"]:
        if len(data) < _BITMAP.size:
            return None
        size, width, height, planes, bits, compression, image, *_ = _BITMAP.unpack_from(data)
        if size < _BITMAP.size:
            return None
        return BitmapInfo(width, height, planes, bits, compression, image)

    @property
    def stride(self) -> int:
        """Bytes per row of an uncompressed picture: rows are padded to 4 bytes."""
        return (self.width * self.bit_count + 31) // 32 * 4


@dataclass(frozen=True)
class WaveFormat:
    """The main fields of a WAVEFORMATEX."""
    format_tag: int
    channels: int
    samples_per_sec: int
    avg_bytes_per_sec: int
    block_align: int
    bits_per_sample: int

    @staticmethod
    def parse(data: bytes) -> Optional["WaveFormat"]:
        if len(data) < _WAVE.size:
            return None
        return WaveFormat(*_WAVE.unpack_from(data))


def bitmap_info_header(width: int, height: int, bit_count: int = 24,
                       compression: FourCC = BI_RGB, size_image: Optional[int] = None) -> bytes:
    """A 40-byte BITMAPINFOHEADER; size_image defaults to an uncompressed picture's size."""
    if size_image is None:
        size_image = (width * bit_count + 31) // 32 * 4 * abs(height)
    return _BITMAP.pack(_BITMAP.size, width, height, 1, bit_count, fourcc(compression),
                        size_image, 0, 0, 0, 0)


def wave_format_ex(rate: int, channels: int, bits: int, format_tag: int = WAVE_FORMAT_PCM) -> bytes:
    """An 18-byte WAVEFORMATEX (cbSize 0)."""
    block_align = channels * ((bits + 7) // 8)
    return _WAVE.pack(format_tag, channels, rate, rate * block_align, block_align, bits) + b"\0\0"


_EMPTY = (ctypes.c_char * 1)()


def buffer_pointer(data: Buffer) -> tuple[int, int, object]:
    """(address, size, keep-alive) for anything with the buffer protocol.

    A writable C-contiguous buffer (bytearray, numpy array, writable
    memoryview, mmap) is passed without a copy: the address is that of its
    own bytes. For `bytes` the address of the object's own bytes is passed,
    also without a copy. Other read-only buffers (a memoryview of bytes, a
    read-only numpy array) are copied once, since ctypes can only take the
    address of a writable export. The keep-alive object holds the export
    (and the copy); keep it as long as the library may read the address.
    """
    if isinstance(data, bytes):
        if not data:
            return ctypes.addressof(_EMPTY), 0, _EMPTY
        holder = ctypes.c_char_p(data)
        return ctypes.cast(holder, ctypes.c_void_p).value or 0, len(data), (holder, data)
    view = memoryview(data)
    if not view.c_contiguous:
        raise ValueError("the buffer must be C-contiguous")
    size = view.nbytes
    if size == 0:
        return ctypes.addressof(_EMPTY), 0, _EMPTY
    flat = view.cast("B") if view.format != "B" or view.ndim != 1 else view
    if view.readonly:
        copy = (ctypes.c_char * size).from_buffer_copy(flat)
        return ctypes.addressof(copy), size, copy
    array = (ctypes.c_char * size).from_buffer(flat)
    return ctypes.addressof(array), size, array


def first_riff_form(path: str) -> Optional[bytes]:
    """The form of the RIFF the file begins with (b"AVI ", b"WAVE"), or
    None when it begins with no RIFF header."""
    with open(path, "rb") as f:
        head = f.read(12)
    if len(head) < 12 or head[:4] != b"RIFF":
        return None
    return head[8:12]


def stream_types(path: str) -> list[int]:
    """The fccType of each stream in the file's header list, in stream order
    (0 for a stream list without a stream header, which still counts).

    The library reaches a stream by its type and its place among the
    streams of that type, so this reads the header area (the first RIFF's
    hdrl list) to learn the types and their order.
    Returns [] when the file does not begin as expected; the library's
    own open reports such files."""
    types: list[int] = []
    with open(path, "rb") as f:
        head = f.read(12)
        if len(head) < 12 or head[:4] != b"RIFF" or head[8:12] != b"AVI ":
            return types
        list_head = f.read(12)
        if len(list_head) < 12 or list_head[:4] != b"LIST" or list_head[8:12] != b"hdrl":
            return types
        size = struct.unpack_from("<I", list_head, 4)[0]
        hdrl = f.read(max(0, size - 4))
    at = 0
    while at + 8 <= len(hdrl):
        ckid, cksize = hdrl[at:at + 4], struct.unpack_from("<I", hdrl, at + 4)[0]
        if ckid == b"LIST" and hdrl[at + 8:at + 12] == b"strl":
            inner = at + 12
            if hdrl[inner:inner + 4] == b"strh" and inner + 12 <= len(hdrl):
                types.append(struct.unpack_from("<I", hdrl, inner + 8)[0])
            else:
                types.append(0)  # a stream list without a header: it keeps its number
        at += 8 + cksize + (cksize & 1)
    return types
