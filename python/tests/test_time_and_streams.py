"""A stream's clock (rate, scale, the time of a sample and the sample at a
time), every stream by number, and the failures users meet first: a
missing file, a file a writer holds, a position or stream that is not
there."""
import re
from fractions import Fraction

import numpy as np
import pytest

import kelvra_avi as k

NTSC = Fraction(30000, 1001)


@pytest.fixture
def clocked(tmp_path):
    """300 frames at 30000/1001, and a stream starting at 11 at 10/s, and
    PCM at 8000/s."""
    path = tmp_path / "clock.avi"
    with k.Writer(path) as w:
        v = w.add_video(2, 2, NTSC, fourcc="MJPG")
        t = w.add_stream("txts", rate=10, start=11, stream_format=b"t")
        a = w.add_audio(8000, 1, 16)
        v.write_many(np.zeros((300, 4), np.uint8))
        for i in range(5):
            t.write(b"line %d" % i)
        a.write(np.zeros(16000, np.int16))
        # The writer's streams know their clock as they go.
        assert (v.rate, v.scale, v.rate_value, v.frame_rate) == (30000, 1001, 30000 / 1001, NTSC)
        assert (v.duration, v.time_of(300), a.duration) == (10.01, 10.01, 2.0)
        assert v.index_at(5) == 149
    return path


@pytest.mark.parametrize("reader", [k.Reader, k.ForwardReader])
def test_the_clock_of_each_stream(clocked, reader):
    with reader(clocked) as r:
        v, t, a = r.stream("vids"), r.stream("txts"), r.stream("auds")
        assert (v.rate, v.scale, v.rate_value, v.frame_rate) == (30000, 1001, 30000 / 1001, NTSC)
        assert (v.info.rate, v.info.scale, v.info.rate_value, v.info.frame_rate) == \
            (30000, 1001, 30000 / 1001, NTSC)
        assert (v.duration, v.info.duration, t.duration, a.duration) == (10.01, 10.01, 0.5, 2.0)
        # time_of counts from the stream's start; index_at undoes it.
        assert (v.time_of(0), v.time_of(30), t.time_of(0), t.time_of(4), a.time_of(8000)) == \
            (0.0, 1.001, 1.1, 1.5, 1.0)
        assert [v.index_at(v.time_of(i)) for i in range(300)] == list(range(300))
        assert [t.index_at(t.time_of(i)) for i in range(5)] == list(range(5))
        # The frame shown at a time: the last one that started by then.
        assert (v.index_at(5), v.index_at(5.0), v.index_at(Fraction(1001, 30000) - Fraction(1, 10**5)),
                v.index_at(10.0099), t.index_at(1.19), a.index_at(1.5)) == (149, 149, 0, 299, 0,
                                                                             12000)


@pytest.mark.parametrize("seconds, message", [
    (-0.5, "no sample at -0.5 s: the stream's samples cover 0 s to 10.01 s"),
    (10.01, "no sample at 10.01 s: the stream's samples cover 0 s to 10.01 s"),
    (1e9, "no sample at 1e+09 s"),
])
def test_a_time_outside_the_stream(clocked, seconds, message):
    with k.Reader(clocked) as r:
        with pytest.raises(IndexError, match=re.escape(message)):
            r.stream("vids").index_at(seconds)


def test_a_position_outside_the_stream_says_the_range(clocked):
    with k.Reader(clocked) as r:
        vs = r.stream("vids")
        assert vs[-300] == vs[0]
        for position in (-301, 300):
            with pytest.raises(IndexError) as caught:
                vs[position]
            assert str(caught.value) == (f"position {position} out of range: the stream has 300 "
                                         "samples: 0 .. 299, or -300 .. -1 from the end")


# The index-based reader opens no stream without samples; the forward
# reader opens every stream.
@pytest.mark.parametrize("reader, opened, missing", [
    (k.Reader, [(0, 0, "front"), (1, 0, "mic"), (3, 1, "back")],
     [((2,), "stream 2", "has no samples"), (("txts",), "stream 'txts' 0", "has no samples")]),
    (k.ForwardReader, [(0, 0, "front"), (1, 0, "mic"), (2, 0, "empty"), (3, 1, "back")], []),
])
def test_every_stream_by_number_and_by_type(tmp_path, reader, opened, missing):
    path = tmp_path / "mixed.avi"
    with k.Writer(path) as w:
        streams = [w.add_video(2, 2, 25, fourcc="MJPG", name="front"),
                   w.add_audio(8000, 1, 16, name="mic"),
                   w.add_stream("txts", name="empty", stream_format=b"t"),  # no samples
                   w.add_video(2, 2, 25, fourcc="MJPG", name="back")]
        for s in streams[:2] + streams[3:]:
            s.write(b"ab")
    with reader(path) as r:
        assert [(s.number, s.type_number, s.info.name) for s in r.streams] == opened
        for number, _, name in opened:
            assert r.stream(number).info.name == name
        assert r.stream("vids", 1) is r.stream(3)
        assert r.stream(k.fourcc("auds"), 0) is r.stream(1)  # a type as a code needs its n
        for asked, text, why in missing + [
                ((4,), "stream 4", "is not in the file"),
                (("vids", 2), "stream 'vids' 2", "is not in the file"),
                (("auds", 1), "stream 'auds' 1", "is not in the file")]:
            with pytest.raises(KeyError) as caught:
                r.stream(*asked)
            assert isinstance(caught.value, IndexError)
            assert str(caught.value).startswith(f"{path}: {text} {why}")
            assert str(caught.value).endswith(
                "the file's streams: 0 'vids', 1 'auds', 2 'txts', 3 'vids' (pick one by "
                "number, stream(n), or by type, stream(\"vids\", n))")


def test_a_missing_file_is_a_file_not_found_error(tmp_path):
    for open_it in (k.Reader, k.ForwardReader, k.repair):
        with pytest.raises(FileNotFoundError) as caught:
            open_it(tmp_path / "none.avi")
        error = caught.value
        assert isinstance(error, k.FileNotFound)
        assert (error.errno, error.hresult, error.filename) == \
            (2, 0x80070002, str(tmp_path / "none.avi"))
        assert str(error).endswith("failed: 0x80070002 system error 2 (file not found); "
                                   "check the path")


def test_a_file_a_writer_holds_is_a_permission_error(tmp_path):
    path = tmp_path / "held.avi"
    with k.Writer(path) as w:
        w.add_video(2, 2, 25, fourcc="MJPG").write(b"x")
        for open_it in (k.Reader, k.ForwardReader, k.Writer, k.repair):
            with pytest.raises(PermissionError) as caught:
                open_it(path)
            assert isinstance(caught.value, k.SharingViolation)
            assert caught.value.hresult == 0x80070020
            assert "close that one, then open the file again" in str(caught.value)
    with k.Reader(path) as r:
        assert r.stream(0).get(0) == b"x"
