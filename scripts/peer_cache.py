"""What the peers (FFmpeg's tools, x264, GStreamer's gst-launch-1.0) gave,
kept by what they were given. A peer gives the same result for the same
command on the same input bytes, so a result is kept under the tool's
version, the command and the name and md5 of every file the command reads:
a module that reads one file many times, and a later run over files that
are byte for byte the same (the sanitizer build's outputs, the streams a
second run makes), takes the kept result in place of running the peer
again. Only runs that ended with exit status 0 are kept.

The end-to-end tests (tests/e2e) and the sweep read through here. The
folder is CADMERE_E2E_CACHE, by default e2e-cache in the folder of the
program under test (CADMERE; none without it); CADMERE_E2E_CACHE= (empty)
keeps nothing. Deleting the folder is always safe."""
import functools
import hashlib
import os
import pickle
import shutil
import subprocess
import tempfile
import threading
import zlib

# How each peer names its version (FFmpeg's text names its libraries' too).
VERSION_FLAGS = {"ffmpeg": "-version", "ffprobe": "-version", "x264": "--version", "gst-launch-1.0": "--version"}
# The environment a peer's result can depend on (GStreamer's registry is a
# file of what it found in the plugin folders, and not one of them).
ENV_PREFIXES = ("GST_", "LD_PRELOAD", "LD_LIBRARY_PATH", "AV_LOG", "FFREPORT")


def folder():
    configured = os.environ.get("CADMERE_E2E_CACHE")
    if configured is not None:
        return configured
    program = os.environ.get("CADMERE", "")
    return os.path.join(os.path.dirname(os.path.abspath(program)), "e2e-cache") if program else ""


