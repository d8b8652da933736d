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


# Writes `frames` frames, each a video sample with side data and an audio
# chunk, updates the headers after the first `updated` of them, says so
# and waits, holding the file unfinished, to be killed.
RECORDER = textwrap.dedent("""
    import sys
    import kelvra_avi as k
    path, frames, updated = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    w = k.Writer(path)
    v = w.add_video(16, 8, 25)
    a = w.add_audio(8000, 1, 16)
    for i in range(frames):
        v.write(bytes([i % 256]) * (16 * 3 * 8), key=i % 10 == 0, side=b"t%d" % i)
        a.write(bytes([i % 256, 0]) * 80)
        if i + 1 == updated:
            w.update_headers()
            w.flush()
    print("wrote", frames, flush=True)
    sys.stdin.read()
""")


def test_killed_recording_is_repaired_and_read_whole(tmp_path):
    frames, updated = 231, 201  # the headers are 30 frames behind at the kill
    path = tmp_path / "killed.avi"
    command = ["/usr/bin/python3", "-c", RECORDER, str(path), str(frames), str(updated)]
    with subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=child_env(),
                          text=True) as child:
        try:
            # Every write has returned; the recorder waits on its input.
            assert child.stdout.readline() == f"wrote {frames}\n"
            # While the recorder holds the file nothing else may open it.
            with pytest.raises(k.SharingViolation):
                k.repair(path)
        finally:
            child.kill()
            child.wait()
    assert child.returncode == -signal.SIGKILL

    video = [bytes([i % 256]) * 384 for i in range(frames)]
    side = [b"t%d" % i for i in range(frames)]
    audio = [bytes([i % 256, 0]) * 80 for i in range(frames)]
    # The forward reader walks every sample the killed writer left.
    with k.ForwardReader(path) as f:
        forward = list(f.stream("vids").samples(with_side=True))
        forward_audio = [s.data for s in f.stream("auds")]
    assert [s.data for s in forward] == video
    assert [s.side for s in forward] == side
    assert [s.key for s in forward] == [i % 10 == 0 for i in range(frames)]
    assert forward_audio == audio
    # The index-based reader goes by the counts in the headers, as last updated.
    with k.Reader(path) as r:
        assert (len(r.stream("vids")), len(r.stream("auds"))) == (updated, 80 * updated)

    assert k.repair(path) == "repaired"
    repaired = path.read_bytes()
    # A repaired file has no end mark: repaired again, to the same bytes.
    assert k.repair(path) == "repaired"
    assert path.read_bytes() == repaired
    with k.Reader(path) as r:
        v, a = r.stream("vids"), r.stream("auds")
        assert len(v) == frames
        assert list(v) == video
        assert [v.side(i) for i in range(frames)] == side
        assert len(a) == 80 * frames
        assert list(a) == audio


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
    if opener is k.repair and how == "movi list cut":
        pytest.skip("a file that lost its tail is repaired: see test_repair_keeps_whole_frames")
    path = tmp_path / "damaged.avi"
    with k.Writer(path) as w:
        v = w.add_video(4, 4, 25)
        for i in range(20):
            v.write(bytes([i]) * 48)
    damage(path, how)
    with pytest.raises(k.BadFormat) as caught:
        if how == "movi list cut" and opener is not k.repair:
            # The last RIFF's size runs past the cut, so it is taken as
            # running to the end of the file and the file opens; the
            # stream then meets the chunk cut short.
            with opener(path) as r:
                list(r.stream("vids"))
        else:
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


def test_repair_keeps_whole_frames(tmp_path):
    # A finished file that lost its second half: the repair cuts it back to
    # the frames still whole, and every one of them reads as written.
    path = tmp_path / "cut.avi"
    frame = 64 * 48 * 3
    with k.Writer(path) as w:
        v = w.add_video(64, 48, 25)
        for i in range(20):
            v.write(bytes([i]) * frame)
    damage(path, "movi list cut")
    k.repair(path)
    with k.Reader(path) as r:
        frames = [bytes(f) for f in r.stream("vids")]
    assert 0 < len(frames) < 20
    assert frames == [bytes([i]) * frame for i in range(len(frames))]
