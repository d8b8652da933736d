"""Pictures and sound as arrays: what a stream of uncompressed video or
PCM audio takes and gives, and the conversion between the arrays Python
code holds and the bytes stored.

An uncompressed bitmap of positive height is stored bottom-up (the last
row first), its 24- and 32-bit pixels in B, G, R(, X) byte order, each
row padded to a multiple of 4 bytes. Arrays are top-down, shaped
(height, width, 3 or 4) (or (height, width) for 8 bits), in RGB order or,
on request, BGR; they are converted on write and back on read. A bitmap
of negative height is stored top-down and only has its channels swapped.
Raw bytes are always the stored bytes, as they are.
"""
from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Literal, Optional

from .formats import BitmapInfo, WaveFormat

try:  # numpy is optional: arrays need it, bytes do not
    import numpy as _np
except ImportError:  # pragma: no cover
    _np = None

ChannelOrder = Literal["rgb", "bgr"]
CHANNEL_ORDERS = ("rgb", "bgr")


def channel_order(order: str) -> ChannelOrder:
    """The order checked: "rgb" or "bgr" (any case)."""
    lowered = order.lower() if isinstance(order, str) else order
    if lowered not in CHANNEL_ORDERS:
        raise ValueError(f"channel_order is 'rgb' or 'bgr', not {order!r}")
    return lowered  # type: ignore[return-value]


# The check under a name the property below does not hide.
_checked_order = channel_order


class ChannelOrdered:
    """The `channel_order` of a stream's picture arrays, checked when set."""
    _order: ChannelOrder

    @property
    def channel_order(self) -> ChannelOrder:
        """The channel order of the stream's picture arrays: "rgb" or "bgr"."""
        return self._order

    @channel_order.setter
    def channel_order(self, order: ChannelOrder) -> None:
        self._order = _checked_order(order)


def _numpy() -> Any:
    if _np is None:
        raise RuntimeError("arrays need numpy (pip install numpy)")
    return _np


def _shape_text(view: memoryview) -> str:
    """"(10, 10, 3) uint8", or "37 bytes" for a flat byte buffer."""
    if view.ndim == 1 and view.itemsize == 1:
        return "1 byte" if view.nbytes == 1 else f"{view.nbytes} bytes"
    dtype = view.format
    if _np is not None:
        try:
            dtype = str(_np.dtype(view.format))
        except TypeError:
            pass
    return f"{tuple(view.shape)} {dtype}"


def is_raw(view: memoryview) -> bool:
    """Whether a buffer is taken as stored bytes: one dimension of bytes."""
    return view.ndim == 1 and view.itemsize == 1


