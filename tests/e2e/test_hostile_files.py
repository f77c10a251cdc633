"""Hostile files through the real program: exit status 0 or 1 as expected,
the expected message, no crash or hang (a time limit), the input untouched.
The whole table of hostile cases runs in tests/hostile through the engine;
this checks that the program turns those outcomes into its exit status."""
import hashlib
import os
import random
import shutil
import subprocess
import tempfile
import unittest

import e2e


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def real_stream():
    with open(e2e.fixture("main.264"), "rb") as f:
        return f.read()


def sps_cut_in_vui():
    # The fixture cut within its first SPS, inside its timing fields.
    data = real_stream()
    return data[:data.find(b"\x00\x00\x01", 4) - 12]


CASES = [
    # name, bytes, exit status, message in stderr
    ("empty", lambda: b"", 1, "Error: No H.264 video found in the file (it is empty)"),
    # Zeros ahead of the first start code are leading_zero_8bits, however
    # many.
    ("zeros_9mb_then_stream", lambda: bytes(9 << 20) + real_stream(), 0, "Done!"),
    ("all_zero", lambda: bytes(3 << 20), 1, "Error: No H.264 video found in the file"),
    ("all_ff_9mb", lambda: b"\xff" * 9000000, 1, "Warning: No start code (00 00 01) found in 8,000,000 bytes"),
    ("random", lambda: random.Random(7).randbytes(1 << 20), 1, "Error: No H.264 video found in the file"),
    ("truncated_sps", sps_cut_in_vui, 1, "Error: Stream's starting frame rate must be fixed 23.976 fps."),
    ("truncated_stream", lambda: real_stream()[:5000], 0, "Done!"),
    ("sei_ff_run", lambda: real_stream() + b"\x00\x00\x01\x06" + b"\xff" * 100000 + b"\x01\x01\x32\x80", 0, "Done!"),
    ("random_units", lambda: real_stream()[:2000] + b"".join(
        b"\x00\x00\x01" + random.Random(i).randbytes(1 + i % 50) for i in range(500)), None, None),
]


class HostileFiles(unittest.TestCase):
    def test_cases(self):
        if not e2e.CADMERE or not os.path.exists(e2e.CADMERE):
            raise RuntimeError("CADMERE must name the built program")
        for name, make, status, message in CASES:
            with self.subTest(name):
                d = tempfile.mkdtemp(prefix="cadmere-hostile-")
                try:
                    src = os.path.join(d, name + ".264")
                    with open(src, "wb") as f:
                        f.write(make())
                    before = sha(src)
                    proc = subprocess.run([e2e.CADMERE, "--no-prompt", "-y", src], capture_output=True, text=True,
                                          errors="replace", stdin=subprocess.DEVNULL, timeout=120)
                    self.assertIn(proc.returncode, (0, 1), proc.stderr[-2000:])
                    if status is not None:
                        self.assertEqual(proc.returncode, status, proc.stderr[-2000:])
                        self.assertIn(message, proc.stderr)
                    self.assertEqual(proc.returncode == 0, "Done!" in proc.stderr)
                    self.assertEqual(sha(src), before)
                finally:
                    shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    e2e.main()
