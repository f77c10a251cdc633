"""The command-line program on a terminal (a pseudo-terminal here):
warnings shown without a question, the overwrite question, signals while it
is asked, and the progress line."""
import fcntl
import os
import pty
import struct
import termios
import re
import select
import signal
import shutil
import subprocess
import tempfile
import time
import unittest

import e2e

QUESTION_END = b"[c]ancel all: "
TYPE_23 = "NAL unit type 23 (reserved) is passed through unchanged"


def on_terminal(args, answers, cwd, columns=80, question=QUESTION_END):
    """Runs cadmere with standard input, output and error on one
    pseudo-terminal, answering each question (by default the warning
    question) in turn from answers
    (bytes to type; once they run out, end of input). Returns (exit status,
    everything shown, number of questions asked)."""
    if not e2e.CADMERE or not os.path.exists(e2e.CADMERE):
        raise RuntimeError("CADMERE must name the built program")
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    proc = subprocess.Popen([e2e.CADMERE, *args], stdin=slave, stdout=slave, stderr=slave, cwd=cwd)
    os.close(slave)
    shown, asked = b"", 0
    deadline = time.monotonic() + 120
    answers = list(answers)
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.1)
        if not ready:
            if proc.poll() is not None:
                break
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the program has closed the terminal
            break
        if not chunk:
            break
        shown += chunk
        while shown.count(question) > asked:
            asked += 1
            # Ctrl-D at the start of a line: end of input.
            answer = answers.pop(0) if answers else b"\x04"
            if callable(answer):
                answer(proc)
            else:
                os.write(master, answer)
    os.close(master)
    status = proc.wait(timeout=60)
    return status, shown.decode(errors="replace"), asked