@dataclass(frozen=True)
class Picture:
    """The layout of one uncompressed picture: BI_RGB of 8, 24 or 32 bits."""
    width: int
    height: int  # rows, always positive
    bottom_up: bool
    channels: int  # 1, 3 or 4
    stride: int  # bytes a stored row, padded to 4

    @staticmethod
    def of(bitmap: Optional[BitmapInfo]) -> Optional["Picture"]:
        """The layout a format header gives, or None for a compressed or
        otherwise unshaped format (whose samples are taken as given)."""
        if bitmap is None or bitmap.compression != 0 or bitmap.bit_count not in (8, 24, 32):
            return None
        if bitmap.width <= 0 or bitmap.height == 0:
            return None
        return Picture(bitmap.width, abs(bitmap.height), bitmap.height > 0,
                       bitmap.bit_count // 8, bitmap.stride)

    @property
    def size(self) -> int:
        """Bytes of one stored picture."""
        return self.stride * self.height

    @property
    def shape(self) -> tuple[int, ...]:
        """The shape of one picture as an array."""
        if self.channels == 1:
            return (self.height, self.width)
        return (self.height, self.width, self.channels)

    def expected(self, rows: str = "") -> str:
        """What a write or read takes, for a message: one picture, or with
        `rows` ("N") a batch of that many."""
        if rows:
            return (f"an ({rows}, {', '.join(map(str, self.shape))}) uint8 array or "
                    f"({rows}, {self.size}) bytes")
        return f"a {self.shape} uint8 array or {self.size} bytes"

    def fits(self, view: memoryview) -> bool:
        """Whether the buffer is one picture array: `shape`, uint8."""
        return tuple(view.shape) == self.shape and self.fits_format(view)

    @staticmethod
    def fits_format(view: memoryview) -> bool:
        """Whether the buffer holds uint8 values."""
        return view.format in ("B", "<B", "=B")

    @staticmethod
    def describe(view: memoryview) -> str:
        """What a buffer is, for a message: "(10, 10, 3) uint8", "9 bytes"."""
        return _shape_text(view)

    def _refuse(self, view: memoryview, what: str = "") -> ValueError:
        return ValueError(f"{what}expected {self.expected()}, got {_shape_text(view)}")

    def check(self, view: memoryview) -> bool:
        """Whether the buffer is a picture array (True) or stored bytes
        (False); ValueError naming what it expected when it is neither. An
        empty buffer is stored bytes: a chunk of no bytes repeats the
        picture before it."""
        if is_raw(view):
            if view.nbytes not in (0, self.size):
                raise self._refuse(view)
            return False
        if not self.fits(view):
            raise self._refuse(view)
        return True

    def check_many(self, view: memoryview) -> bool:
        """As check, for a batch of shape (N, ...): True for (N, *shape)
        uint8, False for (N, size) rows of stored bytes."""
        rows = tuple(view.shape[1:])
        if self.fits_format(view):
            if rows == (self.size,):
                return False
            if rows == self.shape:
                return True
        raise ValueError(f"expected {self.expected('N')}, got {_shape_text(view)}")

    def _swap(self, order: ChannelOrder) -> bool:
        return order == "rgb" and self.channels >= 3

    def _stored_view(self, stored: Any, count: int) -> Any:
        """The pixels of `count` stored pictures (a uint8 array of
        count * size bytes) as a (count, height, width[, channels]) view,
        the padding left out."""
        rows = stored.reshape(count, self.height, self.stride)[:, :, :self.width * self.channels]
        return rows.reshape((count,) + self.shape)

    def _copy(self, source: Any, target: Any, order: ChannelOrder) -> None:
        """target[...] = source with rows reversed when stored bottom-up and
        R and B exchanged for RGB (either direction: the exchange is its
        own inverse). The whole copy runs a row at a time and only the two
        exchanged channels are copied again, a byte at a time: about a tenth of
        the time of one copy through a reversed channel axis (numpy 1.24)."""
        if self.bottom_up:
            source = source[:, ::-1]
        target[...] = source
        if self._swap(order):
            target[..., 0] = source[..., 2]
            target[..., 2] = source[..., 0]

    def to_stored(self, frames: Any, order: ChannelOrder) -> Any:
        """Stored bytes of an array of pictures of shape (N, *shape): a new
        (N, size) uint8 array, padding zero."""
        np = _numpy()
        frames = np.asarray(frames)
        count = frames.shape[0]
        padded = self.stride != self.width * self.channels
        stored = (np.zeros if padded else np.empty)((count, self.size), np.uint8)
        self._copy(frames, self._stored_view(stored, count), order)
        return stored

    @staticmethod
    def as_array(view: memoryview) -> Any:
        """The buffer as a numpy array of its shape (no copy)."""
        return _numpy().asarray(view)

    def stored_one(self, picture: Any, order: ChannelOrder) -> Any:
        """Stored bytes of one picture array of `shape`: a new (size,) uint8 array."""
        return self.to_stored(_numpy().asarray(picture)[None], order)[0]

    def from_stored(self, raw: Any, count: int, out: Any, order: ChannelOrder) -> None:
        """Fills `out`, shaped (count, *shape), from count stored pictures
        in `raw` (a buffer of count * size bytes)."""
        np = _numpy()
        stored = np.frombuffer(raw, dtype=np.uint8, count=count * self.size)
        self._copy(self._stored_view(stored, count), out, order)

    def array(self, raw: Any, order: ChannelOrder) -> Any:
        """One stored picture as a new array of `shape`."""
        np = _numpy()
        out = np.empty((1,) + self.shape, np.uint8)
        self.from_stored(raw, 1, out, order)
        return out[0]


# numpy's type of each PCM sample size: unsigned bytes, signed 16 and 32 bits.
_PCM_DTYPES = {8: "uint8", 16: "int16", 32: "int32"}


@dataclass(frozen=True)
class Sound:
    """The block layout of PCM audio: whole blocks of block_align bytes."""
    channels: int
    bits: int
    block_align: int

    @staticmethod
    def of(wave: Optional[WaveFormat]) -> Optional["Sound"]:
        if wave is None or wave.format_tag != 1 or wave.block_align <= 0 or wave.channels <= 0:
            return None
        return Sound(wave.channels, wave.bits_per_sample, wave.block_align)

    @property
    def dtype(self) -> Optional[str]:
        """numpy's name of a sample's type; None for sizes numpy has no type of (24 bits)."""
        if self.block_align != self.channels * self.bits // 8:
            return None
        return _PCM_DTYPES.get(self.bits)

    def expected(self) -> str:
        arrays = f"an (N, {self.channels}) {self.dtype} array or " if self.dtype else ""
        return f"{arrays}bytes in whole samples of {self.block_align}"

    def check(self, view: memoryview, rows: int = 0) -> None:
        """ValueError naming what it expected unless the buffer (each row
        from dimension `rows` on, for a batch) is whole samples: bytes, or
        values of the sample type shaped (N, channels) (also (N,) for one
        channel)."""
        shape = tuple(view.shape[rows:])
        if len(shape) == 1 and view.itemsize == 1 and view.format in ("B", "b", "c"):
            each = view.nbytes // (view.shape[0] if rows and view.shape[0] else 1)
            if each % self.block_align == 0:
                return
            raise ValueError(f"expected {self.expected()}, got {each} bytes (not whole "
                             f"samples of {self.block_align} bytes)")
        dtype = _shape_text(view).rsplit(" ", 1)[-1]
        if dtype == self.dtype and (shape[1:] == (self.channels,) or
                                    (len(shape) == 1 and self.channels == 1)):
            return
        raise ValueError(f"expected {self.expected()}, got {shape} {dtype}")


__all__ = ["Picture", "Sound", "ChannelOrder", "channel_order", "is_raw"]
