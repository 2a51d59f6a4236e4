#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# vadozadi-farm: renders a clip as a Slurm job array of frame ranges and joins the chunks.
"""Usage: vadozadi-farm submit IN -o OUT [--chunks N | --chunk-frames M] [--cpus-per-task C]
                           [--partition P] [--sbatch-arg ARG]... [--job-dir DIR]
                           [-- VADOZADI-RENDER OPTIONS]
       vadozadi-farm status DIR
       vadozadi-farm assemble DIR [--clean]
       vadozadi-farm resubmit DIR
       vadozadi-farm wait DIR [--timeout SECONDS]

Renders IN to OUT (a video or an image sequence such as out.%04d.png) on a Slurm cluster: the
job's frames split into ranges, one task of a job array for each (vadozadi-render --range), and
a job that depends on the array and joins the chunks into OUT.

submit     makes the job directory (default: beside OUT, named after it with .farm), writes its
           manifest (the input's and the flow layer's identity: size, modification time, digest
           of the first MiB; the tool's version; the options; the ranges), submits the array
           (sbatch --array=0-(N-1) --requeue) and the assembly job (--dependency=afterok), and
           prints both job ids. Options after -- go to vadozadi-render as they are.
  --chunks N          N near-equal ranges (default: 3 per node of the partition, at most the
                      job's frames)
  --chunk-frames M    ranges of M frames each (the last may be shorter)
  --cpus-per-task C   cores for each task (sbatch --cpus-per-task; the tool uses them all)
  --partition P       the partition to run in
  --sbatch-arg ARG    one more sbatch option for every job, such as --sbatch-arg=--time=30
  --job-dir DIR       the job directory (it must not exist)
status     each chunk: pending, running, done or failed, its node and its log's last line.
assemble   checks every chunk (its record, frame count and digest against the manifest), names
           those missing or stale and exits 1, else writes OUT once, atomically: a video as the
           chunks' frames encoded once with the codec asked for and the input's audio, rate and
           pixel aspect; a sequence with every frame put in place. --clean then removes DIR.
resubmit   submits again only the chunks that are missing, failed or stale, and a new assembly
           job after them.
wait       waits until the scheduler holds no job of DIR (default: at most 3600 s), prints the
           status and exits 0 when OUT is assembled, else 1.

What the nodes share: IN (and --flow), the job directory and OUT's directory, and this tool with
vadozadi-render and vadozadi-join beside it at the same version; a task whose tool version or
input differs from the manifest's refuses, saying which. Exit status: 0 done, 1 failure (a
chunk missing, a task refused, sbatch failed), 2 usage error.
"""

import datetime
import glob
import hashlib
import json
import os
import re
import shlex
import socket
import subprocess
import sys
import tempfile
import time

PROGRAM = "vadozadi-farm"
MANIFEST = "manifest.json"
FORMAT = 1
HEADER_BYTES = 1 << 20
# Options of vadozadi-render that shape the final video file, not the frames: a chunk is always
# lossless FFV1 without audio, and the assembly applies these once.
ENCODING_VALUE_OPTIONS = ("--codec", "--crf", "--pix-fmt", "--preset", "--encoder-threads",
                          "--codec-opt")
ENCODING_FLAGS = ("--no-audio",)
# Options a chunk sets itself.
RESERVED = ("-o", "--range", "--chunk", "--print-plan")
PATTERN = re.compile(r"%0?[0-9]*d|#+")


class Failure(Exception):
    """A failed run: exit status 1."""


class Usage(Exception):
    """A usage error: exit status 2."""


def say(text):
    print(f"{PROGRAM}: {text}", file=sys.stderr, flush=True)


def here():
    return os.path.dirname(os.path.realpath(__file__))


def tool(name):
    path = os.path.join(here(), name)
    if not os.access(path, os.X_OK):
        raise Failure(f"'{name}' not found beside {PROGRAM} (looked at {path})")
    return path


def run(command, what):
    try:
        done = subprocess.run(command, capture_output=True, text=True, check=False)
    except OSError as e:
        raise Failure(f"cannot run {what} ({command[0]}): {e.strerror}") from e
    return done


