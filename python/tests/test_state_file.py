"""State.save and State.load: the state file of `sfilter filter`, both versions,
and runs continued across Python and the program."""

import errno
import os
import stat
import subprocess

import numpy as np
import pytest

import sfilter
from support import assert_same_bits

VERSION_1 = """\
# sfilter filter state; values are binary32 bit patterns in hex
sfilter-state 1
channels 2
signal real
b real 2 3f000000 3f000000
a real 2 3f800000 be800000
frames 48000
input-position 1
output-position 0
input-history 0 3d4ccccd bd4ccccd
input-history 1 00000000 3f000000
output-history 0 3e19999a
output-history 1 be800000
"""


def assert_same_state(got, want):
    assert len(got.sections) == len(want.sections)
    assert (got.frames, got.complex_signal, got.channels) == (want.frames, want.complex_signal, want.channels)
    for g, w in zip(got.sections, want.sections):
        for name in ("b", "a", "input_history", "output_history"):
            assert_same_bits(getattr(g, name), getattr(w, name))
        assert (g.input_position, g.output_position) == (w.input_position, w.output_position)


def test_version_1_reads_as_one_section_and_writes_back_the_same(tmp_path):
    (tmp_path / "v1.state").write_text(VERSION_1)
    state = sfilter.State.load(tmp_path / "v1.state")
    assert_same_bits(state.b, np.float32([0.5, 0.5]))
    assert_same_bits(state.input_history, np.array([[0x3D4CCCCD, 0], [0xBD4CCCCD, 0x3F000000]],
                                                   np.uint32).view(np.float32))
    assert (state.frames, state.input_position, state.channels) == (48000, 1, 2)
    state.save(tmp_path / "again.state", version=1)
    assert (tmp_path / "again.state").read_text() == VERSION_1


CASCADE = np.float32([[0.5, 0.25, 0.0, 1.25, -0.5, 0.125], [1.0, -1.0, 0.5, 1.0, 0.1, 0.0]])


@pytest.mark.parametrize("complex_signal", [False, True], ids=["real", "complex signal"])
@pytest.mark.parametrize("version", [1, 2])
def test_what_is_saved_loads_back_bit_for_bit(tmp_path, rng, complex_signal, version):
    x = rng.standard_normal((3, 40)).astype(np.float32)
    if complex_signal:
        x = (x + 1j * x[::-1]).astype(np.complex64)
    sos = CASCADE if version == 2 else CASCADE[:1]
    whole = sfilter.sosfilt(sos, x)
    head, state = sfilter.sosfilt(sos, x[:, :17], return_state=True)
    state.save(tmp_path / "run.state", version=version)
    loaded = sfilter.State.load(tmp_path / "run.state")
    assert_same_state(loaded, state)
    assert_same_bits(np.concatenate([head, sfilter.Filter(state=loaded).process(x[:, 17:])], axis=1), whole)


def test_complex_coefficients_make_that_section_and_the_later_ones_complex(tmp_path):
    sos = np.array([[1, 0, 0, 1, 0, 0], [1, 0.5j, 0, 1, 0, 0], [1, 0, 0, 1, 0.5, 0]], np.complex64)
    sos[0] = sos[0].real  # a real first section in a complex array is still complex64
    state = sfilter.State.at_rest(sos=sos, channels=1)
    state.save(tmp_path / "s.state")
    text = (tmp_path / "s.state").read_text()
    assert "input-history 0 00000000:00000000" in text
    assert sfilter.State.load(tmp_path / "s.state").sections[2].output_history.dtype == np.complex64


def test_version_1_holds_one_section_only(tmp_path):
    with pytest.raises(ValueError, match="version 1 state file holds one section"):
        sfilter.State.at_rest(sos=CASCADE).save(tmp_path / "s.state", version=1)


FAULTS = {
    "not a state": ("hello\n", "line 1: expected 'sfilter-state'"),
    "version 3": ("sfilter-state 3\n", "line 1: version 3 is not one"),
    "short history": (VERSION_1.replace("input-history 1 00000000 3f000000", "input-history 1 00000000"),
                      "line 11: expected 3 value"),
    "position past the history": (VERSION_1.replace("input-position 1", "input-position 2"),
                                  "line 8: input-position '2' is not a whole number up to 1"),
    "a bit pattern of 7 digits": (VERSION_1.replace("3e19999a", "3e1999a"), "line 12: '3e1999a' is not a binary32"),
    "ends early": (VERSION_1[: VERSION_1.index("output-history 1")], "line 13: the file ends early"),
    "text after the end": (VERSION_1 + "more\n", "line 14: unexpected text"),
}


