"""The command line never loses a file and never calls a failure done: the
output appears under its name only when a conversion ends "Done!", an
earlier file of that name survives every other end (signals, errors, a full
disk, a changed input, too little memory), and batches say what became of
each file."""
import os
import random
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import e2e

GOOD = "high.264"


def run(*args, cwd=None, **kwargs):
    if not e2e.CADMERE or not os.path.exists(e2e.CADMERE):
        raise RuntimeError("CADMERE must name the built program")
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run([e2e.CADMERE, *args], capture_output=True, text=True, timeout=300, cwd=cwd, **kwargs)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cadmere-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def put(self, fixture, name=None):
        return shutil.copy(e2e.fixture(fixture), os.path.join(self.dir, name or fixture))

    def path(self, name):
        return os.path.join(self.dir, name)

    def leftovers(self):
        """Temporary files left in the folder."""
        return [n for n in os.listdir(self.dir) if ".part-" in n]

    def reference(self, fixture):
        """The output of converting fixture alone, in a folder of its own."""
        d = tempfile.mkdtemp(prefix="cadmere-e2e-")
        self.addCleanup(shutil.rmtree, d, True)
        src = shutil.copy(e2e.fixture(fixture), d)
        proc = run("-q", src)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return read(src.rsplit(".", 1)[0] + ".pulldown.264")


class Overwriting(Folder):
    def test_existing_output_is_kept_unless_y(self):
        src = self.put(GOOD)
        out = self.path("high.pulldown.264")
        with open(out, "wb") as f:
            f.write(b"earlier")
        # Kept for want of an answer: refused.
        for args in ([], ["--no-prompt"]):
            proc = run(*args, src)
            self.assertEqual(proc.returncode, 1, proc.stderr)
            self.assertIn(f"Output file exists: {out} (use -y to overwrite)", proc.stderr)
            self.assertEqual(read(out), b"earlier")
        # Kept as asked: skipped, which is no failure.
        proc = run("-n", src)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, f"Skipped: output file exists: {out}\n")
        self.assertEqual(read(out), b"earlier")
        proc = run("-y", src)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(read(out), self.reference(GOOD))
        self.assertEqual(self.leftovers(), [])

    def test_output_gets_the_mode_of_a_new_file(self):
        src = self.put(GOOD)
        proc = run(src, preexec_fn=lambda: os.umask(0o027))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(os.stat(self.path("high.pulldown.264")).st_mode & 0o777, 0o640)

    def test_output_name_and_folder(self):
        src = self.put(GOOD)
        named = self.path("named.264")
        proc = run("-o", named, src)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(read(named), self.reference(GOOD))
        self.assertFalse(os.path.exists(self.path("high.pulldown.264")))
        outdir = self.path("out")
        os.mkdir(outdir)
        second = self.put("main.264")
        proc = run("-d", outdir, src, second)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(sorted(os.listdir(outdir)), ["high.pulldown.264", "main.pulldown.264"])
        proc = run("-o", named, src, second)
        self.assertEqual(proc.returncode, 2, proc.stderr)

    def test_two_inputs_one_output(self):
        first = self.put(GOOD, "clip.h264")
        second = self.put("main.264", "clip.264")
        proc = run(first, second)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(f"{first} and {second} would both write", proc.stderr)
        self.assertEqual(read(self.path("clip.pulldown.264")), self.reference(GOOD))

    def test_refused_output_names(self):
        src = self.put(GOOD)
        # A FIFO would block for ever; a link would be replaced; a name too
        # long is said so, before any pass.
        os.mkfifo(self.path("high.pulldown.264"))
        proc = run("-y", src)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn("Cannot open output file", proc.stderr)
        self.assertNotIn("Pass 1", proc.stderr)
        os.remove(self.path("high.pulldown.264"))
        target = self.path("target")
        with open(target, "wb") as f:
            f.write(b"target")
        os.symlink(target, self.path("high.pulldown.264"))
        proc = run("-y", src)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn("Cannot open output file", proc.stderr)
        self.assertEqual(read(target), b"target")
        long_input = self.put(GOOD, "x" * 250 + ".264")
        proc = run(long_input)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(f"Cannot open output file '{long_input[:-4]}.pulldown.264': File name too long", proc.stderr)
        self.assertNotIn("Pass 1", proc.stderr)
        self.assertEqual(self.leftovers(), [])

    def test_dot_file_keeps_its_name(self):
        src = self.put(GOOD, ".hidden")
        proc = run(src)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertTrue(os.path.exists(self.path(".hidden.pulldown.264")))


