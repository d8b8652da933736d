"""The package's shape: renamed keywords and their deprecation, keyword
arguments of add_stream, repr, version, the typing marker, and checks
that hold under python -O."""
import ast
import importlib.metadata
import inspect
import os
import re
import shutil
import subprocess
import sys
import warnings
from fractions import Fraction
from pathlib import Path

import pytest

import kelvra_avi as k

PACKAGE_ROOT = Path(__file__).resolve().parent.parent  # python/
PROJECT_ROOT = PACKAGE_ROOT.parent
TEXT_FORMAT = b"\x01\x02\x03"
TEXT_HEADER = {"handler": "tx3g", "rate": 10}
BMP32 = k.bitmap_info_header(4, 2, 32)  # not add_video's default (24-bit)


@pytest.fixture
def sample_file(tmp_path):
    """Streams vids, auds, vids, txts, numbered 0 to 3 in the file."""
    path = tmp_path / "four.avi"
    with k.Writer(path) as w:
        front = w.add_video(4, 2, 25, name="front")
        mic = w.add_audio(8000, 1, 16)
        back = w.add_video(4, 2, 25, name="back")
        text = w.add_stream("txts", stream_format=TEXT_FORMAT, **TEXT_HEADER)
        for i in range(3):
            front.write(bytes([i]) * 24)
            mic.write(bytes(20))
            back.write(bytes(24))
            text.write(b"line %d" % i)
    return path


# Each helper makes one call with the arguments given and returns what it
# produced, so that the old and the new spelling can be compared.
def via_reader_stream(src, out, *args, **kwargs):
    with k.Reader(src) as r:
        return r.stream(*args, **kwargs).info


def via_forward_stream(src, out, *args, **kwargs):
    with k.ForwardReader(src) as f:
        return f.stream(*args, **kwargs).info


def written_infos(path):
    with k.Reader(path) as r:
        return [s.info for s in r.streams]


def via_add_stream(src, out, *args, **kwargs):
    with k.Writer(out) as w:
        w.add_stream(*args, **kwargs).write(b"x")
    return written_infos(out)


def via_add_video(src, out, *args, **kwargs):
    with k.Writer(out) as w:
        w.add_video(*args, **kwargs).write(bytes(32))
    return written_infos(out)


INFO_FIELDS = dict(handler="", flags=0, priority=0, language=0, scale=1, rate=25, start=0,
                   length=0, suggested_buffer_size=0, quality=0, sample_size=0,
                   frame=(0, 0, 0, 0), name="", bitmap=None, wave=None)


NO_RATE = {"stream_type": "vids", "stream_format": b"f",
           **{key: value for key, value in INFO_FIELDS.items() if key != "rate"}}


def via_stream_info(src, out, *args, **kwargs):
    return k.StreamInfo(*args, **kwargs)


# (id, helper, old call, new call, both names): each call is (args, kwargs).
DEPRECATED_CALLS = [
    ("Reader.stream type=", via_reader_stream,
     ((), {"type": "txts"}), ((), {"stream_type": "txts"}),
     ((), {"type": "txts", "stream_type": "txts"})),
    ("ForwardReader.stream type=", via_forward_stream,
     ((), {"type": "auds"}), ((), {"stream_type": "auds"}),
     ((), {"type": "auds", "stream_type": "auds"})),
    ("add_stream type= format=", via_add_stream,
     ((), {"type": "txts", "format": TEXT_FORMAT, **TEXT_HEADER}),
     ((), {"stream_type": "txts", "stream_format": TEXT_FORMAT, **TEXT_HEADER}),
     ((), {"type": "txts", "stream_type": "txts", "stream_format": TEXT_FORMAT})),
    ("add_stream format=", via_add_stream,
     (("txts",), {"format": TEXT_FORMAT, **TEXT_HEADER}),
     (("txts",), {"stream_format": TEXT_FORMAT, **TEXT_HEADER}),
     (("txts",), {"format": TEXT_FORMAT, "stream_format": TEXT_FORMAT})),
    ("add_stream(type, info, format)", via_add_stream,
     (("txts", TEXT_HEADER, TEXT_FORMAT), {}),
     (("txts",), {"stream_format": TEXT_FORMAT, **TEXT_HEADER}),
     (("txts", TEXT_HEADER, TEXT_FORMAT), {"stream_format": TEXT_FORMAT})),
    ("add_stream(type, None, format)", via_add_stream,
     (("txts", None, TEXT_FORMAT), {}),
     (("txts",), {"stream_format": TEXT_FORMAT}),
     (("txts", None, TEXT_FORMAT), {"stream_format": TEXT_FORMAT})),
    ("add_stream info=", via_add_stream,
     (("txts",), {"info": TEXT_HEADER, "stream_format": TEXT_FORMAT}),
     (("txts",), {"stream_format": TEXT_FORMAT, **TEXT_HEADER}),
     (("txts",), {"info": TEXT_HEADER, "rate": 10, "stream_format": TEXT_FORMAT})),
    ("add_video format=", via_add_video,
     ((4, 2, 25), {"format": BMP32}), ((4, 2, 25), {"stream_format": BMP32}),
     ((4, 2, 25), {"format": BMP32, "stream_format": BMP32})),
    ("StreamInfo type= format=", via_stream_info,
     ((), {"type": "vids", "format": b"f", **INFO_FIELDS}),
     ((), {"stream_type": "vids", "stream_format": b"f", **INFO_FIELDS}),
     ((), {"type": "vids", "stream_type": "vids", "stream_format": b"f", **INFO_FIELDS})),
    # 0.1's rate_value was the header's dwRate, now `rate`.
    ("StreamInfo rate_value=", via_stream_info,
     ((), {**NO_RATE, "rate_value": 25}), ((), {**NO_RATE, "rate": 25}),
     ((), {**NO_RATE, "rate_value": 25, "rate": 25})),
]