@pytest.mark.parametrize("text, message", FAULTS.values(), ids=FAULTS.keys())
def test_faulty_files_are_refused_naming_the_line(tmp_path, text, message):
    (tmp_path / "bad.state").write_text(text)
    with pytest.raises(ValueError, match=message):
        sfilter.State.load(tmp_path / "bad.state")


WHAT_IS_THERE = {
    "a file": lambda path: path.write_text("precious\n"),
    "a dangling symbolic link": lambda path: path.symlink_to(path.with_name("nowhere")),
    "a folder": lambda path: path.mkdir(),
}


@pytest.mark.parametrize("make", WHAT_IS_THERE.values(), ids=WHAT_IS_THERE.keys())
def test_save_replaces_nothing_unless_asked(tmp_path, make):
    path = tmp_path / "run.state"
    make(path)
    before = sorted(os.listdir(tmp_path))
    state = sfilter.State.at_rest(sos=CASCADE, channels=2)
    with pytest.raises(FileExistsError, match=f"state file {path} exists; pass overwrite=True") as caught:
        state.save(path)
    assert caught.value.errno == errno.EEXIST
    assert sorted(os.listdir(tmp_path)) == before  # no temporary left behind
    if path.is_file():
        assert path.read_text() == "precious\n"
        state.save(path, overwrite=True)
        assert_same_state(sfilter.State.load(path), state)


def test_save_refuses_a_file_that_appears_while_it_writes(tmp_path, monkeypatch):
    path = tmp_path / "run.state"

    def another_writer_first():
        path.write_text("the other run's\n")

    # Between the staged file's writing and its commit.
    monkeypatch.setattr(sfilter._state_file, "_before_commit", another_writer_first)
    with pytest.raises(FileExistsError, match="overwrite=True"):
        sfilter.State.at_rest([1.0], [1.0]).save(path)
    assert path.read_text() == "the other run's\n"
    assert os.listdir(tmp_path) == ["run.state"]


def test_save_follows_a_link_and_keeps_it(tmp_path):
    state = sfilter.State.at_rest(sos=CASCADE, channels=2)
    real, link = tmp_path / "real.state", tmp_path / "link.state"
    link.symlink_to("real.state")
    state.save(link, overwrite=True)  # a dangling link: its target is made
    real.write_text("old\n")
    real.chmod(0o640)
    state.save(link, overwrite=True)
    assert link.is_symlink() and os.readlink(link) == "real.state"
    assert_same_state(sfilter.State.load(real), state)
    assert real.stat().st_mode & 0o777 == 0o640  # the replaced file's permissions kept
    assert sorted(os.listdir(tmp_path)) == ["link.state", "real.state"]  # no journal, no temporary


def test_save_never_writes_over_a_special_file(tmp_path):
    fifo = tmp_path / "run.state"
    os.mkfifo(fifo)
    state = sfilter.State.at_rest([1.0], [1.0])
    with pytest.raises(FileExistsError, match="overwrite=True"):
        state.save(fifo)
    # As `sfilter filter --state-out` refuses it: a state is only ever a regular file.
    with pytest.raises(OSError, match=f"{fifo} is not a regular file"):
        state.save(fifo, overwrite=True)
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert os.listdir(tmp_path) == ["run.state"]


def test_a_file_of_windows_line_endings_is_named_as_such(tmp_path):
    path = tmp_path / "crlf.state"
    path.write_bytes(VERSION_1.replace("\n", "\r\n").encode())
    with pytest.raises(ValueError, match=r"line 1: the file has Windows line endings \(CRLF\)"):
        sfilter.State.load(path)


# The writing is the program's file layer, whose own fault sweep covers file
# systems without hard links (every link failing with EPERM); here, what a
# save leaves behind.
def test_save_leaves_the_state_alone_and_then_refuses_to_replace_it(tmp_path):
    state = sfilter.State.at_rest(sos=CASCADE, channels=2)
    state.save(tmp_path / "run.state")
    assert os.listdir(tmp_path) == ["run.state"]
    assert_same_state(sfilter.State.load(tmp_path / "run.state"), state)
    with pytest.raises(FileExistsError):
        state.save(tmp_path / "run.state")


def test_load_says_what_kept_it_from_the_file(tmp_path):
    with pytest.raises(FileNotFoundError, match=f"state file {tmp_path / 'none.state'}: cannot open it") \
            as caught:
        sfilter.State.load(tmp_path / "none.state")
    assert caught.value.errno == errno.ENOENT
    with pytest.raises(IsADirectoryError, match="cannot open it"):
        sfilter.State.load(tmp_path)


# A position is decimal digits only, in the program and here alike: no
# fraction, exponent or sign, never truncated to a whole number.
BAD_POSITIONS = [("input-position", "2.5"), ("input-position", "1.0"), ("input-position", "1e3"),
                 ("input-position", "-1"), ("input-position", "+1"), ("input-position", "0x1"),
                 ("output-position", "-0"), ("output-position", "0e0")]