def tool_version():
    done = run([tool("vadozadi-render"), "--version"], "vadozadi-render")
    if done.returncode != 0:
        raise Failure(f"vadozadi-render --version failed: {done.stderr.strip()}")
    return done.stdout.strip()


def tool_digest():
    """The tool's program file: the same file is the same version, known without running it."""
    return file_digest(tool("vadozadi-render"))


# ------------------------------------------------------------------------------------------
# Files


def write_atomically(path, data):
    """Writes data (bytes or str) to a temporary file beside path, syncs it and renames it."""
    if isinstance(data, str):
        data = data.encode()
    directory = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".tmp",
                                     dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise
    sync_directory(directory)


def sync_directory(directory):
    fd = os.open(directory, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def frame_path(pattern, number):
    """The file of a frame, as vadozadi-render names it (%d, %04d or a run of #)."""

    def fill(match):
        token = match.group(0)
        if token.startswith("#"):
            return f"{number:0{len(token)}d}"
        width = token[1:-1]
        return f"{number:{width}d}" if width and not width.startswith("0") else (
            f"{number:0{int(width)}d}" if width else str(number))

    name = os.path.basename(pattern)
    return os.path.join(os.path.dirname(pattern), PATTERN.sub(fill, name, count=1))


def identity(path):
    """What a task checks to know it reads the input the job was submitted with."""
    if PATTERN.search(os.path.basename(path)):
        files = sequence_files(path)
        if not files:
            raise Failure(f"no file matches the sequence '{path}'")
        digest = hashlib.sha256()
        size = 0
        for name in files:
            st = os.stat(name)
            size += st.st_size
            digest.update(f"{os.path.basename(name)}\0{st.st_size}\0{st.st_mtime_ns}\n".encode())
        with open(files[0], "rb") as f:
            digest.update(f.read(HEADER_BYTES))
        return {"path": os.path.abspath(path), "files": len(files), "size": size,
                "mtime_ns": max(os.stat(n).st_mtime_ns for n in files),
                "digest": digest.hexdigest()}
    try:
        st = os.stat(path)
        with open(path, "rb") as f:
            head = f.read(HEADER_BYTES)
    except OSError as e:
        raise Failure(f"cannot read '{path}': {e.strerror}") from e
    return {"path": os.path.abspath(path), "size": st.st_size, "mtime_ns": st.st_mtime_ns,
            "digest": hashlib.sha256(head).hexdigest()}


def sequence_files(pattern):
    name = os.path.basename(pattern)
    match = PATTERN.search(name)
    prefix, suffix = name[:match.start()], name[match.end():]
    directory = os.path.dirname(pattern) or "."
    found = []
    for entry in os.listdir(directory):
        if entry.startswith(prefix) and entry.endswith(suffix):
            digits = entry[len(prefix):len(entry) - len(suffix)]
            if digits.isdigit() and os.path.basename(frame_path(pattern, int(digits))) == entry:
                found.append((int(digits), os.path.join(directory, entry)))
    return [p for _, p in sorted(found)]


def describe_change(then, now):
    changes = []
    for key, label in (("size", "size"), ("files", "files"), ("mtime_ns", "modification time"),
                       ("digest", "content digest")):
        if then.get(key) != now.get(key):
            old, new = then.get(key), now.get(key)
            if key == "mtime_ns":
                old, new = stamp(old), stamp(new)
            changes.append(f"{label} {old} -> {new}")
    return ", ".join(changes)


def stamp(ns):
    if ns is None:
        return "none"
    return datetime.datetime.fromtimestamp(ns / 1e9, datetime.timezone.utc).isoformat(
        timespec="milliseconds")


# ------------------------------------------------------------------------------------------
# The job directory


def load(directory):
    path = os.path.join(directory, MANIFEST)
    try:
        with open(path) as f:
            manifest = json.load(f)
    except FileNotFoundError as e:
        raise Failure(f"'{directory}' holds no farm job (no {MANIFEST})") from e
    except (OSError, ValueError) as e:
        raise Failure(f"cannot read '{path}': {e}") from e
    if manifest.get("format") != FORMAT:
        raise Failure(f"'{path}' is of another format ({manifest.get('format')}), not {FORMAT}")
    manifest["directory"] = os.path.abspath(directory)
    return manifest


def save(manifest):
    body = {k: v for k, v in manifest.items() if k != "directory"}
    write_atomically(os.path.join(manifest["directory"], MANIFEST),
                     json.dumps(body, indent=1) + "\n")


def chunk_output(manifest, index):
    """The file a chunk writes: a lossless video, or the sequence's pattern in frames/."""
    d = manifest["directory"]
    if manifest["output_kind"] == "video":
        return os.path.join(d, "chunks", f"chunk-{index:04d}.mkv")
    return os.path.join(d, "frames", os.path.basename(manifest["output"]))


def chunk_files(manifest, index):
    first, last = manifest["ranges"][index]
    out = chunk_output(manifest, index)
    if manifest["output_kind"] == "video":
        return [out]
    return [frame_path(out, n) for n in range(first, last + 1)]


def record_path(manifest, index):
    return os.path.join(manifest["directory"], "chunks", f"chunk-{index:04d}.json")


def log_path(manifest, index):
    return os.path.join(manifest["directory"], "logs", f"chunk-{index:04d}.log")


def check_chunk(manifest, index, digests=True):
    """None when the chunk is complete and of this job, else why not."""
    first, last = manifest["ranges"][index]
    try:
        with open(record_path(manifest, index)) as f:
            record = json.load(f)
    except FileNotFoundError:
        return "missing: no record of a finished task"
    except (OSError, ValueError) as e:
        return f"unreadable record: {e}"
    if record.get("job") != manifest["id"]:
        return "stale: its record belongs to another submit"
    if record.get("range") != [first, last]:
        return f"stale: its record is for frames {record.get('range')}"
    files = chunk_files(manifest, index)
    if record.get("frames") != last - first + 1 or len(record.get("digests", [])) != len(files):
        return f"incomplete: {record.get('frames')} frames recorded of {last - first + 1}"
    for name, expected in zip(files, record["digests"]):
        if not os.path.isfile(name):
            return f"missing: '{name}' is gone"
        if digests and file_digest(name) != expected:
            return f"stale: '{name}' is not the file its task wrote"
    return None


# ------------------------------------------------------------------------------------------
# The scheduler


def sbatch(arguments):
    done = run(["sbatch", "--parsable"] + arguments, "sbatch")
    if done.returncode != 0:
        raise Failure(f"sbatch failed: {done.stderr.strip() or done.stdout.strip()}")
    return done.stdout.strip().split(";")[0]


def job_script(manifest, command):
    """A batch script that runs this tool's sub-command on the job directory."""
    path = os.path.join(manifest["directory"], f"{command}.sh")
    farm = os.path.realpath(__file__)
    write_atomically(path, "#!/bin/sh\n"
                     f"# {command} step of the farm job in this directory, run by Slurm.\n"
                     f"exec {shlex.quote(sys.executable)} {shlex.quote(farm)} {command} "
                     f"{shlex.quote(manifest['directory'])}\n")
    os.chmod(path, 0o755)
    return path


def submit_jobs(manifest, indexes):
    """Submits an array of the chunks given and an assembly job after it; returns their ids."""
    s = manifest["slurm"]
    # Relative paths among the options are the submitting directory's, on every node.
    common = [f"--chdir={manifest['submitted_from']}"]
    if s.get("cpus_per_task"):
        common.append(f"--cpus-per-task={s['cpus_per_task']}")
    if s.get("partition"):
        common.append(f"--partition={s['partition']}")
    common += s.get("sbatch_args", [])
    logs = os.path.join(manifest["directory"], "logs")
    array = compress_indexes(indexes)
    array_id = sbatch(common + [
        f"--array={array}", "--requeue", f"--job-name=vzfarm-{manifest['name']}",
        "--open-mode=append", f"--output={logs}/chunk-%4a.log", job_script(manifest, "task")])
    try:
        assemble_id = sbatch(common + [
            f"--dependency=afterok:{array_id}", "--kill-on-invalid-dep=yes",
            f"--job-name=vzfarm-{manifest['name']}-assemble", "--open-mode=append",
            f"--output={logs}/assemble.log", job_script(manifest, "assemble")])
    except Failure:
        run(["scancel", array_id], "scancel")  # no chunk without the job that joins them
        raise
    manifest.setdefault("submits", []).append({"array": array_id, "assemble": assemble_id,
                                               "chunks": array, "at": now()})
    save(manifest)
    return array_id, assemble_id


def compress_indexes(indexes):
    """0,1,2,5 as 0-2,5: sbatch's --array syntax."""
    parts, start = [], None
    for i, n in enumerate(indexes):
        if start is None:
            start = n
        if i + 1 == len(indexes) or indexes[i + 1] != n + 1:
            parts.append(str(start) if start == n else f"{start}-{n}")
            start = None
    return ",".join(parts)


def now():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")


def squeue(ids, fields):
    """squeue's lines for these jobs (each array task on its own), or None when it fails. A
    job the controller has forgotten, long finished, is no error: it is not queued."""
    done = run(["squeue", "-h", "-r", "-j", ",".join(ids), "-o", fields], "squeue")
    if done.returncode != 0 and "Invalid job id" in done.stderr:
        done.stdout = ""
        return done
    return done if done.returncode == 0 else None


def queued_tasks(manifest):
    """Chunk index -> (state, node) for the tasks the scheduler still holds; None when it
    cannot be asked."""
    ids = [s["array"] for s in manifest.get("submits", [])]
    if not ids:
        return {}
    done = squeue(ids, "%F %K %T %N")
    if done is None:
        return None
    tasks = {}
    for line in done.stdout.splitlines():
        fields = line.split()
        if len(fields) >= 3 and fields[1].isdigit():
            tasks[int(fields[1])] = (fields[2].lower(), fields[3] if len(fields) > 3 else "")
    return tasks


# ------------------------------------------------------------------------------------------
# Sub-commands


def near_equal_ranges(first, last, count):
    """count ranges of first..last whose sizes differ by at most one, as --chunk K/N makes."""
    n = last - first + 1
    return [[first + k * n // count, first + (k + 1) * n // count - 1] for k in range(count)]


def split_render_options(options):
    """(options for every chunk, encoding options for the assembly)."""
    chunk, encoding = [], []
    i = 0
    while i < len(options):
        arg = options[i]
        name = arg.split("=", 1)[0] if arg.startswith("--") else arg
        if name in RESERVED:
            raise Usage(f"'{name}' is set by {PROGRAM} for each chunk; leave it out")
        if name in ENCODING_VALUE_OPTIONS:
            take = 1 if "=" in arg else 2
            encoding += options[i:i + take]
            i += take
            continue
        if name in ENCODING_FLAGS:
            encoding.append(arg)
        else:
            chunk.append(arg)
        i += 1
    return chunk, encoding


def option_value(options, name):
    for i, arg in enumerate(options):
        if arg == name and i + 1 < len(options):
            return options[i + 1]
        if arg.startswith(name + "="):
            return arg.split("=", 1)[1]
    return None


def plan(input_path, output, options):
    """The job as vadozadi-render plans it: frames, numbers, kinds (and every usage error)."""
    done = run([tool("vadozadi-render"), input_path, "-o", output, "--print-plan"] + options,
               "vadozadi-render")
    if done.returncode != 0:
        message = done.stderr.strip() or f"vadozadi-render exited {done.returncode}"
        raise (Usage if done.returncode == 2 else Failure)(message)
    return json.loads(done.stdout)


def default_job_dir(output):
    directory, name = os.path.split(os.path.abspath(output))
    name = re.sub(r"\.+", ".", PATTERN.sub("", name, count=1)).strip(".")
    return os.path.join(directory, name + ".farm")


def partition_nodes(partition):
    command = ["sinfo", "-h", "-o", "%D"] + (["-p", partition] if partition else [])
    done = run(command, "sinfo")
    if done.returncode != 0 or not done.stdout.split():
        raise Failure(f"sinfo failed: {done.stderr.strip()}")
    return sum(int(n) for n in done.stdout.split())


def cmd_submit(args):
    if "--" in args:
        at = args.index("--")
        args, render = args[:at], args[at + 1:]
    else:
        render = []
    positional, output, chunks, chunk_frames = [], None, None, None
    slurm = {"cpus_per_task": None, "partition": None, "sbatch_args": []}
    job_dir = None
    i = 0

    def value():
        nonlocal i
        if "=" in args[i] and args[i].startswith("--"):
            return args[i].split("=", 1)[1]
        if i + 1 >= len(args):
            raise Usage(f"{args[i]} needs a value")
        i += 1
        return args[i]

    def count(text, option):
        if not text.isdigit() or int(text) < 1:
            raise Usage(f"{option} wants a whole number from 1, not '{text}'")
        return int(text)

    while i < len(args):
        name = args[i].split("=", 1)[0] if args[i].startswith("--") else args[i]
        if name == "-o":
            output = value()
        elif name == "--chunks":
            chunks = count(value(), "--chunks")
        elif name == "--chunk-frames":
            chunk_frames = count(value(), "--chunk-frames")
        elif name == "--cpus-per-task":
            slurm["cpus_per_task"] = count(value(), "--cpus-per-task")
        elif name == "--partition":
            slurm["partition"] = value()
        elif name == "--sbatch-arg":
            slurm["sbatch_args"].append(value())
        elif name == "--job-dir":
            job_dir = value()
        elif name.startswith("-") and len(name) > 1:
            raise Usage(f"unknown option '{args[i]}' (vadozadi-render's options go after --)")
        else:
            positional.append(args[i])
        i += 1
    if len(positional) != 1:
        raise Usage("submit takes one input: vadozadi-farm submit IN -o OUT [-- OPTIONS]")
    if output is None:
        raise Usage("no output given: add -o OUT")
    if chunks and chunk_frames:
        raise Usage("--chunks and --chunk-frames each set the chunks: give one")
    input_path = positional[0]
    chunk_options, encoding = split_render_options(render)
    job = plan(input_path, output, chunk_options + encoding)
    if job["output"] == "still":
        raise Usage(f"OUT '{output}' is one image: render it with vadozadi-render "
                    "(--range N-N picks the frame)")
    first, last = job["first"], job["last"]
    frames = last - first + 1
    if chunk_frames:
        ranges = [[a, min(a + chunk_frames - 1, last)] for a in range(first, last + 1, chunk_frames)]
    else:
        wanted = chunks or 3 * partition_nodes(slurm["partition"])
        ranges = near_equal_ranges(first, last, min(wanted, frames))

    flow = option_value(chunk_options, "--flow")
    sources = {"input": identity(input_path), "flow": identity(flow) if flow else None}
    version, digest = tool_version(), tool_digest()
    directory = os.path.abspath(job_dir or default_job_dir(output))
    try:
        os.makedirs(os.path.dirname(directory), exist_ok=True)
        os.mkdir(directory)
    except FileExistsError as e:
        raise Failure(f"the job directory '{directory}' exists: assemble or remove it first") from e
    for sub in ("chunks", "logs", "frames"):
        os.mkdir(os.path.join(directory, sub))
    manifest = {
        "format": FORMAT,
        "id": hashlib.sha256(f"{directory}\0{now()}\0{os.getpid()}\0{os.urandom(8).hex()}"
                             .encode()).hexdigest()[:16],
        "name": os.path.basename(directory)[:40],
        "tool_version": version,
        "tool_digest": digest,
        "input": sources["input"],
        "flow": sources["flow"],
        "output": os.path.abspath(output),
        "output_kind": job["output"],
        "render_options": chunk_options,
        "encoding_options": encoding,
        "frames": [first, last],
        "rate": job["rate"],
        "pixel_aspect": job["pixel_aspect"],
        "ranges": ranges,
        "slurm": slurm,
        "submitted_from": os.getcwd(),
        "directory": directory,
    }
    save(manifest)
    try:
        array_id, assemble_id = submit_jobs(manifest, list(range(len(ranges))))
    except BaseException:
        remove_job_dir(directory)  # nothing was submitted: leave nothing behind
        raise
    print(f"job directory {directory}")
    print(f"array job {array_id}: {len(ranges)} chunks of frames {first}-{last}")
    print(f"assembly job {assemble_id}")
    return 0


def cmd_task(args):
    """One chunk, run by a task of the array (SLURM_ARRAY_TASK_ID), or by hand with an index."""
    if not args:
        raise Usage("task takes the job directory")
    manifest = load(args[0])
    text = args[1] if len(args) > 1 else os.environ.get("SLURM_ARRAY_TASK_ID", "")
    if not text.isdigit() or int(text) >= len(manifest["ranges"]):
        raise Usage(f"no chunk '{text}' in a job of {len(manifest['ranges'])} chunks")
    index = int(text)
    started = time.monotonic()
    first, last = manifest["ranges"][index]
    host = socket.gethostname()
    job = os.environ.get("SLURM_ARRAY_JOB_ID", "-")
    restarts = os.environ.get("SLURM_RESTART_COUNT", "0")
    print(f"chunk {index} frames {first}-{last} on node {host} (job {job}, task {index}, "
          f"restart {restarts}) at {now()}", flush=True)
    # Another build of the same version renders alike; a glance at the file spares a start.
    version = manifest["tool_version"] if tool_digest() == manifest["tool_digest"] else tool_version()
    if version != manifest["tool_version"]:
        raise Failure(f"chunk {index} refused: vadozadi-render on {host} is "
                      f"'{version}', the job was submitted with '{manifest['tool_version']}'")
    for key in ("input", "flow"):
        then = manifest.get(key)
        if not then:
            continue
        current = identity(then["path"])
        if current != then:
            raise Failure(f"chunk {index} refused: the {key} '{then['path']}' changed since the "
                          f"job was submitted ({describe_change(then, current)}); "
                          "resubmit the job")
    remove_own_leftovers(manifest, index)
    try:
        os.unlink(record_path(manifest, index))
    except FileNotFoundError:
        pass
    out = chunk_output(manifest, index)
    command = [tool("vadozadi-render"), manifest["input"]["path"], "-o", out,
               "--range", f"{first}-{last}"] + manifest["render_options"]
    # The cores Slurm gave the task, not the node's (the tool takes every core it sees).
    cpus = os.environ.get("SLURM_CPUS_PER_TASK", "")
    if cpus.isdigit() and option_value(command, "--threads") is None:
        command += ["--threads", cpus]
    if manifest["output_kind"] == "video":
        command += ["--codec", "ffv1", "--no-audio"]
    print("running " + shlex.join(command), flush=True)
    rendering = time.monotonic()
    done = subprocess.run(command, check=False)
    rendered = time.monotonic() - rendering
    if done.returncode != 0:
        raise Failure(f"chunk {index}: vadozadi-render exited {done.returncode}")
    # vadozadi-render puts its output in place only when every frame of the range is in it;
    # the assembly counts a video's frames again as it joins them.
    files = chunk_files(manifest, index)
    frames = last - first + 1
    missing = [f for f in files if not os.path.isfile(f)]
    if missing:
        raise Failure(f"chunk {index}: vadozadi-render succeeded and '{missing[0]}' is not there")
    record = {"job": manifest["id"], "range": [first, last], "frames": frames,
              "digests": [file_digest(f) for f in files], "node": host, "at": now(),
              "render_seconds": round(rendered, 3),
              "task_seconds": round(time.monotonic() - started, 3)}
    write_atomically(record_path(manifest, index), json.dumps(record) + "\n")
    print(f"chunk {index} done: {frames} frames on {host} in {record['task_seconds']:.2f} s "
          f"(vadozadi-render {rendered:.2f} s)", flush=True)
    return 0


def remove_own_leftovers(manifest, index):
    """The temporaries of this chunk's outputs that an earlier, killed run left behind."""
    for name in chunk_files(manifest, index):
        stem, ext = os.path.splitext(os.path.basename(name))
        for leftover in glob.glob(os.path.join(os.path.dirname(name),
                                               glob.escape(f".{stem}.tmp") + "*" + ext)):
            print(f"removing '{leftover}', left by an earlier run of this chunk", flush=True)
            os.unlink(leftover)


def last_line(path):
    try:
        with open(path, "rb") as f:
            lines = [line for line in f.read().decode(errors="replace").splitlines() if line]
    except FileNotFoundError:
        return ""
    return lines[-1] if lines else ""


def log_node(path):
    try:
        with open(path, errors="replace") as f:
            nodes = re.findall(r" on node (\S+) ", f.read())
    except FileNotFoundError:
        return ""
    return nodes[-1] if nodes else ""


def chunk_states(manifest, digests=False):
    queued = queued_tasks(manifest)
    states = []
    for index in range(len(manifest["ranges"])):
        problem = check_chunk(manifest, index, digests)
        log = log_path(manifest, index)
        node = log_node(log)
        if problem is None:
            state = "done"
        elif queued and index in queued:
            state, node = queued[index][0], queued[index][1] or node
            if state not in ("running", "pending"):
                state = "running" if state in ("completing", "configuring") else "pending"
        elif queued is None:
            state = "unknown"
        else:
            state = "failed" if os.path.exists(log) else "missing"
        states.append((index, state, node, problem, last_line(log)))
    return states, queued


def cmd_status(args):
    if len(args) != 1:
        raise Usage("status takes the job directory")
    manifest = load(args[0])
    states, queued = chunk_states(manifest)
    if queued is None:
        say("squeue did not answer: states from the job directory alone")
    counts = {}
    for index, state, node, problem, line in states:
        first, last = manifest["ranges"][index]
        counts[state] = counts.get(state, 0) + 1
        detail = f"  ({problem})" if state in ("failed", "missing") and problem else ""
        frames = f"{first}-{last}"
        print(f"chunk {index:4d}  frames {frames:13s} {state:8s} {node or '-':8s} "
              f"{line}{detail}")
    print(", ".join(f"{n} {s}" for s, n in sorted(counts.items())))
    return 0


def cmd_resubmit(args):
    if len(args) != 1:
        raise Usage("resubmit takes the job directory")
    manifest = load(args[0])
    states, queued = chunk_states(manifest, digests=True)
    if queued is None:
        raise Failure("squeue did not answer: cannot tell which chunks are still queued")
    again = [index for index, state, _, _, _ in states if state in ("failed", "missing")]
    if not again:
        say("no chunk is missing or failed: nothing to resubmit")
        return 0
    # The assembly job of an earlier submit waits on tasks that failed: it would never run.
    for s in manifest.get("submits", []):
        run(["scancel", s["assemble"]], "scancel")
    array_id, assemble_id = submit_jobs(manifest, again)
    print(f"array job {array_id}: chunks {compress_indexes(again)}")
    print(f"assembly job {assemble_id}")
    return 0


def cmd_wait(args):
    timeout = 3600.0
    rest = []
    i = 0
    while i < len(args):
        if args[i] == "--timeout" and i + 1 < len(args):
            try:
                timeout = float(args[i + 1])
            except ValueError as e:
                raise Usage(f"--timeout wants seconds, not '{args[i + 1]}'") from e
            i += 2
            continue
        rest.append(args[i])
        i += 1
    if len(rest) != 1:
        raise Usage("wait takes the job directory (and --timeout SECONDS)")
    manifest = load(rest[0])
    deadline = time.monotonic() + timeout
    while True:
        ids = [j for s in manifest.get("submits", []) for j in (s["array"], s["assemble"])]
        done = squeue(ids, "%i")
        if done is not None and not done.stdout.strip():
            break
        if time.monotonic() > deadline:
            cmd_status(rest)
            raise Failure(f"the jobs of '{manifest['directory']}' still run after {timeout:g} s")
        time.sleep(0.25)
        manifest = load(rest[0])
    cmd_status(rest)
    manifest = load(rest[0])
    if not manifest.get("assembled"):
        raise Failure(f"the jobs ended and '{manifest['output']}' is not assembled "
                      f"(see {manifest['directory']}/logs)")
    return 0


def cmd_assemble(args):
    clean = "--clean" in args
    rest = [a for a in args if a != "--clean"]
    if len(rest) != 1:
        raise Usage("assemble takes the job directory (and --clean)")
    manifest = load(rest[0])
    started = time.monotonic()
    problems = []
    for index in range(len(manifest["ranges"])):
        problem = check_chunk(manifest, index)
        if problem:
            first, last = manifest["ranges"][index]
            problems.append(f"chunk {index} (frames {first}-{last}): {problem}")
    if problems:
        for p in problems:
            say(p)
        raise Failure(f"{len(problems)} of {len(manifest['ranges'])} chunks are not complete; "
                      f"nothing written to '{manifest['output']}' "
                      f"(vadozadi-farm resubmit {manifest['directory']})")
    output = manifest["output"]
    if manifest["output_kind"] == "video":
        chunks = [chunk_output(manifest, i) for i in range(len(manifest["ranges"]))]
        command = [tool("vadozadi-join"), "-o", output, "--fps", manifest["rate"], "--par",
                   manifest["pixel_aspect"], "--frames",
                   ",".join(str(b - a + 1) for a, b in manifest["ranges"])]
        command += encoding_for_join(manifest["encoding_options"])
        if "--no-audio" not in manifest["encoding_options"]:
            command += ["--audio-from", manifest["input"]["path"]]
        done = subprocess.run(command + ["--"] + chunks, check=False)
        if done.returncode != 0:
            raise Failure(f"joining the chunks into '{output}' failed")
        written = sum(r[1] - r[0] + 1 for r in manifest["ranges"])
    else:
        written = 0
        for index in range(len(manifest["ranges"])):
            for name in chunk_files(manifest, index):
                target = os.path.join(os.path.dirname(output), os.path.basename(name))
                put_in_place(name, target)
                written += 1
        sync_directory(os.path.dirname(output))
    manifest["assembled"] = now()
    manifest["assembly_seconds"] = round(time.monotonic() - started, 3)
    save(manifest)
    print(f"wrote {written} frames to {output} in {manifest['assembly_seconds']:.2f} s")
    if clean:
        remove_job_dir(manifest["directory"])
    return 0


def encoding_for_join(options):
    """vadozadi-render's --codec X / --codec=X as vadozadi-join takes them."""
    out = []
    for arg in options:
        out += arg.split("=", 1) if arg.startswith("--") and "=" in arg else [arg]
    return out


def put_in_place(source, target):
    """Links a chunk's frame beside its target and renames it over it: the target is the old
    file or the new one, never a part of either."""
    temporary = os.path.join(os.path.dirname(target),
                             f".{os.path.basename(target)}.{os.getpid()}.tmp")
    try:
        os.link(source, temporary)
    except OSError:
        with open(source, "rb") as f:
            write_atomically(temporary, f.read())
    os.replace(temporary, target)


def remove_job_dir(directory):
    for root, dirs, files in os.walk(directory, topdown=False):
        for name in files:
            os.unlink(os.path.join(root, name))
        for name in dirs:
            os.rmdir(os.path.join(root, name))
    os.rmdir(directory)


COMMANDS = {"submit": cmd_submit, "status": cmd_status, "assemble": cmd_assemble,
            "resubmit": cmd_resubmit, "wait": cmd_wait, "task": cmd_task}


def main(argv):
    if not argv or argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if argv else 2
    command = COMMANDS.get(argv[0])
    try:
        if argv[0] == "--version":
            print(f"{PROGRAM} {tool_version().split()[-1]}")
            return 0
        if command is None:
            raise Usage(f"unknown command '{argv[0]}' (see --help)")
        if "-h" in argv[1:2] or "--help" in argv[1:2]:
            print(__doc__.strip())
            return 0
        return command(argv[1:])
    except Usage as e:
        say(str(e))
        return 2
    except Failure as e:
        say(str(e))
        return 1
    except OSError as e:
        say(f"{e.filename or ''}: {e.strerror}" if e.filename else str(e))
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