class Batches(Folder):
    def test_prefixed_lines_and_summary(self):
        good = self.put(GOOD)
        refused = self.put("fps25.264")
        missing = self.path("missing.264")
        proc = run("-q", "--no-prompt", good, refused, missing)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        lines = proc.stderr.splitlines()
        self.assertIn(f"{refused}: Error: Stream's starting frame rate must be fixed 23.976 fps. "
                      "The stream says 25 fps.", lines)
        self.assertIn(f"{missing}: Error: Cannot open input file '{missing}': No such file or directory", lines)
        self.assertIn("1 converted, 1 refused, 1 failed", lines)
        self.assertIn(f"refused: {refused}", lines)
        self.assertIn(f"failed: {missing}", lines)
        # A second run over the same files converts nothing again.
        proc = run("-q", "--no-prompt", good, refused)
        self.assertIn("0 converted, 2 refused", proc.stderr.splitlines())

    def test_refusals_found_by_pass_1_leave_no_output(self):
        # Already flagged, and HRD parameters without picture timing.
        flagged = self.put("hrd_interlaced.264")
        units = [u for _, u in e2e.annexb_units(read(e2e.fixture("hrd_vbr.264")))]
        no_timing = self.path("hrd_no_timing.264")
        with open(no_timing, "wb") as f:
            f.write(b"".join(b"\0\0\0\1" + u for u in units if u[0] & 0x1F != 6))
        for src, message in ((flagged, "Stream already defines picture structure!"),
                             (no_timing, "The stream has HRD parameters but no picture-timing SEI")):
            proc = run(src)
            self.assertEqual(proc.returncode, 1, proc.stderr)
            self.assertIn(message, proc.stderr)
            self.assertNotIn("Pass 2", proc.stderr)
            self.assertFalse(os.path.exists(src.rsplit(".", 1)[0] + ".pulldown.264"))
        self.assertEqual(self.leftovers(), [])

    def test_closed_standard_descriptors(self):
        src = self.put(GOOD)
        proc = subprocess.run(f'"{e2e.CADMERE}" "{src}" <&- 2>&- >&-', shell=True, timeout=120)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(read(self.path("high.pulldown.264")), self.reference(GOOD))

    def test_an_output_that_is_another_input(self):
        # The first file's output is the second file: refused before a byte
        # is written, in either order, the other file converted.
        for order in ((0, 1), (1, 0)):
            with self.subTest(order=order):
                names = [self.put(GOOD, "x.264"), self.put("main.264", "x.pulldown.264")]
                before = read(names[1])
                files = [names[i] for i in order]
                proc = run("-q", "-y", "--no-prompt", *files)
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertIn(f"{names[0]}: Error: The output {names[1]} is one of the inputs; {names[0]} is not "
                              "converted (use -o or -d to write elsewhere)", proc.stderr.splitlines())
                self.assertIn("1 converted, 1 refused", proc.stderr.splitlines())
                self.assertEqual(read(names[1]), before)
                self.assertTrue(os.path.exists(self.path("x.pulldown.pulldown.264")))
                for n in os.listdir(self.dir):
                    os.remove(self.path(n))
                self.assertEqual(self.leftovers(), [])


