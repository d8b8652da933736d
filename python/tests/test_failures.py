"""Crashes, damaged files, missing files and a missing library."""
import os
import signal
import subprocess
import textwrap

import pytest

import kelvra_avi as k
from kelvra_avi.errors import E_AVI_BADFORMAT

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def child_env(**extra: str) -> dict:
    env = dict(os.environ)
    env["PYTHONPATH"] = PACKAGE_ROOT
    env.setdefault(k.ENV_VAR, k.load_library().path)
    env.update(extra)
    return env


RECORDER = textwrap.dedent("""
    import sys
    import kelvra_avi as k
    w = k.Writer(sys.argv[1])
    v = w.add_video(16, 8, 25)
    a = w.add_audio(8000, 1, 16)
    i = 0
    while True:
        v.write(bytes([i % 256]) * (16 * 3 * 8), key=i % 10 == 0, side=b"t%d" % i)
        a.write(bytes([i % 256, 0]) * 80)
        if i == 200:
            w.update_headers()
            w.flush()
            print("ready", flush=True)
        i += 1
""")


def test_killed_recording_is_repaired_and_read_whole(tmp_path):
    path = tmp_path / "killed.avi"
    child = subprocess.Popen(["/usr/bin/python3", "-c", RECORDER, str(path)],
                             stdout=subprocess.PIPE, env=child_env(), text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        # While the recorder holds the file nothing else may open it.
        with pytest.raises(k.SharingViolation):
            k.repair(path)
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait()
    assert child.returncode == -signal.SIGKILL

    # The forward reader walks every sample the killed writer left.
    with k.ForwardReader(path) as f:
        forward = list(f.stream("vids").samples(with_side=True))
        forward_audio = [s.data for s in f.stream("auds")]
    frames = len(forward)
    assert frames > 200
    assert [s.data for s in forward] == [bytes([i % 256]) * 384 for i in range(frames)]
    assert [s.side for s in forward] == [b"t%d" % i for i in range(frames)]
    assert [s.key for s in forward] == [i % 10 == 0 for i in range(frames)]

    assert k.repair(path) == "repaired"
    repaired = path.read_bytes()
    k.repair(path)  # a repaired file has no end mark: repaired again, to the same bytes
    assert path.read_bytes() == repaired
    with k.Reader(path) as r:
        video, audio = r.stream("vids"), r.stream("auds")
        assert len(video) == frames
        assert list(video) == [s.data for s in forward]
        assert video.side(frames - 1) == b"t%d" % (frames - 1)
        # Audio may have lost nothing or its last block, as the kill fell.
        assert len(audio) == 80 * len(forward_audio)
        assert list(audio) == forward_audio
        assert len(forward_audio) in (frames, frames - 1)


def damage(path, how: str) -> None:
    data = bytearray(path.read_bytes())
    if how == "cut in the header":
        data = data[:100]
    elif how == "RIFF size too large":
        data[4:8] = (len(data) * 2).to_bytes(4, "little")
    elif how == "garbage":
        data = bytearray(b"\xff" * len(data))
    elif how == "movi list cut":
        data = data[:len(data) // 2]
    path.write_bytes(bytes(data))


@pytest.mark.parametrize("how", ["cut in the header", "RIFF size too large", "garbage", "movi list cut"])
@pytest.mark.parametrize("opener", [k.Reader, k.ForwardReader, k.repair], ids=["reader", "forward", "repair"])
def test_damaged_file_is_refused(tmp_path, how, opener):
    path = tmp_path / "damaged.avi"
    with k.Writer(path) as w:
        v = w.add_video(4, 4, 25)
        for i in range(20):
            v.write(bytes([i]) * 48)
    damage(path, how)
    with pytest.raises(k.BadFormat) as caught:
        opener(path)
    assert (caught.value.hresult, caught.value.name) == (E_AVI_BADFORMAT, "E_AVI_BADFORMAT")
    assert str(path) in str(caught.value)


def test_append_refuses_an_unrepaired_recording(tmp_path):
    path = tmp_path / "unfinished.avi"
    child = subprocess.run(["/usr/bin/python3", "-c", textwrap.dedent("""
        import os, sys, kelvra_avi as k
        w = k.Writer(sys.argv[1])
        v = w.add_video(4, 4, 25)
        for i in range(30):
            v.write(bytes(48))
        os._exit(0)  # dies without finishing the file
    """), str(path)], env=child_env())
    assert child.returncode == 0
    before = path.read_bytes()
    with pytest.raises(k.BadFormat):
        with k.append(path) as ap:
            ap.add_file_data("note", b"x")
    assert path.read_bytes() == before


@pytest.mark.parametrize("name, code", [
    ("missing.avi", 0x80070002),
    ("no-such-folder/x.avi", 0x80070003),
])
@pytest.mark.parametrize("opener", [k.Reader, k.ForwardReader, k.repair, k.append],
                         ids=["reader", "forward", "repair", "append"])
def test_missing_file(tmp_path, name, code, opener):
    with pytest.raises(k.FileNotFound) as caught:
        opener(tmp_path / name)
    assert caught.value.hresult == code


def test_writer_into_a_missing_folder(tmp_path):
    with pytest.raises(k.FileNotFound) as caught:
        k.Writer(tmp_path / "no-such-folder" / "x.avi")
    assert caught.value.name == "system error 3 (path not found)"


def test_library_not_found_names_what_it_tried(tmp_path):
    bogus = str(tmp_path / "nowhere" / "libKelvraAVI2.so")
    with pytest.raises(k.LibraryNotFound) as caught:
        k.load_library(bogus)
    assert caught.value.tried == [f"{bogus} (no such file)"]
    # Not a library at all.
    fake = tmp_path / "libKelvraAVI2.so"
    fake.write_bytes(b"not an ELF file")
    with pytest.raises(k.LibraryNotFound) as caught:
        k.load_library(fake)
    assert str(fake) in str(caught.value)
    # Through the environment, in a fresh process, at first use.
    script = "import kelvra_avi as k\ntry:\n  k.Reader('x.avi')\nexcept k.LibraryNotFound as e:\n  print(e)\n"
    out = subprocess.run(["/usr/bin/python3", "-c", script], env=child_env(**{k.ENV_VAR: bogus}),
                         capture_output=True, text=True, check=True).stdout
    assert bogus in out and k.ENV_VAR in out
