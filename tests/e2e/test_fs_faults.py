"""File-system faults through the real program: each ends with exit status
1 and its message, the input untouched. The permission cases run the
program as nobody (setpriv), since the tests run as root, which ignores
permission bits; the full-disk case mounts a filesystem too small for the
output (root), and also writes to /dev/full."""
import hashlib
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import unittest

import e2e

NOBODY = ["--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def digest(path):
    st = os.stat(path)
    return hashlib.sha256(read_bytes(path)).hexdigest(), st.st_size, st.st_mtime_ns


class FsFaults(unittest.TestCase):
    def setUp(self):
        if not e2e.CADMERE or not os.path.exists(e2e.CADMERE):
            raise RuntimeError("CADMERE must name the built program")
        self.dir = tempfile.mkdtemp(prefix="cadmere-fs-")
        os.chmod(self.dir, 0o755)
        # A copy of the program that nobody may run, wherever the build is.
        self.program = os.path.join(self.dir, "bin", "cadmere")
        os.makedirs(os.path.dirname(self.program))
        shutil.copy2(e2e.CADMERE, self.program)
        os.chmod(self.program, 0o755)
        self.work = os.path.join(self.dir, "work")
        os.makedirs(self.work)
        os.chmod(self.work, 0o755)
        self.input = os.path.join(self.work, "clip.264")
        shutil.copyfile(e2e.fixture("main.264"), self.input)
        os.chmod(self.input, 0o644)
        self.output = os.path.join(self.work, "clip.pulldown.264")

    def tearDown(self):
        subprocess.run(["umount", os.path.join(self.dir, "small")], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_program(self, path, unprivileged=False):
        cmd = [self.program, "--no-prompt", "-y", path]
        if unprivileged and os.geteuid() == 0:
            cmd = [e2e.tool("setpriv"), *NOBODY, "--"] + cmd
        return subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)

    def assert_refused(self, proc, message):
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn("Error: " + message, proc.stderr)
        self.assertNotIn("Done!", proc.stderr)

    def test_output_folder_not_writable(self):
        before = digest(self.input)
        os.chmod(self.work, 0o555)
        proc = self.run_program(self.input, unprivileged=True)
        # Said at once, before a pass over the input, with the reason.
        self.assert_refused(proc, f"Cannot open output file '{self.output}': Permission denied")
        self.assertNotIn("Pass 1", proc.stderr)
        self.assertFalse(os.path.lexists(self.output))
        self.assertEqual(digest(self.input), before)

    def test_input_not_readable(self):
        os.chmod(self.input, 0o600)
        before = digest(self.input)
        proc = self.run_program(self.input, unprivileged=True)
        self.assert_refused(proc, f"Cannot open input file '{self.input}': Permission denied")
        self.assertNotIn("Pass 1", proc.stderr)
        self.assertFalse(os.path.lexists(self.output))
        self.assertEqual(digest(self.input), before)

    def test_input_a_directory(self):
        folder = os.path.join(self.work, "clip.d")
        os.mkdir(folder)
        proc = self.run_program(folder)
        self.assert_refused(proc, f"'{folder}' is a folder, not a file")
        self.assertFalse(os.path.lexists(os.path.join(self.work, "clip.pulldown.264")))

    def test_output_name_is_the_input(self):
        before = digest(self.input)
        cases = {
            "symbolic link to the input": lambda: os.symlink("clip.264", self.output),
            "hard link to the input": lambda: os.link(self.input, self.output),
            "link in the folder path": None,
        }
        for what, make in cases.items():
            with self.subTest(what):
                if os.path.lexists(self.output):
                    os.remove(self.output)
                path = self.input
                if make:
                    make()
                else:
                    # The input reached through a linked folder whose output
                    # name is a link back to the input's real name.
                    alias = os.path.join(self.dir, "alias")
                    if not os.path.lexists(alias):
                        os.symlink(self.work, alias)
                    os.symlink(self.input, self.output)
                    path = os.path.join(alias, "clip.264")
                proc = self.run_program(path)
                self.assert_refused(proc, "Cannot open output file")
                self.assertEqual(digest(self.input), before)

    def test_input_named_like_its_output(self):
        # clip.264 is a link to clip.pulldown.264, the real file.
        os.rename(self.input, self.output)
        os.symlink("clip.pulldown.264", self.input)
        before = digest(self.output)
        proc = self.run_program(self.input)
        self.assert_refused(proc, "Cannot open output file")
        self.assertEqual(digest(self.output), before)

    def test_full_disk(self):
        before = digest(self.input)
        with self.subTest("/dev/full"):
            if not os.path.exists("/dev/full"):
                raise RuntimeError("this test needs /dev/full")
            # A link is never written through: the name is refused at once.
            os.symlink("/dev/full", self.output)
            proc = self.run_program(self.input)
            self.assert_refused(proc, "Cannot open output file")
            self.assertNotIn("Pass 1", proc.stderr)
            self.assertEqual(digest(self.input), before)
            os.remove(self.output)
        with self.subTest("a filesystem with room for the input only"):
            if os.geteuid() != 0:
                raise RuntimeError("mounting a small filesystem needs root")
            small = os.path.join(self.dir, "small")
            os.mkdir(small)
            size = (os.path.getsize(self.input) // 4096 + 2) * 4096
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", small], check=True)
            src = os.path.join(small, "clip.264")
            shutil.copyfile(self.input, src)
            small_before = digest(src)
            proc = self.run_program(src)
            self.assert_refused(proc, f"Cannot write output file '{os.path.join(small, 'clip.pulldown.264')}': No "
                                      "space left on device")
            self.assertEqual(digest(src), small_before)
            # Nothing of the output is left, not even its temporary file.
            self.assertEqual(sorted(os.listdir(small)), ["clip.264"])


    def test_folder_made_read_only_mid_run(self):
        # The folder is nobody's, so that its mode binds the program that
        # nobody runs; it is made read-only during pass 2, while the program
        # is stopped. The output cannot take its name and the temporary
        # file cannot be removed: both are said, with the system's reason.
        if os.geteuid() != 0:
            raise RuntimeError("this test needs root, to run the program as nobody")
        nobody = pwd.getpwnam("nobody")
        os.chown(self.work, nobody.pw_uid, nobody.pw_gid)
        with open(self.input, "wb") as f:
            f.write(read_bytes(e2e.fixture("long.264")) * 400)
        before = digest(self.input)
        cmd = [e2e.tool("setpriv"), *NOBODY, "--", self.program, "--no-prompt", "-y", self.input]
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)
        seen = []
        for line in proc.stderr:
            seen.append(line.rstrip("\n"))
            if seen[-1] == "Pass 2: working...":
                break
        proc.send_signal(signal.SIGSTOP)
        os.chmod(self.work, 0o555)
        proc.send_signal(signal.SIGCONT)
        seen += proc.stderr.read().splitlines()
        proc.stderr.close()
        proc.wait(timeout=120)
        parts = [n for n in os.listdir(self.work) if ".part-" in n]
        self.assertEqual(len(parts), 1, (os.listdir(self.work), seen))
        left = os.path.join(self.work, parts[0])
        self.assertEqual(proc.returncode, 1, seen)
        self.assertEqual(seen[-1], f"Error: Cannot write output file '{self.output}': Permission denied (its "
                                   f"temporary file is left at {left})")
        self.assertFalse(os.path.lexists(self.output))
        self.assertEqual(digest(self.input), before)


if __name__ == "__main__":
    e2e.main()
