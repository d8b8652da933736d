"""Recording: the random-access writer, and the append writer for
file-level data of a finished file."""
from __future__ import annotations

import ctypes
import functools
import os
import warnings
from array import array
from collections.abc import Mapping
from fractions import Fraction
from typing import Any, Callable, Literal, Optional, TypeVar, Union

from . import _native
from ._deprecated import renamed_keywords, take_renamed, warn_attribute
from .errors import KelvraError, check, error_for
from .formats import (BitmapInfo, Buffer, FourCC, WaveFormat, bitmap_info_header, buffer_pointer,
                      fourcc, fourcc_text, wave_format_ex)
from .pictures import ChannelOrder, ChannelOrdered, Picture, Sound
from .pictures import channel_order as channel_order_of
from .timing import Clock

PathLike = Union[str, bytes, "os.PathLike[str]"]
Rate = Union[int, float, Fraction]
AVIIF_KEYFRAME = 0x10
# Pictures converted a batch at a time by write_many: the copy stays small.
_BATCH = 32


def _rate(fps: Rate) -> tuple[int, int]:
    """(dwRate, dwScale) for a rate given as int, float or Fraction."""
    value = Fraction(fps).limit_denominator(1_000_000) if isinstance(fps, float) else Fraction(fps)
    if value <= 0:
        raise ValueError(f"the rate must be positive: {fps!r}")
    if value.numerator > 0xFFFFFFFF or value.denominator > 0xFFFFFFFF:
        raise ValueError(f"the rate does not fit 32-bit fields: {fps!r}")
    return value.numerator, value.denominator


def _path_text(path: PathLike) -> str:
    return os.fsdecode(os.fspath(path))


def _stream_info(stream_type: FourCC, *, handler: FourCC, rate: Rate, sample_size: int,
                 name: str, frame: tuple[int, int, int, int], suggested_buffer_size: int,
                 quality: int, flags: int, priority: int, language: int, start: int,
                 initial_frames: int) -> _native.AVISTREAMINFOA:
    """An AVISTREAMINFOA for add_stream. The name is stored as UTF-8, at most 63 bytes."""
    info = _native.AVISTREAMINFOA()
    info.fccType = fourcc(stream_type)
    info.fccHandler = fourcc(handler)
    info.dwRate, info.dwScale = _rate(rate)
    info.dwSampleSize = sample_size
    info.dwFlags, info.wPriority, info.wLanguage = flags, priority, language
    info.dwStart, info.dwInitialFrames, info.dwQuality = start, initial_frames, quality
    info.dwSuggestedBufferSize = suggested_buffer_size
    info.rcFrame.left, info.rcFrame.top, info.rcFrame.right, info.rcFrame.bottom = frame
    encoded = name.encode("utf-8")
    if len(encoded) > 63:
        raise ValueError("a stream name is at most 63 bytes of UTF-8")
    info.szName = encoded
    return info


class _Counters:
    """WriterStream's base on the ctypes path: its counters are plain
    attributes and write() is the general write. Where the compiled module
    is present the base is its WriterBase instead, which keeps the same
    counters and makes write()'s common case itself."""

    def write(self, data: Buffer, key: bool = True, side: Optional[Buffer] = None,
              samples: Optional[int] = None) -> int:
        """See WriterStream._write_general."""
        return self._write_general(data, key, side, samples)  # type: ignore[attr-defined]


_Base: Any = _native.calls_module.WriterBase if _native.calls_module is not None else _Counters