@functools.lru_cache(maxsize=None)
def version(path):
    """The version text of the peer at path, None for a program this cache
    does not know (which is then always run)."""
    flag = VERSION_FLAGS.get(os.path.basename(path))
    found = shutil.which(path)
    if flag is None or not found:
        return None
    proc = subprocess.run([found, flag], capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
    if proc.returncode != 0:
        return None
    st = os.stat(found)
    return f"{found} {st.st_size} {st.st_mtime_ns}\n".encode() + proc.stdout + proc.stderr


def file_md5(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def token(n):
    # Never part of a path nor of a command line.
    return f"\0file{n}\0"


def placed(arg, names):
    """arg with each of names (longest first) put as its token."""
    for n, name in sorted(enumerate(names), key=lambda e: -len(e[1])):
        arg = arg.replace(name, token(n))
    return arg


def key(kind, commands, inputs, outputs=()):
    """The key of commands (lists of arguments, the first of each a peer's
    path) that read inputs and write outputs; None when a peer is unknown
    or an input cannot be read."""
    names = [os.fspath(p) for p in (*inputs, *outputs)]
    parts = [kind]
    for command in commands:
        v = version(command[0])
        if v is None:
            return None
        parts.append(v.hex())
        parts.append([placed(str(a), names) for a in command[1:]])
    # By their names too: FFmpeg and x264 choose formats by the extension.
    parts.append([os.path.basename(p) for p in outputs])
    try:
        parts.append([(os.path.basename(p), file_md5(p)) for p in inputs])
    except OSError:
        return None
    parts.append(sorted((k, v) for k, v in os.environ.items()
                        if k.startswith(ENV_PREFIXES) and not k.startswith("GST_REGISTRY")))
    return hashlib.sha256(repr(parts).encode()).hexdigest()


def entry(k):
    d = folder()
    return os.path.join(d, k[:2], k) if d and k else None


def load(k):
    path = entry(k)
    if not path or not os.path.exists(path):
        return None
    try:
        with open(path, "rb") as f:
            return pickle.loads(zlib.decompress(f.read()))
    except (OSError, zlib.error, pickle.UnpicklingError, EOFError):
        return None


def put(path, write):
    """Writes a kept entry whole or not at all: readers in other processes
    see the old state or the new one."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with tempfile.NamedTemporaryFile(dir=os.path.dirname(path), delete=False) as f:
        write(f)
    os.replace(f.name, path)


def store(k, value):
    path = entry(k)
    if path:
        put(path, lambda f: f.write(zlib.compress(pickle.dumps(value), 1)))


def swap(data, pairs):
    for a, b in pairs:
        data = data.replace(a, b)
    return data


def captured(args, timeout):
    """(stdout, stderr, exit status) of a run of args. Into files, not
    pipes: FFmpeg writes its trace a line at a time, and reading a pipe of
    megabytes in lines costs more than the run itself."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(args, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        # Waited for at once, not polled (as a wait with a timeout is).
        late = []
        timer = threading.Timer(timeout, lambda: (late.append(True), proc.kill()))
        timer.start()
        try:
            returncode = proc.wait()
        finally:
            timer.cancel()
        if late:
            raise subprocess.TimeoutExpired(args, timeout)
        out.seek(0)
        err.seek(0)
        return out.read(), err.read(), returncode


def read(args, inputs, text=False, check=False, timeout=300):
    """subprocess.run(args, capture_output=True, ...) of a peer that reads
    the files inputs (each named in args) and writes nothing but its
    output, or the kept result of the same run."""
    args = [os.fspath(a) for a in args]
    inputs = [os.fspath(p) for p in inputs]
    k = key("read", [args], inputs)
    kept = load(k) if k else None
    # The files' names as the peer printed them, stored as tokens.
    names = sorted(((os.fsencode(p), os.fsencode(token(n))) for n, p in enumerate(inputs)),
                   key=lambda e: -len(e[0]))
    if kept is not None:
        stdout, stderr = (swap(s, [(t, p) for p, t in names]) for s in kept)
        returncode = 0
    else:
        stdout, stderr, returncode = captured(args, timeout)
        if k and returncode == 0 and not any(t in s for _, t in names for s in (stdout, stderr)):
            store(k, (swap(stdout, names), swap(stderr, names)))
    if text:
        # As subprocess's text mode reads them: every line end a "\n".
        stdout, stderr = (s.decode(errors="replace").replace("\r\n", "\n").replace("\r", "\n")
                          for s in (stdout, stderr))
    if check and returncode != 0:
        raise subprocess.CalledProcessError(returncode, args, stdout, stderr)
    return subprocess.CompletedProcess(args, returncode, stdout, stderr)


def make(output, commands, inputs=(), timeout=300):
    """Runs commands, each one's output piped into the next one's input, the
    last writing the file output; or copies the kept file the same
    commands made of the same inputs. The commands read no file but inputs
    and write none but output (that file alone is kept). Raises
    RuntimeError when one fails."""
    output = os.fspath(output)
    commands = [[os.fspath(a) for a in c] for c in commands]
    inputs = [os.fspath(p) for p in inputs]
    k = key("make", commands, inputs, [output])
    path = entry(k)
    if path and os.path.exists(path):
        shutil.copyfile(path, output)
        return output
    procs, errors, previous, late = [], [], subprocess.DEVNULL, []

    def kill():
        late.append(True)
        for proc in procs:
            proc.kill()
    timer = threading.Timer(timeout, kill)
    try:
        for n, command in enumerate(commands):
            last = n == len(commands) - 1
            errors.append(tempfile.TemporaryFile())
            proc = subprocess.Popen(command, stdin=previous, stderr=errors[-1],
                                    stdout=subprocess.DEVNULL if last else subprocess.PIPE)
            if previous is not subprocess.DEVNULL:
                previous.close()
            previous = proc.stdout
            procs.append(proc)
        timer.start()
        for command, proc, err in zip(commands, procs, errors):
            if proc.wait() != 0:
                if late:
                    raise subprocess.TimeoutExpired(command, timeout)
                err.seek(0)
                raise RuntimeError(f"{' '.join(command)} failed: {err.read().decode(errors='replace')[-2000:]}")
    finally:
        timer.cancel()
        for proc in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        for err in errors:
            err.close()
    if path:
        with open(output, "rb") as made:
            put(path, lambda f: shutil.copyfileobj(made, f))
    return output
