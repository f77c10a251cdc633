"""Standard input and output: cadmere - and -o -. From a pipe to a pipe, every
fixture stream gives the bytes the file conversion gives, under every
cadence, --fps, --undo (of each cadence's output), HRD streams and field
pairs included; a refusal gives the same message and a non-zero exit. The
output comes while the input is still being written, a terminal is not
written to, and a reader that goes away ends the run quietly."""
import glob
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

import e2e

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

OPTION_SETS = [
    [],
    ["--undo"],
    ["--fps", "24000/1001"],
    ["--pulldown", "22"],
    ["--pulldown", "22", "--fps", "25"],
    ["--pulldown", "64"],
    ["--pulldown", "double", "--fps", "30000/1001"],
    ["--pulldown", "triple"],
    ["--pulldown", "euro", "--fps", "24"],
]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def streams():
    found = sorted(glob.glob(os.path.join(e2e.FIXTURES, "*.264")))
    found += sorted(glob.glob(os.path.join(ROOT, "samples", "*.264")))
    return [p for p in found if not p.endswith(".pulldown.264")]


def error_line(stderr):
    lines = [line for line in stderr.splitlines() if line.startswith("Error: ")]
    return lines[-1][len("Error: "):] if lines else None


def by_file(src, args, d):
    out = os.path.join(d, "file.out.264")
    if os.path.exists(out):
        os.remove(out)
    proc = subprocess.run([e2e.CADMERE, "--no-prompt", "-y", *args, "-o", out, src], capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=120)
    data = read(out) if os.path.exists(out) else None
    return proc.returncode, error_line(proc.stderr), data


def by_pipe(src, args):
    with open(src, "rb") as f:
        proc = subprocess.run([e2e.CADMERE, "--no-prompt", *args, "-"], stdin=f, capture_output=True,
                              timeout=120)
    return proc.returncode, error_line(proc.stderr.decode(errors="replace")), proc.stdout