class WriterStream(_Base, Clock, ChannelOrdered):  # type: ignore[misc]
    """One stream of a Writer. Created by Writer.add_video / add_audio / add_stream.
    `stream_type` is the stream's type as the library's 32-bit code
    (fourcc_text() gives its text). `rate`, `scale`, `start` are the
    header's; `duration`, time_of() and index_at() count the samples
    written so far.

    Where the format fixes what a sample is, writes are checked against it
    (ValueError naming what was expected): uncompressed video (`picture`
    is its layout) takes an array shaped (height, width, 3) (4 for 32
    bits; (height, width) for 8) of uint8 in `channel_order` ("rgb" or
    "bgr"), top-down, converted to the stored bottom-up BGR rows padded to
    4 bytes; or bytes of exactly the stored picture's size, written as
    they are (or no bytes: a chunk that repeats the picture before it).
    PCM audio (`sound`) takes bytes in whole samples (blocks) or an array
    (N, channels) of the sample type (uint8, int16, int32). Other streams
    take any bytes.

    write(data, key=True, side=None, samples=None) writes one chunk; see
    _write_general for what it does. Its common case (one sample a chunk,
    no side data) is made by the compiled module where it is present."""

    def __init__(self, writer: "Writer", handle: int, stream_type: int, sample_size: int,
                 number: int) -> None:
        self._writer = writer
        self._handle: Optional[int] = handle
        self._number = number
        self.stream_type = stream_type
        self.sample_size = sample_size
        self.next_sample = 0  # the stream's next sample number (sum of samples written)
        self.chunks = 0
        # Chunk n starts at sample n * _each while every chunk counts the same;
        # the first uneven chunk switches to a table of starts (4 bytes a chunk).
        self._each: Optional[int] = None
        self._starts: Optional[array] = None
        self._largest = 0
        self._largest_side = 0
        self.rate = 1
        self.scale = 1
        self.start = 0
        self.picture: Optional[Picture] = None
        self.sound: Optional[Sound] = None
        self._order: ChannelOrder = "rgb"
        self._frame_size = 0

    def _clock(self) -> tuple[int, int, int]:
        return self.rate, self.scale, self.start

    def _count(self) -> int:
        return self.next_sample

    def _set_layout(self, stream_format: bytes, order: ChannelOrder) -> None:
        """Learns from the format what a sample must be (see the class)."""
        if self.stream_type == fourcc("vids"):
            self.picture = Picture.of(BitmapInfo.parse(stream_format))
        elif self.stream_type == fourcc("auds"):
            self.sound = Sound.of(WaveFormat.parse(stream_format))
        self._order = order
        # The compiled write takes, for a picture stream, only bytes of the
        # picture's size (or none) and leaves the rest to _write_general.
        self._frame_size = self.picture.size if self.picture is not None else 0

    def _stored(self, data: Buffer) -> Buffer:
        """The bytes to write for `data`: checked against the stream's
        format, a picture array converted."""
        if self.picture is None and self.sound is None:
            return data
        if data.__class__ in (bytes, bytearray):  # the common case, without a memoryview
            if self.picture is not None and len(data) in (0, self._frame_size):
                return data
            if self.sound is not None and len(data) % self.sound.block_align == 0:
                return data
        view = memoryview(data)
        if self.picture is not None:
            if self.picture.check(view):
                return self.picture.stored_one(view, self._order)
            return data
        if self.sound is not None:
            self.sound.check(view)
        return data

    @property
    def type(self) -> int:
        """Deprecated name of stream_type."""
        warn_attribute(self, "type", "stream_type")
        return self.stream_type

    @property
    def handle(self) -> int:
        if self._handle is None:
            raise ValueError("the stream is closed")
        return self._handle

    def __repr__(self) -> str:
        state = "open" if self._handle is not None else "closed"
        return (f"<{self.__class__.__name__} {fourcc_text(self.stream_type)!r} #{self._number} of "
                f"{self._writer.path!r} {state}, {self.chunks} chunks>")

    def _write_failed(self, hresult: int) -> int:
        """The compiled write's failure, raised."""
        raise error_for(hresult, "AVIStreamWrite", self._writer.path)

    def _write_general(self, data: Buffer, key: bool = True, side: Optional[Buffer] = None,
                       samples: Optional[int] = None) -> int:
        """write(): writes one chunk holding `data` (any C-contiguous buffer:
        bytes, bytearray, memoryview, numpy array; passed without a copy,
        except read-only buffers other than bytes on the ctypes path, which
        are copied once) and returns the number of its first sample.

        `samples` is how many samples the chunk counts: by default 1 for a
        stream of variable-sized samples (video), len(data) / sample_size
        otherwise (audio). `side` adds an "SxS " side-data chunk right
        after it. On disk: one write of the chunk (with the side chunk) and
        the index entry, which is current after every sample; nothing is
        flushed. On failure nothing is written and the call may be repeated.
        Checked, and a picture converted, as the class says."""
        data = self._stored(data)
        calls = _native.calls
        if calls is not None and side is None:
            size = memoryview(data).nbytes
            samples = self._samples(size, samples)
            start = self.next_sample
            written = calls.write(self.handle, start, samples, data,
                                  AVIIF_KEYFRAME if key else 0)
            if written < 0:
                self._write_failed(written)
            self._record(start, samples)
            self._largest = max(self._largest, size)
            self.next_sample = start + samples
            return start
        address, size, keep = buffer_pointer(data)
        samples = self._samples(size, samples)
        lib = _native.lib()
        flags = AVIIF_KEYFRAME if key else 0
        start = self.next_sample
        if side is None:
            hr = lib.AVIStreamWrite(self.handle, start, samples, address, size, flags, None, None)
            side_size = 0
        else:
            side_address, side_size, side_keep = buffer_pointer(side)
            hr = lib.AVIStreamWriteExt(self.handle, start, samples, address, size, flags,
                                       None, None, side_address, side_size)
            del side_keep
        del keep
        check(hr, "AVIStreamWrite", self._writer.path)
        self._record(start, samples)
        self._largest = max(self._largest, size)
        self._largest_side = max(self._largest_side, side_size)
        self.next_sample = start + samples
        return start

    def _samples(self, size: int, samples: Optional[int]) -> int:
        """How many samples a chunk of `size` bytes counts: `samples` when
        given, else 1 for variable-sized samples, else size / sample_size."""
        if samples is not None:
            return samples
        if not self.sample_size:
            return 1
        whole, rest = divmod(size, self.sample_size)
        if rest:
            raise ValueError(f"{size} bytes are not whole samples of {self.sample_size} bytes")
        return whole

    def write_many(self, frames: Buffer, key: bool = True) -> int:
        """Writes each frame of `frames` as a chunk of its own, in one call:
        `frames` is an array of shape (N, ...) (a numpy array, or any
        C-contiguous buffer with more than one dimension), frames[i] the
        bytes of chunk i. Every chunk gets the same key flag, and counts 1
        sample in a stream of variable-sized samples, its bytes /
        sample_size otherwise. Returns the first sample's number, as
        write() does for one chunk; nothing is copied, except pictures,
        which are converted as write() converts them, a few at a time:
        for a picture stream `frames` is (N, height, width, channels) uint8
        in `channel_order`, or (N, stored size) bytes. Each frame is
        checked as write() checks it, all before the first is written.

        The chunks are written in order with one library call each; a
        failure stops there and raises, the chunks before it written
        (`chunks` and `next_sample` count them) and the rest not."""
        view = memoryview(frames)
        if view.ndim < 2:
            raise ValueError(f"write_many takes frames of shape (N, ...), not {view.ndim} "
                             "dimension(s): pass frames[None] for one frame")
        if self.picture is not None and self.picture.check_many(view):
            start = self.next_sample
            source = self.picture.as_array(view)
            for first in range(0, view.shape[0], _BATCH):
                batch = self.picture.to_stored(source[first:first + _BATCH], self._order)
                self._write_many_view(memoryview(batch), key)
            return start
        if self.sound is not None:
            self.sound.check(view, rows=1)
        if not view.c_contiguous:
            raise ValueError("the buffer must be C-contiguous")
        return self._write_many_view(view, key)

    def _write_many_view(self, view: memoryview, key: bool) -> int:
        """write_many of checked rows of stored bytes."""
        count = view.shape[0]
        each = view.nbytes // count if count else 0
        if self.sample_size:
            samples, rest = divmod(each, self.sample_size)
            if rest:
                raise ValueError(f"a frame of {each} bytes is not whole samples of "
                                 f"{self.sample_size}")
        else:
            samples = 1
        start = self.next_sample
        if count == 0:
            return start
        if start + count * samples > 0x7FFFFFFF:
            raise OverflowError("the stream's sample count would pass 2**31 - 1")
        handle = self.handle
        flags = AVIIF_KEYFRAME if key else 0
        calls = _native.calls
        if calls is not None:
            written, hr = calls.write_many(handle, start, samples, view, count, flags)
        else:
            written, hr = self._write_many_ctypes(handle, start, samples, view, count, each,
                                                  flags)
        del view
        self._record_many(start, samples, written, each)
        if hr < 0:
            raise error_for(hr, f"AVIStreamWrite (frame {written} of {count})",
                            self._writer.path)
        return start

    @staticmethod
    def _write_many_ctypes(handle: int, start: int, samples: int, view: memoryview,
                           count: int, each: int, flags: int) -> tuple[int, int]:
        """write_many's loop on the ctypes path: (chunks written, HRESULT)."""
        address, _, keep = buffer_pointer(view)
        call = _native.lib().AVIStreamWrite
        for written in range(count):
            hr = call(handle, start + written * samples, samples, address + written * each,
                      each, flags, None, None)
            if hr < 0:
                del keep
                return written, hr
        del keep
        return count, 0

    def _record_many(self, start: int, samples: int, count: int, size: int) -> None:
        """The bookkeeping of `count` chunks of `samples` samples and `size`
        bytes each, the first at sample `start`."""
        if count == 0:
            return
        if self._starts is None and self._each in (None, samples):
            self._each = samples
            self.chunks += count
        else:
            for k in range(count):
                self._record(start + k * samples, samples)
        self.next_sample = start + count * samples
        self._largest = max(self._largest, size)

    def _record(self, start: int, samples: int) -> None:
        if self._starts is not None:
            self._starts.append(start)
        elif self._each is None:
            self._each = samples
        elif samples != self._each:
            self._starts = array("I", range(0, start, self._each) if self._each else [0] * self.chunks)
            self._starts.append(start)
        self.chunks += 1

    def _chunk_start(self, n: int) -> tuple[int, int]:
        """(first sample, samples) of chunk n."""
        if n < 0:
            n += self.chunks
        if not 0 <= n < self.chunks:
            raise IndexError(f"chunk {n} not written (the stream has {self.chunks})")
        if self._starts is not None:
            start = self._starts[n]
            end = self._starts[n + 1] if n + 1 < self.chunks else self.next_sample
            return start, end - start
        each = self._each or 0
        return n * each, each

    def read(self, n: int) -> bytes:
        """Reads back chunk n (counted from 0) while the recording goes on,
        through the index on disk: one read of the chunk, no search when n
        follows the chunk read last."""
        start, samples = self._chunk_start(n)
        buffer = ctypes.create_string_buffer(max(1, self._largest))
        got = ctypes.c_int32(0)
        hr = _native.lib().AVIStreamRead(self.handle, start, samples, buffer, len(buffer),
                                         ctypes.byref(got), None)
        check(hr, "AVIStreamRead (read-back)", self._writer.path)
        return buffer.raw[:got.value]

    def read_side(self, n: int) -> tuple[bytes, bytes]:
        """Reads back chunk n and the side data written with it, as
        (data, side). Raises KelvraError E_AVI_NOSIDECHUNK when it has none."""
        start, samples = self._chunk_start(n)
        buffer = ctypes.create_string_buffer(max(1, self._largest))
        side = ctypes.create_string_buffer(max(1, self._largest_side))
        got = ctypes.c_int32(0)
        side_size = ctypes.c_int32(len(side))
        hr = _native.lib().AVIStreamReadExt(self.handle, start, samples, buffer, len(buffer),
                                            ctypes.byref(got), None, side, ctypes.byref(side_size))
        check(hr, "AVIStreamReadExt (read-back)", self._writer.path)
        return buffer.raw[:got.value], side.raw[:side_size.value]

    def write_data(self, ckid: FourCC, data: Buffer) -> None:
        """Adds an extra chunk to the stream's header list (copied). Only
        before the first sample of any stream: later ones do not reach the file."""
        address, size, keep = buffer_pointer(data)
        check(_native.lib().AVIStreamWriteData(self.handle, fourcc(ckid), address, size),
              "AVIStreamWriteData", self._writer.path)
        del keep

    def _release(self) -> None:
        if self._handle is not None:
            handle, self._handle = self._handle, None
            check(_native.lib().AVIStreamRelease(handle), "AVIStreamRelease", self._writer.path)


