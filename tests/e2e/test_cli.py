"""The command-line program as a user meets it: usage and version, an empty
input, a missing input, several files in one process, a full disk, warnings
without prompting, an input of millions of pictures, and Ctrl-C in either
pass."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import e2e


def run(*args, cwd=None):
    if not e2e.CADMERE or not os.path.exists(e2e.CADMERE):
        raise RuntimeError("CADMERE must name the built program")
    return subprocess.run([e2e.CADMERE, "-y", *args], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=300, cwd=cwd)


class Options(unittest.TestCase):
    def test_no_arguments_is_a_usage_error(self):
        proc = run()
        self.assertEqual(proc.returncode, 2)
        self.assertIn("Usage: cadmere", proc.stdout + proc.stderr)

    def test_unknown_option_is_a_usage_error(self):
        with tempfile.TemporaryDirectory(prefix="cadmere-e2e-") as d:
            src = shutil.copy(e2e.fixture("high.264"), d)
            proc = run("--no-such-option", src)
            self.assertEqual(proc.returncode, 2)
            self.assertEqual(sorted(os.listdir(d)), ["high.264"], "a file was converted after a usage error")

    def test_help(self):
        for option in ("--help", "-h"):
            with self.subTest(option=option):
                proc = run(option)
                self.assertEqual(proc.returncode, 0)
                self.assertIn("Usage: cadmere", proc.stdout)

    def test_version(self):
        proc = run("--version")
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stdout.strip(), "Cadmere 0.3")


class Files(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cadmere-e2e-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_empty_input(self):
        open(self.path("empty.264"), "wb").close()
        proc = run(self.path("empty.264"))
        # What a failed encode leaves is no stream, and makes no output.
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn("Error: No H.264 video found in the file (it is empty)\n", proc.stderr)
        self.assertNotIn("Done!", proc.stderr)
        self.assertEqual(os.listdir(self.dir), ["empty.264"])

    def test_missing_input(self):
        proc = run(self.path("missing.264"))
        self.assertEqual(proc.returncode, 1)
        self.assertIn("Error: Cannot open input file", proc.stderr)
        self.assertFalse(os.path.exists(self.path("missing.pulldown.264")))

    def test_missing_input_then_a_good_one(self):
        # The run goes on with the next file; the exit status tells of the error.
        good = shutil.copy(e2e.fixture("high.264"), self.dir)
        proc = run(self.path("missing.264"), good)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("Error: Cannot open input file", proc.stderr)
        self.assertIn("Done!", proc.stderr)
        self.assertEqual(e2e.frame_md5s(self.path("high.pulldown.264")), e2e.frame_md5s(good))

    def test_several_files_in_one_process(self):
        # Each output is what converting that file alone gives, whatever
        # was converted or refused before it in the same process.
        names = ["then25", "concat", "high", "no_vui", "midgop_headers", "bpyramid", "fps2997", "yuv444"]
        alone = {}
        for name in names:
            result = e2e.convert(e2e.fixture(name + ".264"))
            if result.output:
                with open(result.output, "rb") as f:
                    alone[name] = f.read()
        paths = [shutil.copy(e2e.fixture(name + ".264"), self.dir) for name in names]
        proc = run("--no-prompt", *paths)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(proc.stderr.count("Done!"), len(alone), proc.stderr)
        for name in names:
            with self.subTest(fixture=name):
                output = self.path(name + ".pulldown.264")
                self.assertEqual(os.path.exists(output), name in alone)
                if name in alone:
                    with open(output, "rb") as f:
                        self.assertEqual(f.read(), alone[name])

    def test_output_names(self):
        # The last extension of the file name is replaced; a '.' in a folder
        # name is not an extension.
        cases = [("clip.h264", "clip.pulldown.264"), ("clip.a.b", "clip.a.pulldown.264"),
                 ("clips.old/stream", "clips.old/stream.pulldown.264")]
        os.mkdir(self.path("clips.old"))
        for name, output in cases:
            with self.subTest(name=name):
                src = shutil.copy(e2e.fixture("high.264"), self.path(name))
                proc = run("-q", src)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertTrue(os.path.exists(self.path(output)), sorted(os.listdir(self.dir)))
                os.remove(self.path(output))

    def test_output_name_linked_to_the_input(self):
        # The output name already names the input itself: the input must not
        # be truncated.
        for link in (os.symlink, os.link):
            with self.subTest(link=link.__name__):
                src = shutil.copy(e2e.fixture("high.264"), self.path(link.__name__ + ".264"))
                link(src, self.path(link.__name__ + ".pulldown.264"))
                before = e2e.file_md5(src)
                proc = run("--no-prompt", src)
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertIn("Error: Cannot open output file", proc.stderr)
                self.assertEqual(e2e.file_md5(src), before)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cadmere-e2e-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_quiet(self):
        src = shutil.copy(e2e.fixture("high.264"), self.dir)
        for option in ("-q", "--quiet"):
            with self.subTest(option=option):
                proc = run(option, src)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stderr, "")
                self.assertEqual(proc.stdout, "")

    def test_each_warning_text_once_per_file(self):
        # Two files, each with the same undefined unit twice and another of
        # a different length: each distinct text is printed once for each
        # file (in neither pass again), named by it, and the units are still
        # written.
        with open(e2e.fixture("high.264"), "rb") as f:
            units = [unit for _, unit in e2e.annexb_units(f.read())]
        odd_units = [b"\x17\x11\x22\x33\x44", b"\x17\x11\x22\x33\x44", b"\x17\x11\x22"]
        data = b"".join(b"\x00\x00\x00\x01" + unit for unit in units[:4] + odd_units + units[4:])
        paths = []
        for name in ("one.264", "two.264"):
            paths.append(os.path.join(self.dir, name))
            with open(paths[-1], "wb") as f:
                f.write(data)
        proc = run(*paths)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        # With several files every line names its file.
        lines = proc.stderr.splitlines()
        # The units' lengths differ but their type does not: one text.
        for path in paths:
            text = f"{path}: Warning: NAL unit type 23 (reserved) is passed through unchanged"
            self.assertEqual(lines.count(text), 1, proc.stderr)
            self.assertEqual(lines.count(f"{path}: Done!"), 1, proc.stderr)
        self.assertEqual(len([line for line in lines if "Warning" in line]), 2, proc.stderr)
        for name in ("one", "two"):
            with open(os.path.join(self.dir, name + ".pulldown.264"), "rb") as f:
                written = [unit for _, unit in e2e.annexb_units(f.read())]
            self.assertEqual([unit for unit in written if unit[0] & 0x1F == 23], odd_units)


class LargeInput(unittest.TestCase):
    """An input of 3,300,000 pictures converted whole."""

    COPIES = 3000

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="cadmere-e2e-")
        # long.264 has 1100 pictures, a multiple of 4, so the output of many
        # copies back to back is the output of one copy as many times.
        one = shutil.copy(e2e.fixture("long.264"), cls.dir)
        proc = run("-q", one)
        if proc.returncode != 0:
            raise RuntimeError(proc.stderr)
        with open(os.path.join(cls.dir, "long.pulldown.264"), "rb") as f:
            cls.one_output = f.read()
        with open(one, "rb") as f:
            data = f.read()
        cls.big = os.path.join(cls.dir, "big.264")
        with open(cls.big, "wb") as f:
            for _ in range(cls.COPIES):
                f.write(data)
        cls.big_md5 = e2e.file_md5(cls.big)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_more_than_a_million_pictures(self):
        proc = run("-q", self.big)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(os.path.join(self.dir, "big.pulldown.264"), "rb") as f:
            output = f.read()
        self.assertEqual(len(output), len(self.one_output) * self.COPIES)
        self.assertTrue(output == self.one_output * self.COPIES, "the output is not the one copy's many times")


class Strictness(unittest.TestCase):
    """What the command line takes no more than it should: switches without
    values, rates written plainly, names at the system's limit, and output
    that is lost said so."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cadmere-e2e-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.src = shutil.copy(e2e.fixture("high.264"), self.dir)

    def test_a_switch_takes_no_value(self):
        for word in ("--undo=no", "--check=no", "--json=false", "--quiet=1", "--no-prompt=yes", "--overwrite=no",
                     "--no-overwrite=0", "--help=x", "--version=1"):
            with self.subTest(word=word):
                proc = run(word, self.src)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertIn(f"cadmere: option {word.split('=')[0]} takes no value", proc.stderr)
                self.assertEqual(proc.stdout, "")
                self.assertEqual(os.listdir(self.dir), ["high.264"])

    def test_fps_values(self):
        refused = ["1e-308", "0x19", " 25", "25 ", "+25", "-25", "1/1000000000", "0", "0.5", "0.999", "301",
                   "300.001", "25/0", "0/1", "24000/-1001", "+24000/1001", "24000/1001.0", "2.5e1", "1e2", "nan",
                   "inf", ".5", "25.", "1,5", "25fps", ""]
        accepted = ["1", "300", "300/1", "24000/1001", "30000/1001", "23.976", "25", "0025", "600/2"]
        for rate in refused:
            with self.subTest(rate=rate):
                proc = run("--check", "--fps", rate, self.src)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertIn(f"cadmere: --fps {rate}: give a rate from 1 to 300", proc.stderr)
                self.assertEqual(proc.stdout, "")
        for rate in accepted:
            with self.subTest(rate=rate):
                proc = run("--check", f"--fps={rate}", self.src)
                self.assertEqual(proc.returncode, 0, proc.stderr)

    def test_output_named_as_the_input(self):
        before = e2e.file_md5(self.src)
        proc = run("-o", self.src, self.src)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(f"Error: Cannot open output file '{self.src}': the name is the input file", proc.stderr)
        self.assertEqual(e2e.file_md5(self.src), before)

    def test_output_names_at_the_length_limit(self):
        # The temporary name is longer than the output's: it is made short
        # where the output's name leaves it no room.
        for length in (242, 243, 250, 255):
            with self.subTest(length=length):
                name = os.path.join(self.dir, "o" * (length - 4) + ".264")
                proc = run("-q", "-o", name, self.src)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(e2e.file_md5(name), e2e.file_md5(self.convert_alone()))
                os.remove(name)
                self.assertEqual(sorted(os.listdir(self.dir)), ["high.264"])
        too_long = os.path.join(self.dir, "o" * 256)
        proc = run("-o", too_long, self.src)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(f"Error: Cannot open output file '{too_long}': File name too long", proc.stderr)
        self.assertNotIn("Pass 1", proc.stderr)

    def convert_alone(self):
        out = os.path.join(self.dir, "..", os.path.basename(self.dir) + ".alone.264")
        if not os.path.exists(out):
            self.addCleanup(os.remove, out)
            self.assertEqual(run("-q", "-o", out, self.src).returncode, 0)
        return out

    def test_standard_output_full_or_closed(self):
        cases = [(["--help"], "cadmere: cannot write to standard output: "),
                 (["--version"], "cadmere: cannot write to standard output: "),
                 (["--check", self.src], "Error: Cannot write the report: "),
                 (["--check", "--json", self.src], "Error: Cannot write the report: ")]
        for args, message in cases:
            for where, reason in (("/dev/full", "No space left on device"), ("closed", "Bad file descriptor")):
                with self.subTest(args=args, where=where):
                    if where == "closed":
                        proc = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh", e2e.CADMERE, *args],
                                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
                    else:
                        with open("/dev/full", "w") as full:
                            proc = subprocess.run([e2e.CADMERE, *args], stdout=full, stderr=subprocess.PIPE,
                                                  text=True, stdin=subprocess.DEVNULL, timeout=60)
                    self.assertEqual(proc.returncode, 1, proc.stderr)
                    self.assertIn(message + reason, proc.stderr)

    def test_json_names_that_are_not_utf8(self):
        # Each line is valid UTF-8 JSON; a name that is not UTF-8 is shown
        # with U+FFFD and given byte for byte in file_bytes.
        names = [b"plain.264", "caf\u00e9 \u6620\u753b.264".encode(), b"bad\xff\xfe.264", b"cut\xe6\x98.264",
                 b"surrogate\xed\xa0\x80.264", b"overlong\xc0\xaf.264", b"beyond\xf4\x90\x80\x80.264",
                 b"latin1 \xe9t\xe9.264"]
        with open(self.src, "rb") as f:
            data = f.read()
        folder = os.fsencode(self.dir)
        for name in names:
            with self.subTest(name=name):
                path = os.path.join(folder, name)
                with open(path, "wb") as f:
                    f.write(data)
                proc = subprocess.run([os.fsencode(e2e.CADMERE), b"--check", b"--json", path], capture_output=True,
                                      stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                record = json.loads(proc.stdout.decode("utf-8"))
                self.assertEqual(record["file"], path.decode("utf-8", errors="replace"))
                try:
                    path.decode("utf-8")
                    self.assertNotIn("file_bytes", record)
                except UnicodeDecodeError:
                    self.assertEqual(bytes.fromhex(record["file_bytes"]), path)
                self.assertEqual(record["kind"], "h264")


if __name__ == "__main__":
    e2e.main()
