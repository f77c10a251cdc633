"""Inputs that are not plain files of a sensible size: pipes cannot be read
twice, and a NAL unit over 1 GiB is refused rather than mangled."""
import os
import subprocess
import tempfile
import unittest

import e2e


class InputKinds(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="cadmere-kinds-")
        self.addCleanup(self.dir.cleanup)

    def run_cadmere(self, path, **kwargs):
        return subprocess.run([e2e.CADMERE, "--no-prompt", path], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120, **kwargs)

    def test_a_named_pipe_is_refused_without_waiting(self):
        fifo = os.path.join(self.dir.name, "stream.264")
        os.mkfifo(fifo)
        proc = self.run_cadmere(fifo)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr.strip().splitlines()[-1],
                         f"Error: Cannot read input file '{fifo}': it is not a plain file (a pipe or a device); give it as "
                         "- (standard input)")
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, "stream.pulldown.264")))

    def test_a_pipe_from_another_process_is_refused(self):
        with open(e2e.fixture("../../samples/sample.264"), "rb") as sample:
            feeder = subprocess.Popen(["cat"], stdin=sample, stdout=subprocess.PIPE)
            try:
                proc = self.run_cadmere(f"/dev/fd/{feeder.stdout.fileno()}", pass_fds=(feeder.stdout.fileno(),))
            finally:
                feeder.stdout.close()
                feeder.wait()
        self.assertEqual(proc.returncode, 1)
        self.assertIn("Error: Cannot read input file", proc.stderr)

    def test_a_unit_over_one_gibibyte_is_refused(self):
        # A start code, then 1.1 GiB of zeros (a sparse file): one last unit
        # that keeps all of its trailing zeros.
        path = os.path.join(self.dir.name, "huge.264")
        with open(path, "wb") as f:
            f.write(bytes([0, 0, 0, 1, 0x0C]))
            f.truncate(1100 * 1024 * 1024)
        proc = self.run_cadmere(path)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr.strip().splitlines()[-1], "Error: NAL unit too large (over 1 GiB)")


if __name__ == "__main__":
    e2e.main()