_M = TypeVar("_M", bound=Callable[..., Any])


def _old_add_stream_call(method: _M) -> _M:
    """Takes add_stream's older call, add_stream(type, info, format) with
    the header fields in the mapping `info` (also info=...), for one
    release, with a DeprecationWarning; and the renamed keywords type= and
    format=."""
    @functools.wraps(method)
    def wrapper(self: "Writer", *args: Any, **kwargs: Any) -> WriterStream:
        take_renamed("add_stream", kwargs, {"type": "stream_type", "format": "stream_format"},
                     stacklevel=2)
        positional, legacy = args[:1], args[1:]
        if not legacy and "info" not in kwargs:
            return method(self, *positional, **kwargs)
        if len(legacy) > 2:
            raise TypeError(f"add_stream() takes 1 positional argument but {len(args)} were given")
        if legacy and "info" in kwargs:
            raise TypeError("add_stream() got multiple values for argument 'info'")
        info = legacy[0] if legacy else kwargs.pop("info")
        if len(legacy) == 2:
            if "stream_format" in kwargs:
                raise TypeError("add_stream() got the format both by position and as stream_format")
            kwargs["stream_format"] = legacy[1]
        if info is not None and not isinstance(info, Mapping):
            raise TypeError("add_stream() takes the stream type alone by position; pass "
                            "stream_format= and the header fields as keywords (got "
                            f"{type(info).__name__} after the type)")
        warnings.warn("add_stream(stream_type, info, format) is deprecated: pass the header "
                      "fields and stream_format as keywords", DeprecationWarning, stacklevel=2)
        for key, value in (info or {}).items():
            if key in kwargs:
                raise TypeError(f"add_stream() got {key!r} both in info and as a keyword")
            kwargs[key] = value
        return method(self, *positional, **kwargs)
    return wrapper  # type: ignore[return-value]