class Big(Folder):
    """A long input, so that signals and changes land mid-pass."""

    COPIES = 400

    def setUp(self):
        super().setUp()
        data = read(e2e.fixture("long.264"))
        self.big = self.path("big.264")
        with open(self.big, "wb") as f:
            for _ in range(self.COPIES):
                f.write(data)
        self.out = self.path("big.pulldown.264")
        with open(self.out, "wb") as f:
            f.write(b"earlier")

    def start(self, *args):
        return subprocess.Popen([e2e.CADMERE, "--no-prompt", "-y", *args, self.big], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def wait_for(self, proc, status, output_started=False):
        seen = []
        for line in proc.stderr:
            seen.append(line.rstrip("\n"))
            if seen[-1].endswith(status):
                break
        self.assertTrue(seen and seen[-1].endswith(status), seen)
        if output_started:
            deadline = time.monotonic() + 60
            while proc.poll() is None and time.monotonic() < deadline:
                parts = [os.path.getsize(self.path(n)) for n in self.leftovers()]
                if parts and parts[0] > 0:
                    break
                time.sleep(0.001)
        return seen

    def finish(self, proc, seen):
        rest = proc.stderr.read()
        proc.stderr.close()
        proc.wait(timeout=300)
        return "\n".join(seen) + "\n" + rest

    def assert_nothing_lost(self, text):
        self.assertNotIn("Done!", text)
        self.assertEqual(read(self.out), b"earlier", "the earlier output was touched")
        self.assertEqual(self.leftovers(), [], "a temporary file was left")

    def test_signals(self):
        for sig, status, in_pass, code in ((signal.SIGINT, "Pass 1: analyzing...", False, 130),
                                           (signal.SIGINT, "Pass 2: working...", True, 130),
                                           (signal.SIGTERM, "Pass 2: working...", True, 143),
                                           (signal.SIGHUP, "Pass 1: analyzing...", False, 129)):
            with self.subTest(signal=sig, status=status):
                proc = self.start()
                seen = self.wait_for(proc, status, in_pass)
                proc.send_signal(sig)
                text = self.finish(proc, seen)
                self.assertEqual(proc.returncode, code, text)
                self.assertIn("Aborted.", text)
                self.assert_nothing_lost(text)

    def test_input_replaced_or_truncated(self):
        other = self.path("other.264")
        for status, change in (("Pass 1: analyzing...", lambda: os.replace(other, self.big)),
                               ("Pass 2: working...", lambda: os.truncate(self.big, 0))):
            with self.subTest(status=status):
                shutil.copy(e2e.fixture("long.264"), other)
                with open(self.big, "wb") as f:
                    for _ in range(self.COPIES):
                        f.write(read(e2e.fixture("long.264")))
                proc = self.start()
                seen = self.wait_for(proc, status, status.startswith("Pass 2"))
                change()
                text = self.finish(proc, seen)
                self.assertEqual(proc.returncode, 1, text)
                self.assertIn("Error: The input file changed during the conversion", text)
                self.assert_nothing_lost(text)

    def test_name_taken_during_the_run_is_kept(self):
        # Free at the start, another file has the name when the output is
        # done: without -y that file keeps it.
        for options in ([], ["-n"]):
            with self.subTest(options=options):
                if os.path.exists(self.out):
                    os.remove(self.out)
                proc = subprocess.Popen([e2e.CADMERE, "--no-prompt", *options, self.big], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                seen = self.wait_for(proc, "Pass 2: working...")
                proc.send_signal(signal.SIGSTOP)
                with open(self.out, "wb") as f:
                    f.write(b"another program's")
                proc.send_signal(signal.SIGCONT)
                text = self.finish(proc, seen)
                self.assertEqual(proc.returncode, 1, text)
                self.assertIn(f"Error: Output file exists: {self.out} (it appeared during the conversion and is kept; "
                              "use -y to overwrite)", text)
                self.assertNotIn("Done!", text)
                self.assertEqual(read(self.out), b"another program's")
                self.assertEqual(self.leftovers(), [])

    def test_two_runs_writing_one_name(self):
        # Both find the name free; the first to finish takes it, the other
        # says so and leaves it.
        os.remove(self.out)
        procs, seen = [], []
        for _ in range(2):
            procs.append(subprocess.Popen([e2e.CADMERE, "--no-prompt", self.big], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True))
            seen.append(self.wait_for(procs[-1], "Pass 1: analyzing..."))
            # The first waits until the second is past its look at the name.
            procs[-1].send_signal(signal.SIGSTOP)
        for p in procs:
            p.send_signal(signal.SIGCONT)
        texts = [self.finish(p, s) for p, s in zip(procs, seen)]
        self.assertEqual(sorted(p.returncode for p in procs), [0, 1], texts)
        done = [t for t in texts if "Done!" in t]
        self.assertEqual(len(done), 1, texts)
        self.assertEqual([t for t in texts if "it appeared during the conversion" in t] != [], True, texts)
        self.assertEqual(self.leftovers(), [])
        alone = self.path("alone.264")
        self.assertEqual(run("-q", "-o", alone, self.big).returncode, 0)
        self.assertEqual(read(self.out), read(alone))

    def test_input_edited_in_place_with_its_time_restored(self):
        # Same size, same modification time: only the change time tells.
        proc = self.start()
        seen = self.wait_for(proc, "Pass 2: working...")
        proc.send_signal(signal.SIGSTOP)
        st = os.stat(self.big)
        with open(self.big, "r+b") as f:
            f.seek(st.st_size // 2)
            byte = f.read(1)
            f.seek(st.st_size // 2)
            f.write(bytes([byte[0] ^ 0x55]))
        os.utime(self.big, ns=(st.st_atime_ns, st.st_mtime_ns))
        self.assertEqual(os.stat(self.big).st_mtime_ns, st.st_mtime_ns)
        proc.send_signal(signal.SIGCONT)
        text = self.finish(proc, seen)
        self.assertEqual(proc.returncode, 1, text)
        self.assertIn("Error: The input file changed during the conversion", text)
        self.assert_nothing_lost(text)

    def test_interrupted_check_reports_nothing(self):
        proc = subprocess.Popen([e2e.CADMERE, "--check", "--json", self.big], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Wait until the check has read a good part of the file.
        with open(f"/proc/{proc.pid}/io") as io:
            while proc.poll() is None:
                io.seek(0)
                read_bytes = int(next(line for line in io if line.startswith("rchar:")).split()[1])
                if read_bytes > os.path.getsize(self.big) // 4:
                    break
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=300)
        if proc.returncode == 130:
            self.assertEqual(out, b"")
            self.assertEqual(err.decode().splitlines()[-1], "Aborted.")
        else:
            self.skipTest("the check ended before the signal came")

    def test_standard_error_gone(self):
        # The reader of standard error goes away after one line.
        proc = self.start()
        proc.stderr.readline()
        proc.stderr.close()
        proc.wait(timeout=300)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(len(read(self.out)) > len(b"earlier"), True)
        self.assertEqual(self.leftovers(), [])


class RandomSignals(Folder):
    """Signals at random moments: the exit status always goes with the last
    message, "Done!" (0, the output complete under its name) or "Aborted."
    (the signal's status, nothing under the name, no temporary file)."""

    RUNS = 120

    def test_exit_status_follows_the_last_message(self):
        data = read(e2e.fixture("long.264"))
        src = self.path("mid.264")
        with open(src, "wb") as f:
            f.write(data * 40)
        out = self.path("mid.pulldown.264")
        reference = self.reference("long.264")
        codes = {signal.SIGINT: 130, signal.SIGTERM: 143, signal.SIGHUP: 129}
        # How long one run takes here, to spread the signals over it.
        start = time.monotonic()
        self.assertEqual(run("-q", "-y", src).returncode, 0)
        length = time.monotonic() - start
        rng = random.Random(22)
        ends = {"Done!": 0, "Aborted.": 0}
        for i in range(self.RUNS):
            if os.path.exists(out):
                os.remove(out)
            check = i % 4 == 3
            sig = rng.choice(list(codes))
            args = ["--check", "--json", src] if check else ["--no-prompt", src]
            proc = subprocess.Popen([e2e.CADMERE, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
            time.sleep(rng.uniform(0, length * 1.3))
            proc.send_signal(sig)
            stdout, stderr = proc.communicate(timeout=300)
            lines = stderr.splitlines()
            context = f"run {i}, {sig!r}: {proc.returncode} {lines}"
            if proc.returncode == -sig and not lines:
                continue  # ended by the signal before the program began
            self.assertEqual(self.leftovers(), [], context)
            if proc.returncode == codes[sig]:
                self.assertEqual(lines[-1:], ["Aborted."], context)
                self.assertEqual(stdout, "", context)
                self.assertFalse(os.path.exists(out), context)
                ends["Aborted."] += 1
            elif check:
                self.assertEqual(proc.returncode, 0, context)
                self.assertEqual(lines, [], context)
                self.assertIn('"convert":"ok"', stdout, context)
            else:
                self.assertEqual(proc.returncode, 0, context)
                self.assertEqual(lines[-1:], ["Done!"], context)
                # Complete: the stream, doubled 40 times over, of one run.
                self.assertEqual(os.path.getsize(out), len(reference) * 40, context)
                ends["Done!"] += 1
        self.assertGreater(ends["Aborted."], 0, ends)


class Limits(Folder):
    def test_full_disk(self):
        mount = self.path("small")
        os.mkdir(mount)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "tmpfs", mount], capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError("a small file system is needed (mount tmpfs, as root): " + done.stderr)
        self.addCleanup(subprocess.run, ["umount", mount])
        src = self.put("long.264")
        proc = run("-o", os.path.join(mount, "out.264"), src)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn("Error: Cannot write output file", proc.stderr)
        self.assertEqual(os.listdir(mount), [])

    def test_file_size_limit(self):
        src = self.put("long.264")
        limit = os.path.getsize(src) // 2
        proc = run(src, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(f"Error: Cannot write output file '{self.path('long.pulldown.264')}': File too large",
                      proc.stderr.splitlines())
        self.assertFalse(os.path.exists(self.path("long.pulldown.264")))
        self.assertEqual(self.leftovers(), [])

    def test_not_enough_memory(self):
        # A sanitizer build reserves terabytes of shadow memory at start:
        # an address-space limit stops it before it runs. The native build
        # of the same test suite makes this test.
        ldd = subprocess.run(["ldd", e2e.CADMERE], capture_output=True, text=True).stdout
        if "libasan" in ldd or "libtsan" in ldd:
            self.skipTest("the program is a sanitizer build")
        # A unit of 600 MiB under a 400 MiB address-space limit.
        src = self.path("huge.264")
        with open(src, "wb") as f:
            f.write(read(e2e.fixture(GOOD)))
            f.write(b"\0\0\1\x0c")
            block = b"\x55" * (1 << 20)
            for _ in range(600):
                f.write(block)
        limit = 400 << 20
        proc = run(src, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn("Error: Not enough memory", proc.stderr)
        self.assertFalse(os.path.exists(self.path("huge.pulldown.264")))
        self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    e2e.main()
