"""Python binding of libKelvraAVI2: crash-safe AVI 2.0 recording and reading.

Python over ctypes, with the per-sample calls made by a small compiled
module where one is present (compiled() says which). The library is
found through load_library() on first use: $KELVRA_AVI2_LIBRARY, then a
copy next to this package, then the installed libKelvraAVI2.so.0; the
module through $KELVRA_AVI2_EXTENSION, then next to this package.
"""
# Written once for the Python side (pyproject.toml reads it from here). It
# is the library's version, project(... VERSION) in the top CMakeLists.txt;
# the tests check that the two agree.
__version__ = "0.2.0"

from ._native import ENV_VAR, compiled, load_library
from .errors import (BadFormat, FileNotFound, KelvraError, LibraryNotFound, NoMoreSamples,
                     SharingViolation, code_name)
from .formats import (BitmapInfo, WaveFormat, bitmap_info_header, fourcc, fourcc_text,
                      wave_format_ex)
from .reader import ForwardReader, ForwardStream, Reader, ReaderStream, Sample, StreamInfo
from .writer import AppendWriter, Writer, WriterStream, append, repair

__all__ = [
    "ENV_VAR", "load_library", "compiled", "KelvraError", "SharingViolation", "FileNotFound",
    "NoMoreSamples", "BadFormat", "LibraryNotFound", "code_name", "BitmapInfo", "WaveFormat",
    "bitmap_info_header", "wave_format_ex", "fourcc", "fourcc_text", "Writer", "WriterStream",
    "AppendWriter", "append", "repair", "Reader", "ReaderStream", "ForwardReader",
    "ForwardStream", "Sample", "StreamInfo",
]