class Writer:
    """A new file, written by the library's random-access writer.

    Nothing is written at open. The header area is laid out with the first
    sample of any stream, so streams, formats and stream data chunks must
    all be added before it. Each sample costs one write and is indexed on
    disk at once: a recording whose process dies keeps every sample
    written (repair() makes it whole again). Use as a context manager, or
    call close(); the file is finished on leaving the block, also when it
    is left by an exception.

    The file is held exclusively (readers, repair and other writers are
    refused with SharingViolation) until it is closed.
    """

    def __init__(self, path: PathLike) -> None:
        self.path = _path_text(path)
        self._streams: list[WriterStream] = []
        self._file_data: list[object] = []  # keeps AVIFileWriteData's bytes alive
        handle = ctypes.c_void_p()
        check(_native.lib().AVIFileCreateRandomAccessWriterA(ctypes.byref(handle),
                                                            os.fsencode(self.path)),
              "AVIFileCreateRandomAccessWriterA", self.path)
        self._handle: Optional[int] = handle.value

    @property
    def handle(self) -> int:
        if self._handle is None:
            raise ValueError("the writer is closed")
        return self._handle

    @property
    def streams(self) -> list[WriterStream]:
        return list(self._streams)

    def __repr__(self) -> str:
        state = "open" if getattr(self, "_handle", None) is not None else "closed"
        return (f"<{self.__class__.__name__} {self.path!r} {state}, "
                f"{len(getattr(self, '_streams', ()))} streams>")

    @_old_add_stream_call
    def add_stream(self, stream_type: FourCC, *, stream_format: Optional[Buffer] = None,
                   handler: FourCC = 0, rate: Rate = 1, sample_size: int = 0, name: str = "",
                   frame: tuple[int, int, int, int] = (0, 0, 0, 0),
                   suggested_buffer_size: int = 0, quality: int = 0xFFFFFFFF, flags: int = 0,
                   priority: int = 0, language: int = 0, start: int = 0,
                   initial_frames: int = 0) -> WriterStream:
        """Adds a stream of any type ("vids", "auds", "txts", ...).

        `stream_format` is the stream format's bytes (copied); the other
        keywords are the stream header's fields: `rate` samples a second
        (int, float or Fraction; stored as dwRate / dwScale), `sample_size`
        0 for variable-sized samples, `frame` as (left, top, right,
        bottom), `name` at most 63 bytes of UTF-8. Writes nothing to disk.

        The older call add_stream(type, info, format), with the header
        fields in a dict, still works for one release and warns."""
        psi = _stream_info(stream_type, handler=handler, rate=rate, sample_size=sample_size,
                           name=name, frame=frame, suggested_buffer_size=suggested_buffer_size,
                           quality=quality, flags=flags, priority=priority, language=language,
                           start=start, initial_frames=initial_frames)
        handle = ctypes.c_void_p()
        lib = _native.lib()
        check(lib.AVIFileCreateStreamA(self.handle, ctypes.byref(handle), ctypes.byref(psi)),
              "AVIFileCreateStreamA", self.path)
        stream = WriterStream(self, handle.value or 0, psi.fccType, psi.dwSampleSize,
                              len(self._streams))
        stream.rate, stream.scale, stream.start = psi.dwRate, psi.dwScale, psi.dwStart
        self._streams.append(stream)
        if stream_format is not None:
            address, size, keep = buffer_pointer(stream_format)
            check(lib.AVIStreamSetFormat(stream.handle, 0, address, size),
                  "AVIStreamSetFormat", self.path)
            del keep
            stream._set_layout(bytes(memoryview(stream_format)), "rgb")
        return stream

    @renamed_keywords(format="stream_format")
    def add_video(self, width: int, height: int, fps: Rate, fourcc: Optional[FourCC] = None,
                  stream_format: Optional[Buffer] = None, name: str = "",
                  channel_order: ChannelOrder = "rgb", bit_count: int = 24) -> WriterStream:
        """Adds a video stream ("vids") of width x height at `fps` frames a
        second (an int, a float or a Fraction such as Fraction(30000, 1001)).

        The default format is an uncompressed bitmap of `bit_count` 24 (or
        32) bits, which every player shows the same way: rows stored
        bottom-up, pixels in B, G, R(, X) order, each row padded to 4 bytes.
        write() takes a top-down (height, width, 3) (or 4) uint8 array in
        `channel_order`, "rgb" (as imageio and PyAV give frames) or "bgr"
        (as OpenCV does), and converts it; or bytes already in the stored
        layout. With `fourcc` ("MJPG", "YUY2", ...) the handler and the
        header's compression are that code and samples are written as
        given (packed YUV is top-down, as those formats are). Writes
        nothing to disk."""
        order = channel_order_of(channel_order)
        if stream_format is None:
            if fourcc is None and bit_count not in (24, 32):
                raise ValueError(f"an uncompressed picture of 24 or 32 bits, not {bit_count}")
            stream_format = bitmap_info_header(width, height, bit_count,
                                               0 if fourcc is None else fourcc)
        stream = self.add_stream("vids", stream_format=stream_format,
                                 handler=0 if fourcc is None else fourcc, rate=fps,
                                 frame=(0, 0, width, height), name=name)
        stream.channel_order = order
        return stream

    def add_audio(self, rate: int, channels: int, bits: int, name: str = "") -> WriterStream:
        """Adds a PCM audio stream ("auds"): `rate` samples a second, a
        WAVEFORMATEX format, dwSampleSize the block align (channels x bytes
        per sample), so that write() counts len(data) / block align
        samples. Writes nothing to disk."""
        block_align = channels * ((bits + 7) // 8)
        return self.add_stream("auds", stream_format=wave_format_ex(rate, channels, bits),
                               rate=rate, sample_size=block_align, name=name)

    def add_file_data(self, ckid: FourCC, data: Buffer) -> None:
        """Adds a file-level data chunk to the trailer written at close().
        The library does not copy the bytes: it reads them while close()
        runs, so the writer keeps a reference to `data` until then. A
        mutable buffer changed in between gives the changed bytes; pass
        bytes for a snapshot. Writes nothing now."""
        address, size, keep = buffer_pointer(data)
        check(_native.lib().AVIFileWriteData(self.handle, fourcc(ckid), address, size),
              "AVIFileWriteData", self.path)
        self._file_data.append(keep)

    def update_headers(self) -> None:
        """Writes the current sizes and counters into the headers, in place
        (a few small writes). Not needed for safety; it keeps readers of an
        unfinished file, and the repair, closer to the truth."""
        check(_native.lib().AVIFileUpdateHeaders(self.handle), "AVIFileUpdateHeaders", self.path)

    def flush(self) -> None:
        """Makes what was written durable: the file's data synced to the
        disk, then the mark that says how far it is there, synced too."""
        check(_native.lib().AVIFileFlush(self.handle), "AVIFileFlush", self.path)

    def close(self) -> None:
        """Releases the streams, then finishes the file: writes the
        file-level data, the end mark and a last header update, and closes
        it. If finishing fails the handle is released again (which closes
        the file unfinished, as a crashed recording) and the error raised."""
        if self._handle is None:
            return
        first: Optional[KelvraError] = None
        for stream in self._streams:
            try:
                stream._release()
            except KelvraError as error:
                first = first or error
        handle, lib = self._handle, _native.lib()
        hr = lib.AVIFileRelease(handle)
        if hr < 0:
            lib.AVIFileRelease(handle)  # destroys the handle; the file stays unfinished
        self._handle = None
        self._file_data.clear()
        if hr < 0:
            raise error_for(hr, "AVIFileRelease", self.path)
        if first is not None:
            raise first

    def __enter__(self) -> "Writer":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            try:
                self.close()
            except Exception:
                pass


class AppendWriter:
    """Replaces the file-level data chunks of a finished file. Opening
    reads nothing; at close() the file is checked and a new trailer with
    only the chunks given here is written where the old one began (the old
    chunks are gone), and the file cut after it."""

    def __init__(self, path: PathLike) -> None:
        self.path = _path_text(path)
        self._keep: list[object] = []
        handle = ctypes.c_void_p()
        check(_native.lib().AVIFileCreateAppendWriterA(ctypes.byref(handle), os.fsencode(self.path)),
              "AVIFileCreateAppendWriterA", self.path)
        self._handle: Optional[int] = handle.value

    def __repr__(self) -> str:
        state = "open" if getattr(self, "_handle", None) is not None else "closed"
        return f"<{self.__class__.__name__} {self.path!r} {state}>"

    def add_file_data(self, ckid: FourCC, data: Buffer) -> None:
        """As Writer.add_file_data: the bytes are kept referenced, and read, at close()."""
        if self._handle is None:
            raise ValueError("the append writer is closed")
        address, size, keep = buffer_pointer(data)
        check(_native.lib().AVIFileWriteData(self._handle, fourcc(ckid), address, size),
              "AVIFileWriteData", self.path)
        self._keep.append(keep)

    def close(self) -> None:
        """Writes the new trailer (see the class). On failure (for instance
        BadFormat for a file this library did not finish) the handle is
        destroyed and the error raised."""
        if self._handle is None:
            return
        handle, self._handle, lib = self._handle, None, _native.lib()
        hr = lib.AVIFileRelease(handle)
        if hr < 0:
            lib.AVIFileRelease(handle)
        self._keep.clear()
        check(hr, "AVIFileRelease (append)", self.path)

    def __enter__(self) -> "AppendWriter":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def append(path: PathLike) -> AppendWriter:
    """An append writer for new file-level data of a finished file:
    ``with append(path) as a: a.add_file_data("note", b"...")``."""
    return AppendWriter(path)


def repair(path: PathLike) -> Literal["repaired", "already finished"]:
    """Makes a recording whose writer died consistent again and returns
    "repaired", or "already finished" for a finished file (left untouched).
    On disk: each index keeps only the samples whose chunks are really
    there and gains the whole ones written after its last entry, the data
    is cut after the last whole chunk, the last RIFF and movi sizes and the
    stream counters are rewritten from the indexes. A finished file whose
    last release stopped part-way has its trailer put in place ("repaired").
    Raises BadFormat for a file it cannot make consistent (nothing is
    written)."""
    text = _path_text(path)
    hr = check(_native.lib().AVIFileRepairA(os.fsencode(text)), "AVIFileRepairA", text)
    return "already finished" if hr == 1 else "repaired"


__all__ = ["Writer", "WriterStream", "AppendWriter", "append", "repair"]