@pytest.mark.parametrize("key, value", BAD_POSITIONS, ids=[f"{k} {v}" for k, v in BAD_POSITIONS])
def test_a_position_that_is_not_a_whole_number_is_refused_in_the_same_words(cli, tmp_path, key, value):
    good = {"input-position": "input-position 1", "output-position": "output-position 0"}[key]
    path = tmp_path / "bad.state"
    path.write_text(VERSION_1.replace(good, f"{key} {value}"))
    line, most = (8, 1) if key == "input-position" else (9, 0)
    said = f"state file {path}: line {line}: {key} '{value}' is not a whole number up to {most}"
    with pytest.raises(ValueError) as caught:
        sfilter.State.load(path)
    assert str(caught.value) == said
    np.save(tmp_path / "x.npy", np.zeros((3, 2), np.float32))
    run = subprocess.run([str(cli), "filter", "--quiet", "--b", "0.5,0.5", "--a", "1,-0.25", "--resume",
                          str(path), str(tmp_path / "x.npy"), str(tmp_path / "y.npy")],
                         capture_output=True, text=True)
    assert run.returncode == 1 and said in run.stderr, run.stderr


def run_cli(cli, *args):
    result = subprocess.run([str(cli), "filter", "--quiet", *map(str, args)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result


SOS_TEXT = "0.5,0.25,0,1.25,-0.5,0.125;1,-1,0.5,1,0.1,0"


@pytest.mark.parametrize("version", [1, 2])
def test_a_run_started_in_python_goes_on_in_the_program(cli, tmp_path, rng, version):
    sos = CASCADE if version == 2 else CASCADE[:1]
    coefficients = ["--sos", SOS_TEXT if version == 2 else SOS_TEXT.split(";")[0]]
    x = rng.standard_normal((300, 3)).astype(np.float32)  # frames x channels, as files hold them
    head, state = sfilter.sosfilt(sos, x[:120], axis=0, return_state=True)
    state.save(tmp_path / "py.state", version=version)
    np.save(tmp_path / "part2.npy", x[120:])
    run_cli(cli, *coefficients, "--resume", tmp_path / "py.state", "--state-out", tmp_path / "cli.state",
            tmp_path / "part2.npy", tmp_path / "out2.npy")
    whole, end = sfilter.sosfilt(sos, x, axis=0, return_state=True)
    assert_same_bits(np.concatenate([head, np.load(tmp_path / "out2.npy")]), whole)
    assert_same_state(sfilter.State.load(tmp_path / "cli.state"), end)


@pytest.mark.parametrize("complex_signal", [False, True], ids=["real", "complex signal"])
def test_a_run_started_in_the_program_goes_on_in_python(cli, tmp_path, rng, complex_signal):
    x = rng.standard_normal((250, 2)).astype(np.float32)
    if complex_signal:
        x = (x + 1j * x[::-1]).astype(np.complex64)
    np.save(tmp_path / "part1.npy", x[:90])
    run_cli(cli, "--sos", SOS_TEXT, "--block", "7", "--state-out", tmp_path / "cli.state",
            tmp_path / "part1.npy", tmp_path / "out1.npy")
    state = sfilter.State.load(tmp_path / "cli.state")
    assert (state.frames, state.complex_signal, len(state.sections)) == (90, complex_signal, 2)
    tail = sfilter.Filter(state=state, axis=0).process(x[90:])
    whole = sfilter.sosfilt(CASCADE, x, axis=0)
    assert_same_bits(np.concatenate([np.load(tmp_path / "out1.npy"), tail]), whole)
    # What Python saves back is what the program would have saved.
    np.save(tmp_path / "all.npy", x)
    run_cli(cli, "--sos", SOS_TEXT, "--state-out", tmp_path / "whole.state", tmp_path / "all.npy",
            tmp_path / "all-out.npy")
    _, end = sfilter.sosfilt(CASCADE, x[90:], axis=0, state=state, return_state=True)
    end.save(tmp_path / "py.state")
    assert (tmp_path / "py.state").read_text() == (tmp_path / "whole.state").read_text()


def test_the_program_and_python_round_coefficients_alike(cli, tmp_path, rng):
    # float64 coefficients: Python rounds them as the program rounds their decimal form.
    b, a = [0.1, 0.2, 0.3], [1.0, -0.7, 0.11]
    x = rng.standard_normal((64, 1)).astype(np.float32)
    np.save(tmp_path / "x.npy", x)
    run_cli(cli, "--b", "0.1,0.2,0.3", "--a", "1,-0.7,0.11", tmp_path / "x.npy", tmp_path / "y.npy")
    assert_same_bits(np.load(tmp_path / "y.npy"), sfilter.lfilter(b, a, x, axis=0))