class Terminal(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cadmere-e2e-")
        self.addCleanup(shutil.rmtree, self.dir)
        # high.264 with undefined units of length 5, 5, 3, 5 and 3.
        with open(e2e.fixture("high.264"), "rb") as f:
            units = [unit for _, unit in e2e.annexb_units(f.read())]
        five, three = b"\x17\x11\x22\x33\x44", b"\x17\x11\x22"
        odd_units = [five, five, three, five, three]
        with open(os.path.join(self.dir, "odd.264"), "wb") as f:
            f.write(b"".join(b"\x00\x00\x00\x01" + unit for unit in units[:4] + odd_units + units[4:]))

    def test_warnings_are_shown_once_a_file_and_never_asked(self):
        # Each text once for each file (not again in pass 2), named by its
        # file, also when it is the only one; nothing is asked and nothing
        # read, so the run ends without a key pressed.
        shutil.copy(os.path.join(self.dir, "odd.264"), os.path.join(self.dir, "odd2.264"))
        for files in (["odd.264"], ["odd.264", "odd2.264"]):
            with self.subTest(files=files):
                for name in os.listdir(self.dir):
                    if ".pulldown" in name:
                        os.remove(os.path.join(self.dir, name))
                status, shown, asked = on_terminal(files, [], self.dir)
                self.assertEqual(status, 0, shown)
                self.assertEqual(asked, 0, shown)
                self.assertNotIn("show it again", shown)
                lines = [line.rsplit("\r", 1)[-1].replace("\x1b[K", "") for line in shown.split("\r\n")]
                for name in files:
                    self.assertEqual(lines.count(f"{name}: Warning: " + TYPE_23), 1, shown)
                self.assertEqual(shown.count("Warning"), len(files), shown)
                self.assertEqual(shown.count("Done!"), len(files), shown)

    def test_overwrite_question_answers(self):
        # The one question there is: y replaces, anything else skips the
        # file, which is no failure.
        out = os.path.join(self.dir, "odd.pulldown.264")
        for answer, status, kept in ((b"y\n", 0, False), (b"n\n", 0, True), (b"\n", 0, True)):
            with self.subTest(answer=answer):
                with open(out, "wb") as f:
                    f.write(b"earlier")
                code, shown, asked = on_terminal(["odd.264"], [answer], self.dir, question=b"Overwrite? [y/N] ")
                self.assertEqual(code, status, shown)
                self.assertEqual(asked, 1, shown)
                with open(out, "rb") as f:
                    self.assertEqual(f.read() == b"earlier", kept, shown)
                if kept:
                    self.assertIn("Skipped: output file exists: odd.pulldown.264", shown)
                    self.assertNotIn("Error", shown)
                else:
                    self.assertIn("Done!", shown)

    def test_interrupt_at_the_overwrite_question_aborts(self):
        # Whatever is being asked, a signal is "Aborted.", not a refusal.
        earlier = os.path.join(self.dir, "odd.pulldown.264")
        with open(earlier, "wb") as f:
            f.write(b"earlier")
        for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=sig):
                status, shown, asked = on_terminal(["odd.264"], [lambda proc: proc.send_signal(sig)], self.dir,
                                                   question=b"Overwrite? [y/N] ")
                self.assertEqual(status, code, shown)
                self.assertEqual(asked, 1, shown)
                self.assertEqual(shown.split("\n")[-2].strip(), "Aborted.", shown)
                self.assertNotIn("Output file exists", shown)
                self.assertEqual(sorted(os.listdir(self.dir)), ["odd.264", "odd.pulldown.264"])
                with open(earlier, "rb") as f:
                    self.assertEqual(f.read(), b"earlier")

    def test_no_prompt_on_a_terminal(self):
        status, shown, asked = on_terminal(["--no-prompt", "odd.264"], [], self.dir)
        self.assertEqual(status, 0, shown)
        self.assertEqual(asked, 0, shown)
        self.assertEqual(shown.count("Warning: " + TYPE_23), 1, shown)

    def test_progress_line(self):
        # Long enough for several redraws (at most ten a second), on a
        # terminal of 40 columns that the line must never fill.
        data = open(e2e.fixture("long.264"), "rb").read()
        with open(os.path.join(self.dir, "big.264"), "wb") as f:
            f.write(data * 4000)
        status, shown, _ = on_terminal(["big.264"], [], self.dir, columns=40)
        self.assertEqual(status, 0, shown)
        # One read of the input: the bar runs once, from the first window's
        # "Pass 1: analyzing..." through "Pass 2: working...".
        self.assertLess(shown.index("Pass 1: analyzing..."), shown.index("Pass 2: working..."), shown)
        self.assertEqual(shown.count("Pass 2: working..."), 1, shown)
        percentages = [int(p) for p in re.findall(r"(\d+)%", shown)]
        self.assertGreater(len(percentages), 1, shown)
        # Redrawn only when the percentage changes.
        self.assertEqual(percentages, sorted(set(percentages)), shown)
        for drawn in re.findall(r"\r([^\r\n\x1b]*)\x1b\[K", shown):
            self.assertLess(len(drawn), 40, repr(drawn))
        self.assertRegex(shown, r"\d+\.\d MB/s \d+:\d\d left")

    def test_no_progress_keeps_the_messages(self):
        data = open(e2e.fixture("long.264"), "rb").read()
        with open(os.path.join(self.dir, "big.264"), "wb") as f:
            f.write(data * 1000)
        status, shown, _ = on_terminal(["--no-progress", "big.264"], [], self.dir)
        self.assertEqual(status, 0, shown)
        self.assertEqual(shown.replace("\r\n", "\n"), "Pass 1: analyzing...\nPass 2: working...\nDone!\n")

    def test_quiet_shows_no_progress(self):
        shutil.copy(e2e.fixture("long.264"), self.dir)
        status, shown, _ = on_terminal(["-q", "long.264"], [], self.dir)
        self.assertEqual(status, 0, shown)
        self.assertEqual(shown, "")


if __name__ == "__main__":
    e2e.main()