class PipeEqualsFile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cadmere-e2e-")
        self.addCleanup(shutil.rmtree, self.dir)

    def assert_same(self, src, args):
        file_rc, file_error, file_bytes = by_file(src, args, self.dir)
        pipe_rc, pipe_error, pipe_bytes = by_pipe(src, args)
        if file_rc == 0:
            self.assertEqual(pipe_rc, 0, pipe_error)
            self.assertEqual(pipe_bytes, file_bytes)
        else:
            self.assertNotEqual(pipe_rc, 0)
            self.assertIsNone(file_bytes)
            if pipe_bytes:
                # Refused after output began: the message says where.
                self.assertRegex(pipe_error, r"^Stopped at picture \d+ \(\d+:\d\d:\d\d\.\d\): ")
                self.assertTrue(pipe_error.endswith(file_error + " The output is incomplete."), pipe_error)
            else:
                self.assertEqual(pipe_error, file_error)
        return file_rc, file_bytes

    def test_every_stream_under_every_option(self):
        for src in streams():
            for args in OPTION_SETS:
                with self.subTest(os.path.basename(src), args=" ".join(args)):
                    rc, output = self.assert_same(src, args)
                    if rc == 0 and "--undo" not in args:
                        # And back, from each cadence's output.
                        flagged = os.path.join(self.dir, "flagged.264")
                        with open(flagged, "wb") as f:
                            f.write(output)
                        self.assert_same(flagged, ["--undo"])

    def test_file_to_standard_output_and_standard_input_to_a_file(self):
        src = e2e.fixture("hrd_vbr.264")
        _, _, want = by_file(src, [], self.dir)
        proc = subprocess.run([e2e.CADMERE, "-o", "-", src], capture_output=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout, want)
        out = os.path.join(self.dir, "from_stdin.264")
        with open(src, "rb") as f:
            proc = subprocess.run([e2e.CADMERE, "-o", out, "-"], stdin=f, capture_output=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(read(out), want)
        self.assertEqual([n for n in os.listdir(self.dir) if ".part" in n], [])

    def test_a_container_on_standard_input(self):
        mp4 = os.path.join(self.dir, "clip.mp4")
        subprocess.run([e2e.tool("ffmpeg"), "-v", "error", "-i", e2e.fixture("main.264"), "-c", "copy", mp4],
                       check=True)
        rc, error, output = by_pipe(mp4, [])
        self.assertEqual(rc, 1)
        self.assertEqual(output, b"")
        self.assertEqual(error, "The input is an MP4 file, not an H.264 elementary stream. Take the video out "
                                "first: ffmpeg -i - -map 0:v:0 -c copy -bsf:v h264_mp4toannexb -f h264 -")


class StandardInputFacts(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cadmere-e2e-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_a_refusal_after_output_says_where_it_stopped(self):
        # 23.976 film long enough to be written, then a 29.97 stream.
        joined = os.path.join(self.dir, "joined.264")
        with open(joined, "wb") as f:
            f.write(read(e2e.fixture("long.264")) + read(e2e.fixture("fps2997.264")))
        file_rc, file_error, file_bytes = by_file(joined, [], self.dir)
        self.assertEqual(file_rc, 1)
        self.assertIsNone(file_bytes)
        self.assertTrue(file_error.startswith("The stream's frame rate changes at picture"), file_error)
        rc, error, output = by_pipe(joined, [])
        self.assertEqual(rc, 1)
        self.assertRegex(error, r"^Stopped at picture \d+ \(\d+:\d\d:\d\d\.\d\): ")
        self.assertTrue(error.endswith(": " + file_error + " The output is incomplete."), error)
        # What was written is whole units, the first pictures of the file
        # conversion of the film alone.
        film = os.path.join(self.dir, "film.264")
        with open(film, "wb") as f:
            f.write(read(e2e.fixture("long.264")))
        _, _, whole = by_file(film, [], self.dir)
        self.assertGreater(len(output), 0)
        self.assertTrue(whole.startswith(output))
        self.assertTrue(output == whole or whole[len(output):].startswith(b"\x00\x00\x00\x01"))

    def test_nothing_on_standard_input_is_an_empty_file(self):
        empty = os.path.join(self.dir, "empty.264")
        open(empty, "wb").close()
        self.assertEqual(by_pipe(empty, [])[:2], by_file(empty, [], self.dir)[:2])

    def test_check_of_standard_input_is_the_files(self):
        src = e2e.fixture("hrd_cbr_pulldown.264")
        with open(src, "rb") as f:
            piped = subprocess.run([e2e.CADMERE, "--check", "--json", "-"], stdin=f, capture_output=True, text=True,
                                   timeout=60)
        named = subprocess.run([e2e.CADMERE, "--check", "--json", src], capture_output=True, text=True, timeout=60)
        self.assertEqual(piped.returncode, named.returncode)
        self.assertEqual(piped.stdout.replace('"file":"-"', '"file":"' + src + '"'), named.stdout)


def long_stream(d, copies):
    path = os.path.join(d, "long.264")
    data = read(e2e.fixture("long.264"))
    with open(path, "wb") as f:
        f.write(data * copies)
    return path


class Streaming(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cadmere-e2e-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_output_comes_while_the_writer_holds_the_input_open(self):
        src = long_stream(self.dir, 200)  # a few MB
        data = read(src)
        _, _, want = by_file(src, [], self.dir)
        proc = subprocess.Popen([e2e.CADMERE, "-q", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        part = len(data) * 6 // 10
        # The writer runs beside the reader, so that neither pipe's buffer
        # holds up the other; it keeps the input open until told.
        go_on = threading.Event()

        def write():
            proc.stdin.write(data[:part])
            proc.stdin.flush()
            go_on.wait(60)
            proc.stdin.write(data[part:])
            proc.stdin.close()

        writer = threading.Thread(target=write)
        writer.start()
        got = proc.stdout.read1(1 << 20)
        self.assertGreater(len(got), 0, "no output while 60 % of the input was written and the pipe held open")
        self.assertFalse(go_on.is_set())
        self.assertIsNone(proc.poll())
        go_on.set()
        got += proc.stdout.read()
        writer.join()
        errors = proc.stderr.read()
        proc.stdout.close()
        proc.stderr.close()
        self.assertEqual(proc.wait(timeout=60), 0, errors)
        self.assertEqual(got, want)

    def test_a_reader_that_goes_away_ends_the_run_quietly(self):
        src = long_stream(self.dir, 200)
        run = subprocess.run(["bash", "-c", f'"{e2e.CADMERE}" - < "{src}" | head -c 1000 > /dev/null; '
                              'echo "${PIPESTATUS[0]}"'], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.stdout.strip(), "141")
        self.assertNotIn("Error", run.stderr)

    def test_a_terminal_is_not_written_to(self):
        import pty
        leader, follower = pty.openpty()
        try:
            proc = subprocess.run([e2e.CADMERE, "-o", "-", e2e.fixture("main.264")], stdout=follower,
                                  stderr=subprocess.PIPE, text=True, timeout=60)
        finally:
            os.close(follower)
            os.close(leader)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("Error: Not writing video to a terminal; use -o FILE or a pipe", proc.stderr)


if __name__ == "__main__":
    e2e.main()
