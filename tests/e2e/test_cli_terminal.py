"""The command-line program on a terminal (a pseudo-terminal here): the
warning question with its answers Yes, No, Cancel, Enter and end of input,
and the progress line."""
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
TYPE_14 = "Found NALU type 23, len {} undefined, ignore NALU, moving on"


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

    def questions(self, shown):
        """The warning texts asked about, in order."""
        return re.findall(r"Warning: (Found NALU type 23, len \d+ undefined[^\r\n]*?) -- show it again\?", shown)

    def test_yes_no_enter_cancel(self):
        # len 5 (Yes), len 5 again (No), len 3 (Enter, which is Yes), len 5
        # silenced, len 3 asked again (Cancel).
        status, shown, asked = on_terminal(["odd.264"], [b"y\n", b"n\n", b"\n", b"c\n"], self.dir)
        self.assertEqual(status, 0, shown)
        self.assertEqual(asked, 4, shown)
        self.assertEqual(self.questions(shown),
                         [TYPE_14.format(5), TYPE_14.format(5), TYPE_14.format(3), TYPE_14.format(3)])
        self.assertIn("Done!", shown)

    def test_end_of_input_cancels(self):
        status, shown, asked = on_terminal(["odd.264"], [], self.dir)
        self.assertEqual(status, 0, shown)
        self.assertEqual(asked, 1, shown)
        self.assertIn("Done!", shown)

    def test_interrupt_at_the_question_aborts(self):
        status, shown, asked = on_terminal(["odd.264"], [lambda proc: proc.send_signal(signal.SIGINT)], self.dir)
        self.assertEqual(status, 130, shown)
        self.assertEqual(asked, 1, shown)
        self.assertIn("Aborted.", shown)
        self.assertNotIn("Done!", shown)
        self.assertEqual(os.listdir(self.dir), ["odd.264"])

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
        for length in (5, 3):
            self.assertEqual(shown.count("Warning: " + TYPE_14.format(length)), 1, shown)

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

    def test_quiet_shows_no_progress(self):
        shutil.copy(e2e.fixture("long.264"), self.dir)
        status, shown, _ = on_terminal(["-q", "long.264"], [], self.dir)
        self.assertEqual(status, 0, shown)
        self.assertEqual(shown, "")


if __name__ == "__main__":
    e2e.main()