@pytest.mark.parametrize("call, old, new, both", [c[1:] for c in DEPRECATED_CALLS],
                         ids=[c[0] for c in DEPRECATED_CALLS])
def test_old_keywords_work_warn_and_clash(sample_file, tmp_path, call, old, new, both):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the new spelling does not warn
        expected = call(sample_file, tmp_path / "new.avi", *new[0], **new[1])
    with pytest.warns(DeprecationWarning) as caught:
        got = call(sample_file, tmp_path / "old.avi", *old[0], **old[1])
    assert got == expected
    # Each warning points at the line that made the call, inside the helper.
    lines, first = inspect.getsourcelines(call)
    for w in caught:
        assert w.category is DeprecationWarning and "deprecated" in str(w.message)
        assert w.filename == __file__ and first < w.lineno < first + len(lines), \
            (w.filename, w.lineno, str(w.message))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(TypeError):
            call(sample_file, tmp_path / "both.avi", *both[0], **both[1])


def reader_info(src, tmp_path):
    with k.Reader(src) as r:
        return r.stream("txts").info


def writer_stream(src, tmp_path):
    with k.Writer(tmp_path / "w.avi") as w:
        return w.add_video(4, 2, 25)


@pytest.mark.parametrize("make, old, new, value", [
    (reader_info, "type", "stream_type", "txts"),
    (reader_info, "format", "stream_format", TEXT_FORMAT),
    (writer_stream, "type", "stream_type", k.fourcc("vids")),
], ids=["StreamInfo.type", "StreamInfo.format", "WriterStream.type"])
def test_old_attribute_names_warn(sample_file, tmp_path, make, old, new, value):
    obj = make(sample_file, tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert getattr(obj, new) == value
    with pytest.warns(DeprecationWarning, match=f"{old}.*{new}") as caught:
        got, line = getattr(obj, old), sys._getframe().f_lineno
    assert got == value
    assert [(w.filename, w.lineno) for w in caught] == [(__file__, line)]


def test_add_stream_keywords_reach_the_header(tmp_path):
    path = tmp_path / "fields.avi"
    with k.Writer(path) as w:
        s = w.add_stream("txts", stream_format=b"\x05\x06", handler="tx3g",
                         rate=Fraction(30000, 1001), sample_size=1, name="subs",
                         frame=(1, 2, 3, 4), quality=5000, flags=1, priority=3, language=9,
                         start=11)
        s.write(b"abc")
        s.write(b"de")
        # Everything after the stream type is keyword-only.
        with pytest.raises(TypeError):
            w.add_stream("auds", b"\x05\x06")
        with pytest.raises(TypeError):
            w.add_stream("auds", {}, b"\x05\x06", b"")
    with k.Reader(path) as r:
        i = r.stream("txts").info
    assert (i.stream_type, i.stream_format, i.handler, i.rate, i.scale, i.frame_rate,
            i.sample_size, i.length, i.name, i.frame, i.quality, i.flags, i.priority, i.language,
            i.start) == \
        ("txts", b"\x05\x06", "tx3g", 30000, 1001, Fraction(30000, 1001), 1, 5, "subs",
         (1, 2, 3, 4), 5000, 1, 3, 9, 11)


def assert_repr(obj, *parts):
    text = repr(obj)
    missing = [p for p in parts if p not in text]
    assert not missing, f"{text} lacks {missing}"


def test_repr_tells_the_object_and_its_state_without_touching_the_file(sample_file, tmp_path):
    src = str(sample_file)
    with k.Reader(src) as r, k.ForwardReader(src) as f:
        stream, forward = r.stream("txts"), f.stream("txts")
        list(forward)
        os.remove(src)  # a repr that read the file would fail from here on
        assert_repr(r, "Reader", f"{src!r} open", "vids auds vids txts")
        assert_repr(stream, "ReaderStream", "'txts'", "#3", f"{src!r} open", "length 3")
        assert_repr(f, "ForwardReader", f"{src!r} open")
        assert_repr(forward, "ForwardStream", "'txts'", "#3", f"{src!r} open", "3 samples read")
        assert_repr(r.stream("vids").info, "StreamInfo", "'vids'", "'front'", "rate 25",
                    "length 3", "40-byte format")
    assert_repr(r, f"{src!r} closed")
    assert_repr(stream, "#3", f"{src!r} closed")
    assert_repr(f, f"{src!r} closed")
    assert_repr(forward, "#3", f"{src!r} closed")

    out = str(tmp_path / "w.avi")
    w = k.Writer(out)
    video, audio = w.add_video(4, 2, 25), w.add_audio(8000, 1, 16)
    video.write(bytes(24))
    video.write(bytes(24))
    assert_repr(w, "Writer", f"{out!r} open", "2 streams")
    assert_repr(video, "WriterStream", "'vids'", "#0", f"{out!r} open", "2 chunks")
    assert_repr(audio, "'auds'", "#1", "0 chunks")
    w.close()
    assert_repr(w, f"{out!r} closed")
    assert_repr(audio, "#1", f"{out!r} closed")
    appender = k.append(out)
    assert_repr(appender, "AppendWriter", f"{out!r} open")
    appender.close()
    assert_repr(appender, f"{out!r} closed")


def test_version_is_the_library_version():
    cmake = (PROJECT_ROOT / "CMakeLists.txt").read_text()
    declared = re.search(r"project\(KelvraAVI2\s+VERSION\s+([0-9.]+)", cmake)
    assert declared is not None
    assert k.__version__ == declared.group(1)


def test_install_has_the_typing_marker_and_the_version(tmp_path):
    """pip installs py.typed, and the version it records is __version__."""
    pytest.importorskip("pip")
    src = tmp_path / "src"  # a copy: building writes build/ and egg-info into it
    src.mkdir()
    for name in ("pyproject.toml", "README.md"):
        shutil.copy(PACKAGE_ROOT / name, src)
    shutil.copytree(PACKAGE_ROOT / "kelvra_avi", src / "kelvra_avi",
                    ignore=shutil.ignore_patterns("__pycache__"))
    target = tmp_path / "site"
    result = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
         "--no-deps", "--quiet", "--target", str(target), str(src)],
        capture_output=True, text=True, env=dict(os.environ, PIP_DISABLE_PIP_VERSION_CHECK="1"))
    assert result.returncode == 0, result.stderr
    assert (target / "kelvra_avi" / "py.typed").is_file()
    [dist] = importlib.metadata.distributions(path=[str(target)])
    assert (dist.metadata["Name"], dist.version) == ("kelvra-avi", k.__version__)
    assert "kelvra_avi/py.typed" in [str(f) for f in dist.files or []]


def test_package_has_no_assert_statements():
    """Checks in the package must hold under python -O, which drops asserts."""
    found = [f"{p.name}:{node.lineno}"
             for p in sorted((PACKAGE_ROOT / "kelvra_avi").glob("*.py"))
             for node in ast.walk(ast.parse(p.read_text(), str(p)))
             if isinstance(node, ast.Assert)]
    assert found == []


def test_layout_check_holds_under_optimisation():
    """A wrong AVISTREAMINFOA size stops the import, also under -O."""
    script = ("import ctypes\n"
              "real = ctypes.sizeof\n"
              "ctypes.sizeof = lambda t: real(t) + (getattr(t, '__name__', '') == 'AVISTREAMINFOA')\n"
              "import kelvra_avi\n")
    result = subprocess.run([sys.executable, "-O", "-c", script], capture_output=True, text=True,
                            env=dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT),
                                     PYTHONDONTWRITEBYTECODE="1"))
    assert result.returncode == 1
    assert "ImportError" in result.stderr and "141 bytes" in result.stderr, result.stderr
