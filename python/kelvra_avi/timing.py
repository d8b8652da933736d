"""A stream's clock: its header's rate and scale (rate / scale samples a
second) and start, and the time of a sample and the sample at a time."""
from __future__ import annotations

import math
from fractions import Fraction
from typing import Optional, Union

Seconds = Union[int, float, Fraction]

# A time computed as a float and given back to index_at may fall a hair
# short of its sample's start; this much of a sample is forgiven.
_SLACK = Fraction(1, 1_000_000)


class Clock:
    """What StreamInfo and the streams share: `rate` (the header's
    dwRate), `scale` (dwScale), `rate_value` (rate / scale as a float),
    `frame_rate` (rate / scale as a Fraction), and time_of() and index_at()
    from these and `start` (dwStart, the first sample's place in the
    stream's time). Users define _clock() -> (rate, scale, start) and
    _count() -> the number of samples."""

    def _clock(self) -> tuple[int, int, int]:
        raise NotImplementedError

    def _count(self) -> int:
        raise NotImplementedError

    @property
    def rate_value(self) -> float:
        """Samples a second as a float (29.97...); 0.0 when rate or scale is 0."""
        rate, scale, _ = self._clock()
        return rate / scale if rate and scale else 0.0

    @property
    def frame_rate(self) -> Optional[Fraction]:
        """Samples a second as a Fraction (Fraction(30000, 1001)); None
        when rate or scale is 0."""
        rate, scale, _ = self._clock()
        return Fraction(rate, scale) if rate and scale else None

    def _rational(self) -> Fraction:
        rate, scale, _ = self._clock()
        if not rate or not scale:
            raise ValueError(f"the stream has no clock (rate {rate}, scale {scale})")
        return Fraction(rate, scale)

    def time_of(self, i: int) -> float:
        """Seconds from the file's start at which sample i is shown (or
        heard): (start + i) * scale / rate. Any i, also beyond the end."""
        _, _, start = self._clock()
        return float((start + i) / self._rational())

    def index_at(self, seconds: Seconds) -> int:
        """The sample shown at `seconds` from the file's start: the last
        one whose time is at or before it. IndexError for a time before the
        first sample or at or after the end (duration)."""
        _, _, start = self._clock()
        at = Fraction(seconds) if not isinstance(seconds, Fraction) else seconds
        i = math.floor(at * self._rational() + _SLACK) - start
        count = self._count()
        if not 0 <= i < count:
            raise IndexError(f"no sample at {float(at):g} s: the stream's samples cover "
                             f"{self.time_of(0):g} s to {self.time_of(count):g} s")
        return i

    @property
    def duration(self) -> float:
        """Seconds the samples last: count * scale / rate (0.0 without a clock)."""
        rate, scale, _ = self._clock()
        return self._count() * scale / rate if rate and scale else 0.0


__all__ = ["Clock", "Seconds"]
