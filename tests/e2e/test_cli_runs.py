"""The command line as its users expect it: options that do not go together
stopped before any file is touched, files kept by -n counted as skipped,
outputs named by their cadence, notes for what the stream makes moot, the
stream's facts with -v, and errors that name the file and the reason."""
import os
import shutil
import subprocess
import tempfile
import unittest

import e2e

USAGE_TAIL = "Try 'cadmere --help' for more information."


def run(*args, cwd):
    if not e2e.CADMERE or not os.path.exists(e2e.CADMERE):
        raise RuntimeError("CADMERE must name the built program")
    return subprocess.run([e2e.CADMERE, *args], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=300, cwd=cwd)


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cadmere-e2e-")
        self.addCleanup(shutil.rmtree, self.dir)

    def put(self, fixture, name=None):
        return shutil.copy(e2e.fixture(fixture), os.path.join(self.dir, name or fixture))

    def cadmere(self, *args):
        return run(*args, cwd=self.dir)

    def names(self):
        return sorted(os.listdir(self.dir))


class UsageErrors(Folder):
    def test_options_that_do_not_go_together(self):
        self.put("high.264", "a.264")
        self.put("high.264", "b.264")
        os.mkdir(os.path.join(self.dir, "out"))
        with open(os.path.join(self.dir, "plain"), "w") as f:
            f.write("a file, not a folder")
        before = self.names()
        cases = [
            (["-y", "-n", "a.264"], "-y and -n cannot be used together"),
            (["--no-overwrite", "--overwrite", "a.264"], "--no-overwrite and --overwrite cannot be used together"),
            (["-o", "x.264", "-o", "y.264", "a.264"], "-o given twice: -o names the output of one FILE"),
            (["-d", "out", "--output-dir=out", "a.264"], "-d given twice: -d names one folder"),
            (["--check", "-o", "x.264", "a.264"], "--check writes nothing: -o does not go with it"),
            (["--check", "-dout", "a.264"], "--check writes nothing: -d does not go with it"),
            (["-o", "x.264", "a.264", "b.264"], "-o names the output of one FILE; use -d for several"),
            (["-x", "a.264"], "unknown option -x (a file of that name: cadmere ./-x)"),
            (["--pulldwon", "64", "a.264"], "unknown option --pulldwon (a file of that name: cadmere ./--pulldwon)"),
            # The name in the hint is quoted as the shell needs it.
            (["-x it's.264"], "unknown option -x it's.264 (a file of that name: cadmere './-x it'\\''s.264')"),
            # -d is checked once, before any file, and named as given.
            (["-d", "missing", "a.264", "b.264"], "-d 'missing': there is no such folder"),
            (["--output-dir", "plain", "a.264"], "--output-dir 'plain': not a folder"),
            (["-dmissing/deeper", "a.264"], "-d 'missing/deeper': there is no such folder"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                proc = self.cadmere(*args)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(proc.stderr, f"cadmere: {message}\n{USAGE_TAIL}\n")
                self.assertEqual(proc.stdout, "")
                self.assertEqual(self.names(), before)
        # The same switch twice says the same thing twice: no error.
        proc = self.cadmere("-y", "--overwrite", "-q", "a.264")
        self.assertEqual(proc.returncode, 0, proc.stderr)

    def test_no_file_given(self):
        # Not the whole help: one line that says what is missing, and where
        # a short option took the rest of its word, what it was read as.
        cases = [([], "no FILE given"), (["-q", "--pulldown", "64"], "no FILE given"),
                 (["-dash.264"], "no FILE given (-dash.264 was read as -d ash.264; a file of that name: "
                                 "cadmere ./-dash.264)"),
                 (["-ofilm.264"], "no FILE given (-ofilm.264 was read as -o film.264; a file of that name: "
                                  "cadmere ./-ofilm.264)")]
        for args, message in cases:
            with self.subTest(args=args):
                proc = self.cadmere(*args)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(proc.stderr.splitlines(),
                                 [f"cadmere: {message}", "Usage: cadmere [options] FILE...", USAGE_TAIL])
        # And the file of that name is reached as the message says, and
        # after "--".
        self.put("high.264", "-dash.264")
        for args in (["./-dash.264"], ["--", "-dash.264"]):
            with self.subTest(args=args):
                proc = self.cadmere("-q", "-y", *args)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn("-dash.pulldown.264", self.names())


class Skipped(Folder):
    def test_a_second_run_of_a_batch_with_n_succeeds(self):
        names = [os.path.basename(self.put("high.264", f"clip{i}.264")) for i in range(5)]
        first = self.cadmere("-q", "-n", *names[:3])
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(first.stderr, "3 converted\n")
        outputs = {n: e2e.file_md5(os.path.join(self.dir, n[:-4] + ".pulldown.264")) for n in names[:3]}
        second = self.cadmere("-n", *names)
        self.assertEqual(second.returncode, 0, second.stderr)
        lines = second.stderr.splitlines()
        for n in names[:3]:
            self.assertIn(f"{n}: Skipped: output file exists: {n[:-4]}.pulldown.264", lines)
        self.assertEqual(lines.count(f"{names[3]}: Done!"), 1, second.stderr)
        self.assertEqual(lines[-2:], ["2 converted, 3 skipped", "skipped: " + ", ".join(names[:3])])
        for n, md5 in outputs.items():
            self.assertEqual(e2e.file_md5(os.path.join(self.dir, n[:-4] + ".pulldown.264")), md5)

    def test_skipped_files_do_not_hide_failures(self):
        self.put("high.264", "done.264")
        self.assertEqual(self.cadmere("-q", "done.264").returncode, 0)
        self.put("fps25.264")
        proc = self.cadmere("-q", "-n", "done.264", "fps25.264", "missing.264")
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(proc.stderr.splitlines()[-4:],
                         ["0 converted, 1 skipped, 1 refused, 1 failed", "skipped: done.264", "refused: fps25.264",
                          "failed: missing.264"])

    def test_without_n_an_existing_output_is_still_an_error(self):
        # Not asked (no terminal) and not told: the file is not done.
        self.put("high.264")
        self.assertEqual(self.cadmere("-q", "high.264").returncode, 0)
        proc = self.cadmere("-q", "high.264")
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(proc.stderr, "Error: Output file exists: high.pulldown.264 (use -y to overwrite)\n")


class NamesByCadence(Folder):
    def test_each_cadence_writes_its_own_name(self):
        # One 23.976 film stream under each cadence that takes it, one
        # 29.97 stream under the others: no run takes another's name.
        film = os.path.basename(self.put("high.264", "film.264"))
        video = os.path.basename(self.put("fps2997.264", "video.264"))
        pal = os.path.basename(self.put("fps25.264", "pal.264"))
        cases = [(film, "32", "film.pulldown.264"), (film, "64", "film.pulldown-64.264"),
                 (film, "triple", "film.pulldown-triple.264"), (video, "22", "video.pulldown-22.264"),
                 (video, "double", "video.pulldown-double.264"), (pal, "22", "pal.pulldown-22.264")]
        for src, cadence, output in cases:
            with self.subTest(cadence=cadence, src=src):
                proc = self.cadmere("-q", "-n", "--pulldown", cadence, src)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stderr, "")
                self.assertIn(output, self.names())
        # Each is what --pulldown gives under -o.
        for src, cadence, output in cases:
            with self.subTest(same_as_o=output):
                named = os.path.join(self.dir, "o.264")
                self.assertEqual(self.cadmere("-q", "-y", "--pulldown", cadence, "-o", named, src).returncode, 0)
                self.assertEqual(e2e.file_md5(named), e2e.file_md5(os.path.join(self.dir, output)))
        # Undone, each gives back NAME.film.264, which converts into
        # NAME.pulldown.264 again.
        for output in ("film.pulldown-64.264", "film.pulldown-triple.264", "film.pulldown.264"):
            with self.subTest(undo=output):
                proc = self.cadmere("-q", "-y", "--undo", output)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(e2e.frame_md5s(os.path.join(self.dir, "film.film.264")), e2e.frame_md5s(os.path.join(self.dir, film)))
        os.remove(os.path.join(self.dir, "film.pulldown.264"))
        proc = self.cadmere("-q", "film.film.264")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(e2e.frame_md5s(os.path.join(self.dir, "film.pulldown.264")), e2e.frame_md5s(os.path.join(self.dir, film)))

    def test_d_uses_the_cadence_name(self):
        os.mkdir(os.path.join(self.dir, "out"))
        self.put("high.264")
        proc = self.cadmere("-q", "-d", "out", "--pulldown", "64", "high.264")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(os.listdir(os.path.join(self.dir, "out")), ["high.pulldown-64.264"])


class Notes(Folder):
    NOTE = "Note: --fps {} is not used: the stream states a fixed rate of its own, {} fps."

    def test_fps_that_the_stream_makes_moot(self):
        self.put("high.264")
        for given, said in (("25", "25"), ("30000/1001", "29.97")):
            with self.subTest(fps=given):
                proc = self.cadmere("-y", "--fps", given, "high.264")
                self.assertEqual(proc.returncode, 0, proc.stderr)
                lines = proc.stderr.splitlines()
                note = self.NOTE.format(given, "23.976")
                self.assertEqual(lines, ["Pass 1: analyzing...", note, "Pass 2: working...", "Done!"])
        # The same as the stream's, said or not, is no news; a rate left
        # open takes --fps without a note.
        self.put("no_fixed_rate.264")
        for args in (["--fps", "24000/1001", "high.264"], ["--fps", "23.976", "high.264"],
                     ["--fps", "24000/1001", "no_fixed_rate.264"]):
            with self.subTest(args=args):
                proc = self.cadmere("-y", *args)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertNotIn("Note", proc.stderr)
        # A stream stating another rate stays refused, and is told why --fps
        # did not help; with -q the note stays.
        self.put("fps25.264")
        proc = self.cadmere("-q", "--fps", "24000/1001", "fps25.264")
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(proc.stderr.splitlines(),
                         [self.NOTE.format("24000/1001", "25"),
                          "Error: Stream's starting frame rate must be fixed 23.976 fps. The stream says 25 fps."])

    def test_a_declared_rate_the_cadence_does_not_take(self):
        # (A stream that states a rate other cadences take is told of them
        # instead: the one without timing says nothing of any.)
        cases = [("no_fixed_rate.264", ["--fps", "23.98"],
                  "The rate declared, 23.98 fps, is not 23.976. If it is 23.976 film, convert it with --fps "
                  "24000/1001."),
                 ("no_timing.264", ["--pulldown", "22", "--fps", "24"],
                  "The rate declared, 24 fps, is not one of these. If it is at 25 or 29.97 fps, convert it with "
                  "--fps 25 or 30000/1001.")]
        for fixture, args, end in cases:
            with self.subTest(args=args):
                self.put(fixture)
                proc = self.cadmere("-q", *args, fixture)
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertTrue(proc.stderr.rstrip("\n").endswith(end), proc.stderr)


class Verbose(Folder):
    def test_the_facts_of_each_file(self):
        # The lines --check gives of the stream, under the file's status
        # lines, before pass 2; named by the file when there are several.
        self.put("high.264")
        self.put("hrd_vbr.264")
        checked = {}
        for name in ("high.264", "hrd_vbr.264"):
            report = self.cadmere("--check", name).stdout.splitlines()
            checked[name] = [line.strip() for line in report if line.startswith("  ") and
                             line.split(":")[0].strip() in ("stream", "timing", "pictures", "flags")]
            self.assertEqual(len(checked[name]), 4, report)
        for option in ("-v", "--verbose"):
            with self.subTest(option=option):
                proc = self.cadmere("-y", option, "high.264")
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stderr.splitlines(),
                                 ["Pass 1: analyzing...", *checked["high.264"], "Pass 2: working...", "Done!"])
        proc = self.cadmere("-y", "-q", "-v", "high.264", "hrd_vbr.264")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr.splitlines(),
                         [f"{n}: {line}" for n in ("high.264", "hrd_vbr.264") for line in checked[n]] +
                         ["2 converted"])


class Errors(Folder):
    def test_the_file_and_the_reason(self):
        os.makedirs(os.path.join(self.dir, "in", "sub"))
        self.put("high.264", os.path.join("in", "locked.264"))
        os.chmod(os.path.join(self.dir, "in", "locked.264"), 0)
        cases = [("in/movie.264", "Error: Cannot open input file 'in/movie.264': No such file or directory"),
                 ("in", "Error: 'in' is a folder, not a file"),
                 ("in/sub/", "Error: 'in/sub/' is a folder, not a file")]
        if os.geteuid() != 0:
            cases.append(("in/locked.264", "Error: Cannot open input file 'in/locked.264': Permission denied"))
        for name, message in cases:
            with self.subTest(name=name):
                proc = self.cadmere(name)
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertEqual(proc.stderr, message + "\n")
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "in"))), ["locked.264", "sub"])


if __name__ == "__main__":
    e2e.main()
