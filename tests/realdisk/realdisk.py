#!/usr/bin/env python3
"""Crash states of the settings store's saves on real file systems.

Each save is recorded on a real file system (ext4 in several journalling
modes, xfs, btrfs) whose block device is a loop device over a file served by
vexora_block_recorder: the log holds, in order, every write the device
received and every flush (a barrier). Then every state a power cut can leave
is built from the log and judged with the library's own reader:

  - a crash between two flushes keeps everything before the earlier one, and
    of the writes after it (those in flight) any subset: all subsets of at
    most --exhaustive writes, and beyond that the empty and the full set,
    every prefix in the order received, every set with one write dropped and
    --random random subsets (see subsets());
  - each distinct state (the same bytes reached through other subsets are
    replayed once) is copied from the base image, repaired as the boot would
    (e2fsck -f -p, else -y; xfs and btrfs replay their logs at mount, and are
    repaired only when the mount fails), mounted read-only and loaded by
    vexora_disk_driver;
  - it must load as the old document or the new one (a killed save's
    document too, where one was killed), never a mix, never unreadable,
    never missing once a file existed; and as the new one in every state a
    crash after the save returned can leave (the save marks its return in
    the log; see expectations());
  - its settings.prev must hold the older document the base keeps there or
    the old one (nothing, where the base has neither), and the old one in
    every state a crash after the save returned can leave.

  realdisk.py run --build build/default [options]    record, replay, report
  realdisk.py cleanup WORK                           undo what a killed run left

Needs root, /dev/loop-control, /dev/fuse, and mkfs.ext4, mkfs.xfs,
mkfs.btrfs for the file systems asked for. Everything it mounts, attaches or
starts lives under its work directory and is undone on exit, on failure
too; `cleanup WORK` does it for a run that was killed.
"""

import argparse
import bisect
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MEMINFO = os.path.join(ROOT, "tests", "data", "meminfo", "sample-1.txt")
SETTINGS = "etc/settings"  # inside the file system

# The recorder's log: kind, flags, offset, length, then the bytes of a write
# or a mark (block_recorder.cpp).
RECORD = struct.Struct("=IIQQ")
WRITE, FLUSH, FAILED_FLUSH, MARK, ZERO = 1, 2, 3, 4, 5


def log(message):
    print(message, flush=True)


class Failure(Exception):
    """A step of the run that failed: the message says which and why."""


def run(command, check=True, timeout=120, **kwargs):
    """Runs `command` (a list: nothing goes through a shell)."""
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            timeout=timeout, **kwargs)
    if check and result.returncode != 0:
        raise Failure("%s: exit %d: %s" % (" ".join(command), result.returncode,
                                          (result.stderr or result.stdout).strip()[-2000:]))
    return result


# --- file systems -----------------------------------------------------------

class Config:
    def __init__(self, name, fstype, label, mkfs, size, options=""):
        self.name = name
        self.fstype = fstype
        self.label = label  # for the tables
        self.mkfs = mkfs
        self.size = size
        self.options = options  # mount options of the recording

    def replay_options(self):
        # Every state image has the same UUID; xfs refuses a second mount of
        # one unless told.
        return "rw,nouuid" if self.fstype == "xfs" else "rw"


MIB = 1 << 20
CONFIGS = [
    # -T default: 4 KiB blocks and 256-byte inodes, as on a disk of normal
    # size (mke2fs would take its "small" settings below 512 MiB).
    Config("ext4-ordered", "ext4", "ext4, data=ordered (default)",
           ["mkfs.ext4", "-q", "-F", "-T", "default"], 64 * MIB),
    Config("ext4-writeback", "ext4", "ext4, data=writeback",
           ["mkfs.ext4", "-q", "-F", "-T", "default"], 64 * MIB, "data=writeback"),
    Config("ext4-journal", "ext4", "ext4, data=journal",
           ["mkfs.ext4", "-q", "-F", "-T", "default"], 64 * MIB, "data=journal"),
    Config("ext4-noauto_da_alloc", "ext4", "ext4, data=ordered, noauto_da_alloc",
           ["mkfs.ext4", "-q", "-F", "-T", "default"], 64 * MIB, "noauto_da_alloc"),
    # 300 MiB: the smallest xfs that mkfs.xfs makes.
    Config("xfs", "xfs", "xfs (defaults)", ["mkfs.xfs", "-q", "-f"], 300 * MIB),
    # 128 MiB: a little over the smallest btrfs that mkfs.btrfs makes.
    Config("btrfs", "btrfs", "btrfs (defaults)", ["mkfs.btrfs", "-q", "-f"], 128 * MIB),
]
CONFIG_BY_NAME = {config.name: config for config in CONFIGS}


# --- documents ----------------------------------------------------------------

def document(generation, size):
    """A settings document of about `size` bytes as written, naming its
    generation in every member, so that two generations never mix unseen."""
    doc = {"enable_keyword_filter": True, "enable_preload_indices": False,
           "enable_cppjieba_dict": False, "generation": generation}
    filler = []
    length = 0
    while length < size:
        line = "generation %d, line %d" % (generation, len(filler))
        filler.append(line)
        length += len(line) + 4  # the quotes, the comma, a blank
    doc["filler"] = filler
    return doc


# --- the work directory and what lives in it ----------------------------------

class Work:
    """The run's directory; everything mounted, attached or started under it
    is undone by close()."""

    def __init__(self, path):
        self.path = path
        self.processes = []
        self.lock = threading.Lock()

    def close(self):
        # Unmounting a recorder's FUSE mount ends the recorder; one still
        # running then is stopped by its process id.
        cleanup(self.path)
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def mounts_under(path):
    """Mount points under `path`, deepest first, with their types."""
    found = []
    with open("/proc/self/mountinfo") as mountinfo:
        for line in mountinfo:
            fields = line.split()
            point = fields[4].encode().decode("unicode_escape")
            fstype = fields[fields.index("-") + 1]
            if point == path or point.startswith(path.rstrip("/") + "/"):
                found.append((point, fstype))
    return sorted(found, key=lambda item: -item[0].count("/"))


def loops_under(path):
    result = run(["losetup", "--list", "--noheadings", "--raw", "--output", "NAME,BACK-FILE"],
                 check=False)
    loops = []
    for line in result.stdout.splitlines():
        name, _, back = line.partition(" ")
        back = back.replace("\\x20", " ")
        if back.startswith(path.rstrip("/") + "/"):
            loops.append(name)
    return loops


def cleanup(path):
    """Unmounts the file systems under `path`, detaches the loop devices on
    files under it, unmounts the recorders' FUSE mounts, removes it."""
    path = os.path.realpath(path)
    if not os.path.isdir(path):
        return
    fuse = [point for point, fstype in mounts_under(path) if fstype.startswith("fuse")]
    for point, fstype in mounts_under(path):
        if not fstype.startswith("fuse"):
            if run(["umount", point], check=False).returncode != 0:
                run(["umount", "-l", point], check=False)
    for loop in loops_under(path):
        run(["losetup", "-d", loop], check=False)
    for point in fuse:
        if run(["fusermount3", "-u", point], check=False).returncode != 0:
            run(["umount", "-l", point], check=False)
    if not mounts_under(path):
        shutil.rmtree(path, ignore_errors=True)
    else:
        log("cleanup: still mounted under %s: %s" % (path, mounts_under(path)))


def attach(image, direct_io=False, work=None):
    """A loop device on `image`; losetup -f races with other users of the
    loop devices, so a failed attach is tried again."""
    command = ["losetup", "--find", "--show"]
    if direct_io:
        command.append("--direct-io=on")
    for attempt in range(10):
        result = run(command + [image], check=False)
        if result.returncode == 0:
            device = result.stdout.strip()
            if direct_io:
                with open("/sys/block/%s/loop/dio" % os.path.basename(device)) as flag:
                    if flag.read().strip() != "1":
                        run(["losetup", "-d", device], check=False)
                        raise Failure("%s: the loop device did not take direct I/O" % image)
            return device
        time.sleep(0.05 * (attempt + 1))
    raise Failure("losetup %s: %s" % (image, result.stderr.strip()))


def detach(device, config):
    if config.fstype == "btrfs":
        # btrfs keeps every device it saw registered by its file system's
        # UUID, which all state images share.
        run(["btrfs", "device", "scan", "--forget", device], check=False)
    run(["losetup", "-d", device], check=False)


def copy_sparse(source, target):
    """Copies only the data extents of `source` (images are mostly holes)."""
    size = os.path.getsize(source)
    with open(source, "rb") as src, open(target, "wb") as dst:
        dst.truncate(size)
        at = 0
        while at < size:
            try:
                data = os.lseek(src.fileno(), at, os.SEEK_DATA)
            except OSError:
                break
            hole = os.lseek(src.fileno(), data, os.SEEK_HOLE)
            copied = data
            while copied < hole:
                n = os.copy_file_range(src.fileno(), dst.fileno(), hole - copied, copied, copied)
                if n == 0:
                    break
                copied += n
            at = hole


# --- recording ----------------------------------------------------------------

class Build:
    """The programs of one build: the library's driver and tool, and the
    recorder (always the main build's)."""

    def __init__(self, name, directory, recorder, driver=None, tool=None):
        self.name = name
        self.driver = driver or os.path.join(directory, "tests", "realdisk", "vexora_disk_driver")
        self.tool = tool or os.path.join(directory, "tools", "vexora-settings")
        self.recorder = recorder
        # Preloaded into the recorded save (commit_injector.cpp), beside the
        # recorder in the main build.
        self.injector = os.path.join(os.path.dirname(recorder), "vexora_commit_injector.so")
        for program in (self.driver, self.tool, self.recorder):
            if not os.access(program, os.X_OK):
                raise Failure("%s is missing: build it first" % program)
        if not os.path.exists(self.injector):
            raise Failure("%s is missing: build it first" % self.injector)


def make_base(work, config, build, old_doc, path, older_doc=None):
    """A fresh file system with the directory etc/ and, with `old_doc`, the
    settings file holding it, written by the library; with `older_doc`
    saved before it, settings.prev holds that one."""
    with open(path, "wb") as image:
        image.truncate(config.size)
    run(config.mkfs + [path])
    device = attach(path)
    mnt = tempfile.mkdtemp(dir=work.path, prefix="base-mnt-")
    try:
        run(["mount", "-t", config.fstype] + (["-o", config.options] if config.options else [])
            + [device, mnt])
        try:
            os.mkdir(os.path.join(mnt, "etc"))
            # The file whose fsync commits the journal where a recording
            # injects a commit (commit_injector.cpp).
            with open(os.path.join(mnt, "commit-probe"), "wb") as probe:
                probe.write(b"a")
            for doc in (older_doc, old_doc) if old_doc is not None else ():
                if doc is None:
                    continue
                doc_file = os.path.join(work.path, "base-doc.json")
                with open(doc_file, "w") as out:
                    json.dump(doc, out)
                run([build.driver, "save", os.path.join(mnt, SETTINGS), MEMINFO, doc_file])
        finally:
            run(["umount", mnt])
    finally:
        detach(device, config)
        os.rmdir(mnt)


class Recording:
    """One recorded run: the recorder's log and what the programs said."""

    def __init__(self, events, said):
        self.events = events
        self.said = said


def read_log(path):
    with open(path, "rb") as f:
        data = f.read()
    events = []
    at = 0
    while at < len(data):
        if at + RECORD.size > len(data):
            raise Failure("%s: cut in a record header at byte %d" % (path, at))
        kind, flags, offset, length = RECORD.unpack_from(data, at)
        at += RECORD.size
        payload = None
        if kind in (WRITE, MARK):
            if at + length > len(data):
                raise Failure("%s: cut in a record at byte %d" % (path, at))
            payload = data[at:at + length]
            at += length
        elif kind not in (FLUSH, FAILED_FLUSH, ZERO):
            raise Failure("%s: unknown record kind %d at byte %d" % (path, kind, at))
        events.append((kind, flags, offset, length, payload))
    return events


class Recorder:
    """vexora_block_recorder serving `image` at `fuse_dir`, with a loop
    device (direct I/O on) over its disk file."""

    def __init__(self, work, build, image, log_path, fuse_dir):
        os.makedirs(fuse_dir, exist_ok=True)
        self.fuse_dir = fuse_dir
        self.control = os.path.join(fuse_dir, "control")
        self.process = subprocess.Popen([build.recorder, image, log_path, fuse_dir],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        work.processes.append(self.process)
        disk = os.path.join(fuse_dir, "disk")
        for _ in range(200):
            if any(point == fuse_dir for point, _ in mounts_under(fuse_dir)):
                break
            if self.process.poll() is not None:
                raise Failure("the recorder ended at its start: %s"
                              % self.process.stderr.read().decode(errors="replace"))
            time.sleep(0.025)
        else:
            raise Failure("the recorder's FUSE mount did not appear at %s" % fuse_dir)
        self.device = attach(disk, direct_io=True)

    def command(self, text):
        with open(self.control, "w") as control:
            control.write(text)

    def still_attached(self):
        """Whether the loop device still serves this recorder's disk."""
        backing = "/sys/block/%s/loop/backing_file" % os.path.basename(self.device)
        try:
            with open(backing) as f:
                return f.read().strip().startswith(self.fuse_dir.rstrip("/") + "/")
        except OSError:
            return False

    def stop(self, config):
        detach(self.device, config)
        # The loop driver lets go of its backing file a moment after the
        # detach returns; until then the FUSE mount is busy.
        # On a loaded machine that moment may last many seconds.
        deadline = time.time() + 120
        attempt = 0
        while True:
            unmounted = run(["fusermount3", "-u", self.fuse_dir], check=False)
            if unmounted.returncode == 0:
                break
            attempt += 1
            # A detach refused while the device was still held (btrfs lets
            # go of a device it scanned a moment after the unmount) is
            # tried again.
            if self.still_attached():
                detach(self.device, config)
            if time.time() > deadline:
                raise Failure("fusermount3 -u %s: %s" % (self.fuse_dir,
                                                         unmounted.stderr.strip()))
            time.sleep(min(0.02 * attempt, 1.0))
        try:
            # Long enough for a machine under load.
            status = self.process.wait(timeout=120)
        except subprocess.TimeoutExpired:
            raise Failure("the recorder did not end after its unmount")
        if status != 0:
            raise Failure("the recorder ended with status %d: %s" % (
                status, self.process.stderr.read().decode(errors="replace")))


def traced(command, trace):
    """`command` under strace, its fsync and rename calls in `trace`."""
    return ["strace", "-f", "-qq", "-o", trace, "-e",
            "trace=fsync,fdatasync,rename,renameat,renameat2"] + command


def fsync_story(trace):
    """What a strace of a save says: the results of its fsyncs in order, and
    whether one was retried on the same descriptor after it failed."""
    calls = []
    with open(trace) as lines:
        for line in lines:
            fields = line.split(None, 1)
            if len(fields) < 2:
                continue
            call = fields[1]
            name = call.split("(", 1)[0]
            result = call.rsplit("=", 1)[-1].strip()
            if name in ("fsync", "fdatasync"):
                fd = call.split("(", 1)[1].split(")", 1)[0]
                calls.append(("fsync", fd, result))
            elif name.startswith("rename") and '.prev"' not in call:
                # The rename of the settings file; that of settings.prev
                # comes just before it, with no fsync between them.
                calls.append(("rename", "", result))
    failed_fds = set()
    retried = False
    failed_before_rename = failed_after_rename = False
    renamed = False
    for kind, fd, result in calls:
        if kind == "rename":
            renamed = renamed or result.startswith("0")
            continue
        if fd in failed_fds:
            retried = True
        if not result.startswith("0"):
            failed_fds.add(fd)
            if renamed:
                failed_after_rename = True
            else:
                failed_before_rename = True
    return {"calls": ["%s(%s) = %s" % call if call[0] == "fsync" else "rename = %s" % call[2]
                      for call in calls],
            "retried": retried, "failed_before_rename": failed_before_rename,
            "failed_after_rename": failed_after_rename}


class Scenario:
    """One save (or two) to record: its base, what runs, which documents
    may load before and after its return."""

    def __init__(self, name, label, old_doc, new_doc, killed_doc=None, tool=False,
                 older_doc=None, no_links=False):
        self.name = name
        self.no_links = no_links  # link() refused: settings.prev is a copy
        self.label = label
        self.old_doc = old_doc  # None: no file before the save
        self.new_doc = new_doc
        self.killed_doc = killed_doc
        self.tool = tool
        self.older_doc = older_doc  # settings.prev before the save, or None

    def documents(self):
        docs = {"old": self.old_doc, "new": self.new_doc, "after": AFTER_DOC}
        if self.killed_doc is not None:
            docs["killed"] = self.killed_doc
        return docs

    def allowed_before(self):
        # Only the old or the new document: a killed save died before its
        # rename, so its document never had the name.
        return {"old", "new"}

    def prev_allowed_before(self):
        """What settings.prev may hold in any state: what the base had there,
        or the old document the save replaces."""
        return {"older" if self.older_doc is not None else "missing",
                "old" if self.old_doc is not None else "missing"}

    def prev_required_after(self):
        return {"old"} if self.old_doc is not None else self.prev_allowed_before()

    def act(self, work, build, recorder, mnt, fail_flush, trace, inject=None):
        """Runs the save(s) on the mounted file system; returns what the
        programs said. `inject`: the commit to inject into the save (None,
        "every" or the number of the call it comes before), and the file
        its calls are listed in (see inject_env())."""
        path = os.path.join(mnt, SETTINGS)
        said = {}
        if self.killed_doc is not None:
            killed_file = os.path.join(work.path, "killed-doc.json")
            with open(killed_file, "w") as out:
                json.dump(self.killed_doc, out)
            recorder.command("mark start-killed")
            result = run([build.driver, "killed-save", path, MEMINFO, killed_file],
                         check=False)
            said["killed"] = result.stdout.strip()
            if result.returncode != 0:
                raise Failure("the killed save: %s %s" % (result.stdout, result.stderr))
        recorder.command("mark start")
        if fail_flush is not None:
            recorder.command("fail-flush %d" % fail_flush)
        if self.tool:
            command = [build.tool, "--file", path, "--meminfo", MEMINFO, "set", "generation",
                       str(self.new_doc["generation"])]
        else:
            doc_file = os.path.join(work.path, "new-doc.json")
            with open(doc_file, "w") as out:
                json.dump(self.new_doc, out)
            command = [build.driver, "save", path, MEMINFO, doc_file, recorder.control]
        if trace is not None:
            command = traced(command, trace)
        env = inject_env(build, mnt, inject, self.no_links)
        result = run(command, check=False, env=env)
        if inject is not None:
            said["calls"] = read_calls(inject["calls"])
        if self.tool and result.returncode == 0:
            recorder.command("mark returned")  # the tool returns after its save
        said["status"] = result.returncode
        said["output"] = (result.stdout.strip() + " " + result.stderr.strip()).strip()[-500:]
        if trace is not None:
            said["fsyncs"] = fsync_story(trace)
        # The next load on the running system, before the unmount.
        loaded = run([build.driver, "load", path, MEMINFO], check=False)
        said["next_load"] = classify(loaded.stdout, self)
        said["next_prev"] = classify_prev(loaded.stdout, self)
        return said


def inject_env(build, mnt, inject, no_links):
    """The environment of a recorded save: commit_injector.cpp preloaded,
    counting its calls on the file system into inject["calls"], committing
    the journal before call inject["at"] (or "every" call) where asked."""
    if inject is None and not no_links:
        return None
    env = dict(os.environ, LD_PRELOAD=build.injector, VEXORA_INJECT_DIR=mnt)
    if inject is not None:
        env["VEXORA_INJECT_CALLS"] = inject["calls"]
        if inject.get("at") is not None:
            env["VEXORA_INJECT_AT"] = str(inject["at"])
    if no_links:
        env["VEXORA_INJECT_NO_LINKS"] = "1"
    return env


def read_calls(path):
    """The calls a save made on the file system, in order, by name."""
    if not os.path.exists(path):
        return []
    with open(path) as calls:
        return [line.split()[1] for line in calls if line.strip()]


# What the save tried in every crash state writes (see replay_one()).
AFTER_DOC = document(4, 16000)


def scenarios():
    older = document(0, 16000)
    old = document(1, 16000)
    new = document(2, 16000)
    tool_new = dict(old, generation=2)
    return {
        "first": Scenario("first", "first save (no file)", None, new),
        "replace": Scenario("replace", "replace", old, new, older_doc=older),
        "noprev": Scenario("noprev", "replace, no settings.prev yet", old, new),
        # Hard links refused (EPERM, as on a file system without them):
        # settings.prev is made as a synced copy.
        "copy": Scenario("copy", "replace, links refused (settings.prev copied)", old, new,
                         older_doc=older, no_links=True),
        "tool": Scenario("tool", "`vexora-settings set`, replacing", old, tool_new, tool=True,
                         older_doc=older),
        # 2 MB: a temporary file of many blocks left beside the old one, and
        # the name of its settings.prev (killed at its first rename, that one).
        "killed": Scenario("killed", "save after a killed save", old, new,
                           killed_doc=document(3, 2000000), older_doc=older),
    }


def record(work, config, scenario, build, base, fail_flush=None, tag="", at=None):
    directory = tempfile.mkdtemp(dir=work.path, prefix="rec-%s-%s%s-" % (config.name, scenario.name,
                                                                         tag))
    image = os.path.join(directory, "disk.img")
    log_path = os.path.join(directory, "log")
    copy_sparse(base, image)
    mnt = os.path.join(directory, "mnt")
    os.mkdir(mnt)
    recorder = Recorder(work, build, image, log_path, os.path.join(directory, "fuse"))
    try:
        run(["mount", "-t", config.fstype] + (["-o", config.options] if config.options else [])
            + [recorder.device, mnt])
        try:
            recorder.command("mark mounted")
            trace = os.path.join(directory, "strace") if fail_flush is not None else None
            inject = {"calls": os.path.join(directory, "calls"), "at": at}
            said = scenario.act(work, build, recorder, mnt, fail_flush, trace, inject)
        finally:
            run(["umount", mnt])
        recorder.command("mark unmounted")
    finally:
        recorder.stop(config)
    events = read_log(log_path)
    shutil.rmtree(directory)
    return Recording(events, said)


# --- crash states ---------------------------------------------------------------

def epochs_of(events):
    """The writes between flushes (epochs), the marks as (text, epoch, writes
    of that epoch before it), and the epochs in which a flush failed. A
    failed flush is no barrier: the device did not say it flushed."""
    epochs = [[]]
    marks = []
    failed = []
    for kind, _, offset, length, payload in events:
        if kind == WRITE:
            epochs[-1].append((offset, length, payload))
        elif kind == ZERO:
            epochs[-1].append((offset, length, None))
        elif kind == FLUSH:
            epochs.append([])
        elif kind == FAILED_FLUSH:
            failed.append(len(epochs) - 1)
        elif kind == MARK:
            marks.append((payload.decode(errors="replace"), len(epochs) - 1, len(epochs[-1])))
    return epochs, marks, failed


def subsets(n, exhaustive, random_count, rng):
    """The sets of in-flight writes (indices among `n`) a crash may have let
    reach the disk: every subset when n <= exhaustive (2^n); beyond that,
    CrashMonkey-style bounded: none, all, every prefix in the order received
    (a device that completes in order), every set with one write dropped (a
    single lost write), and `random_count` random subsets (each write kept
    with probability 1/2)."""
    if n <= exhaustive:
        for mask in range(1 << n):
            yield tuple(i for i in range(n) if mask >> i & 1)
        return
    seen = set()
    candidates = [tuple(range(k)) for k in range(n + 1)]
    candidates += [tuple(i for i in range(n) if i != drop) for drop in range(n)]
    candidates += [tuple(i for i in range(n) if rng.random() < 0.5) for _ in range(random_count)]
    for chosen in candidates:
        if chosen not in seen:
            seen.add(chosen)
            yield chosen


def expectations(marks):
    """From the marks: the first epoch from which every state must hold the
    new document, or None. A save that returned has had its last flush, so
    every state of the epoch its mark lies in, and of all later ones, is one
    a crash after the return can leave (the writes received after the mark
    may all be lost)."""
    returned = [epoch for text, epoch, _ in marks if text == "returned"]
    return returned[-1] if returned else None


class Overlay:
    """The bytes of an image that any write of a recording touches, as one
    buffer: a state differs from the base only there, so the buffer is its
    identity (its hash dedupes states) and, written into a copy of the base,
    the state itself."""

    def __init__(self, base, epochs):
        ranges = sorted((offset, offset + length) for epoch in epochs
                        for offset, length, _ in epoch)
        self.intervals = []  # (start, end, position in the buffer)
        size = 0
        for start, end in ranges:
            if self.intervals and start <= self.intervals[-1][1]:
                last = self.intervals[-1]
                if end > last[1]:
                    size += end - last[1]
                    self.intervals[-1] = (last[0], end, last[2])
            else:
                self.intervals.append((start, end, size))
                size += end - start
        self.starts = [start for start, _, _ in self.intervals]
        buffer = bytearray(size)
        with open(base, "rb") as image:
            for start, end, at in self.intervals:
                image.seek(start)
                chunk = image.read(end - start)
                buffer[at:at + len(chunk)] = chunk
        self.base = bytes(buffer)

    def apply(self, buffer, write):
        offset, length, payload = write
        index = bisect.bisect_right(self.starts, offset) - 1
        start, _, at = self.intervals[index]
        at += offset - start
        buffer[at:at + length] = payload if payload is not None else bytes(length)

    def write_into(self, buffer, path):
        with open(path, "r+b") as image:
            for start, end, at in self.intervals:
                image.seek(start)
                image.write(buffer[at:at + end - start])


def crash_states(recording, base, exhaustive, random_count, seed):
    """The distinct states of a recording: {hash: state}, each state with
    its recipe (epoch, subset) and whether a crash after the return can
    leave it; and the number of states generated before deduplication."""
    epochs, marks, _ = epochs_of(recording.events)
    overlay = Overlay(base, epochs)
    after_from = expectations(marks)
    rng = random.Random(seed)
    states = {}
    generated = 0
    prefix = bytearray(overlay.base)
    prefixes = []
    for index, epoch in enumerate(epochs):
        prefixes.append(bytes(prefix))
        for chosen in subsets(len(epoch), exhaustive, random_count, rng):
            buffer = bytearray(prefix)
            for i in chosen:
                overlay.apply(buffer, epoch[i])
            key = hashlib.sha1(buffer).hexdigest()
            generated += 1
            after = after_from is not None and index >= after_from
            state = states.get(key)
            if state is None:
                states[key] = {"epoch": index, "subset": chosen, "after_return": after,
                               "of": len(epoch)}
            elif after:
                state["after_return"] = True
        for write in epoch:
            overlay.apply(prefix, write)
    final = hashlib.sha1(prefix).hexdigest()
    return overlay, prefixes, epochs, states, generated, final


def classify(load_output, scenario):
    """The name of what a load printed: a document's name, "missing",
    "unreadable" (Error 1200), "EIO" (Error 1200 because the file system
    refused the read), or "other" (a document that is neither)."""
    first = load_output.splitlines()[0] if load_output.strip() else ""
    if first == "missing":
        return "old" if scenario.old_doc is None else "missing"
    if first.startswith("unreadable"):
        # A file system that shut itself down answers every read with EIO.
        return "EIO" if "[err: Input/output error]" in first else "unreadable"
    try:
        loaded = json.loads(first)
    except ValueError:
        return "other"
    for name, doc in scenario.documents().items():
        if doc is not None and loaded == doc:
            return name
    return "other"


def classify_prev(load_output, scenario):
    """The name of what the load's "previous" line says settings.prev holds:
    "older", "old", "missing", "unreadable" or "other"."""
    line = next((text for text in load_output.splitlines() if text.startswith("previous ")), "")
    line = line[len("previous "):]
    if line in ("missing", ""):
        return "missing" if line else "other"
    if line.startswith("unreadable"):
        return "unreadable"
    try:
        loaded = json.loads(line)
    except ValueError:
        return "other"
    for name, doc in (("older", scenario.older_doc), ("old", scenario.old_doc),
                      ("new", scenario.new_doc), ("killed", scenario.killed_doc),
                      ("after", AFTER_DOC)):
        if doc is not None and loaded == doc:
            return name
    return "other"


class Slots:
    """One mount point per worker."""

    def __init__(self, work, count):
        self.free = []
        for i in range(count):
            directory = os.path.join(work.path, "slot-%d" % i)
            os.makedirs(os.path.join(directory, "mnt"))
            self.free.append(directory)
        self.lock = threading.Lock()

    def take(self):
        with self.lock:
            return self.free.pop()

    def give(self, slot):
        with self.lock:
            self.free.append(slot)


def temporaries(load_output):
    """The number of temporary files (of a save, or of settings.prev in the
    making) beside the file, from the driver's load."""
    for line in load_output.splitlines():
        if line.startswith("temporaries "):
            return int(line.split()[1])
    return -1


def next_save(build, scenario, mnt, outcome, after_file):
    """A save into the crash state, as the service's next one after the
    boot: it must succeed, leave AFTER_DOC at the path and what the state
    held there as settings.prev, remove every temporary file the crash
    left, and find the lock file (if the crash left one) a regular file.
    Returns what went wrong, or ""."""
    path = os.path.join(mnt, SETTINGS)
    lock = path + ".lock"
    if os.path.islink(lock) or (os.path.lexists(lock) and not os.path.isfile(lock)):
        return "the lock file is no regular file"
    saved = run([build.driver, "save", path, MEMINFO, after_file], check=False)
    if saved.returncode != 0:
        said = (saved.stdout.strip() or saved.stderr.strip()).splitlines()
        return "the next save failed: " + (said[0][:80] if said else "exit %d" % saved.returncode)
    loaded = run([build.driver, "load", path, MEMINFO], check=False)
    problems = []
    if classify(loaded.stdout, scenario) != "after":
        problems.append("loaded %s" % classify(loaded.stdout, scenario))
    existed = not (outcome == "old" and scenario.old_doc is None)
    want_prev = outcome if existed else "missing"
    if classify_prev(loaded.stdout, scenario) != want_prev:
        problems.append("settings.prev %s, not %s" % (classify_prev(loaded.stdout, scenario),
                                                       want_prev))
    if temporaries(loaded.stdout) != 0:
        problems.append("%d temporary file(s) left" % temporaries(loaded.stdout))
    return ("the next save: " + ", ".join(problems)) if problems else ""


def replay_one(config, build, scenario, base, overlay, prefixes, epochs, state, slots,
               after_file):
    """Builds one state, repairs and mounts it as a boot would, loads the
    settings, then saves into it (next_save()). Returns (outcome,
    settings.prev's outcome, repair note, temporary files left by the
    crash, what went wrong with the next save or "")."""
    slot = slots.take()
    image = os.path.join(slot, "state.img")
    mnt = os.path.join(slot, "mnt")
    note = ""
    try:
        buffer = bytearray(prefixes[state["epoch"]])
        epoch = epochs[state["epoch"]]
        for i in state["subset"]:
            overlay.apply(buffer, epoch[i])
        copy_sparse(base, image)
        overlay.write_into(buffer, image)
        if config.fstype == "ext4":
            checked = run(["e2fsck", "-f", "-p", image], check=False)
            if checked.returncode & ~3:
                note = "e2fsck -p could not repair: %s" % checked.stdout.strip()[-200:]
                checked = run(["e2fsck", "-f", "-y", image], check=False)
                if checked.returncode & ~3:
                    return ("unmountable", "unmountable", note + "; e2fsck -y failed too", 0,
                            "")
            elif checked.returncode & 1:
                # Exit 1 also after a journal replay alone, which is no repair.
                said = [line.split(":", 1)[-1].strip() for line in checked.stdout.splitlines()]
                said = [line for line in said if line and line != "recovering journal"
                        and "files (" not in line]
                if said:
                    note = "e2fsck -p repaired: " + "; ".join(said)[-200:]
        device = attach(image)
        try:
            # Read-write: the next save writes into the state.
            mounted = run(["mount", "-t", config.fstype, "-o", config.replay_options(), device,
                           mnt], check=False)
            if mounted.returncode != 0 and config.fstype != "ext4":
                note = "mount failed (%s); repaired" % mounted.stderr.strip()[-200:]
                if config.fstype == "xfs":
                    if run(["xfs_repair", device], check=False).returncode != 0:
                        run(["xfs_repair", "-L", device], check=False)
                else:
                    run(["btrfs", "rescue", "zero-log", device], check=False)
                mounted = run(["mount", "-t", config.fstype, "-o", config.replay_options(),
                               device, mnt], check=False)
            if mounted.returncode != 0:
                return ("unmountable", "unmountable",
                        note + " mount: " + mounted.stderr.strip()[-200:], 0, "")
            try:
                loaded = run([build.driver, "load", os.path.join(mnt, SETTINGS), MEMINFO],
                             check=False)
                outcome = classify(loaded.stdout, scenario)
                after = next_save(build, scenario, mnt, outcome, after_file)
                return (outcome, classify_prev(loaded.stdout, scenario), note,
                        temporaries(loaded.stdout), after)
            finally:
                run(["umount", mnt])
        finally:
            detach(device, config)
    finally:
        if os.path.exists(image):
            os.unlink(image)
        slots.give(slot)


def judge(recording, config, build, scenario, base, args, work, seed):
    """Every crash state of a recording, replayed and judged."""
    overlay, prefixes, epochs, states, generated, final = crash_states(
        recording, base, args.exhaustive, args.random, seed)
    allowed = scenario.allowed_before()
    # btrfs: every state image carries one file system UUID, and btrfs
    # tracks devices by it, so its states are mounted one at a time.
    jobs = 1 if config.fstype == "btrfs" else args.jobs
    slots = Slots(work, jobs)
    after_file = os.path.join(work.path, "after-doc.json")
    with work.lock:
        if not os.path.exists(after_file):
            with open(after_file + ".new", "w") as out:
                json.dump(AFTER_DOC, out)
            os.rename(after_file + ".new", after_file)
    leftovers = 0
    outcomes = {}
    prev_outcomes = {}
    bad = []
    repaired = 0
    final_outcome = None
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {pool.submit(replay_one, config, build, scenario, base, overlay, prefixes,
                               epochs, state, slots, after_file): key
                   for key, state in states.items()}
        for future in concurrent.futures.as_completed(futures):
            key = futures[future]
            state = states[key]
            outcome, prev, note, left, after = future.result()
            if left > 0:
                leftovers += 1
            if key == final:
                final_outcome = outcome
            outcomes[outcome] = outcomes.get(outcome, 0) + 1
            prev_outcomes[prev] = prev_outcomes.get(prev, 0) + 1
            if note:
                repaired += 1
            required = {"new"} if state["after_return"] else allowed
            prev_required = (scenario.prev_required_after() if state["after_return"]
                             else scenario.prev_allowed_before())
            if outcome not in required or prev not in prev_required or after:
                bad.append({"epoch": state["epoch"], "kept": list(state["subset"]),
                            "of": state["of"], "after_return": state["after_return"],
                            "outcome": (outcome if prev in prev_required
                                        else "%s with settings.prev %s" % (outcome, prev))
                            + ("; " + after if after else ""), "note": note})
    for slot in slots.free:
        shutil.rmtree(slot, ignore_errors=True)
    writes = sum(len(epoch) for epoch in epochs)
    largest = max(len(epoch) for epoch in epochs)
    flushes = sum(1 for event in recording.events if event[0] == FLUSH)
    return {"writes": writes, "flushes": flushes, "generated": generated,
            "distinct": len(states), "outcomes": outcomes, "prev_outcomes": prev_outcomes,
            "leftovers": leftovers,
            "bad": sorted(
                bad, key=lambda b: (b["epoch"], b["kept"])), "repaired": repaired,
            "after_remount": final_outcome, "largest_epoch": largest,
            "sampled_epochs": sum(1 for epoch in epochs if len(epoch) > args.exhaustive)}


# --- the run ---------------------------------------------------------------------

PLANTED = ["no-directory-sync", "no-file-sync", "rename-before-write", "write-in-place",
           "stale-temporaries-kept"]

# The commit timings of a recording: "none", the save's own flushes only;
# "every", a journal commit injected before every call the save makes on
# the file system; "each", one recording per call, with one commit injected
# just before that call (see commit_injector.cpp).
TIMINGS = ["none", "every", "each"]


def planted_build(work, name, build_root, recorder, jobs):
    """The library, driver and tool of HEAD with the planted fault's patch
    applied, built apart in `build_root`. The faults share one copy of the
    sources and one build folder, so that each after the first rebuilds
    only what its patch touches: the Build returned is good until the next
    call. The sources are HEAD's files (git archive), kept for the next
    run of the same commit."""
    patch = os.path.join(HERE, "planted", name + ".patch")
    head = run(["git", "-C", ROOT, "rev-parse", "HEAD"]).stdout.strip()
    source = os.path.join(build_root, "source")
    binary = os.path.join(build_root, "build")
    pristine = os.path.join(build_root, "pristine")  # the commit the sources are
    applied_file = os.path.join(build_root, "applied")  # the patch applied to them now
    if not os.path.exists(pristine) or open(pristine).read() != head:
        shutil.rmtree(build_root, ignore_errors=True)
        os.makedirs(source)
        archive = subprocess.Popen(["git", "-C", ROOT, "archive", head], stdout=subprocess.PIPE)
        run(["tar", "-x", "-C", source], stdin=archive.stdout)
        archive.stdout.close()
        if archive.wait() != 0:
            raise Failure("git archive %s failed" % head)
        with open(pristine, "w") as f:
            f.write(head)
    if os.path.exists(applied_file):
        previous = open(applied_file).read()
        if previous == name:
            return Build("planted:" + name, binary, recorder)
        run(["patch", "-R", "-p1", "-s", "-d", source, "-i",
             os.path.join(HERE, "planted", previous + ".patch")])
        os.unlink(applied_file)
    log("building the planted fault %s (%s)" % (name, head[:12]))
    applied = run(["patch", "-p1", "-d", source, "-i", patch], check=False)
    if applied.returncode != 0:
        raise Failure("the planted fault %s no longer applies to src/: %s"
                      % (name, applied.stdout.strip()))
    with open(applied_file, "w") as f:
        f.write(name)
    if not os.path.exists(os.path.join(binary, "build.ninja")):
        run(["cmake", "-S", source, "-B", binary, "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2",
             "-DVEXORA_BUILD_BENCHMARKS=OFF", "-DVEXORA_SELF_CONTAINED_TOOL=OFF"], timeout=600)
    run(["cmake", "--build", binary, "-j", str(jobs), "--target", "vexora_disk_driver",
         "vexora-settings"], timeout=1800)
    return Build("planted:" + name, binary, recorder)


def base_key(scenario):
    if scenario.old_doc is None:
        return "empty"
    return "old" if scenario.older_doc is not None else "old-noprev"


def bases_for(work, config, build, names):
    """The base images a config's scenarios need, made once."""
    bases = {}
    for name in names:
        scenario = scenarios()[name]
        key = base_key(scenario)
        if key not in bases:
            path = os.path.join(work.path, "base-%s-%s.img" % (config.name, key))
            make_base(work, config, build, scenario.old_doc, path, scenario.older_doc)
            bases[key] = path
    return {name: bases[base_key(scenarios()[name])] for name in names}


def stable_seed(*parts):
    """A seed from `parts` that is the same in every run (Python's own
    hash() of a string changes from process to process)."""
    return int(hashlib.sha1(repr(parts).encode()).hexdigest()[:8], 16)


def describe_bad(result):
    kinds = {}
    for bad in result["bad"]:
        key = bad["outcome"]
        if key.startswith("unreadable;"):
            key = "unreadable"  # which the next save refuses to replace, as it must
        key = re.sub(r"\d+ temporary file\(s\) left", "temporary files left", key)
        key += " after the return" if bad["after_return"] else ""
        kinds[key] = kinds.get(key, 0) + 1
    return ", ".join("%d %s" % (count, kind) for kind, count in sorted(kinds.items()))


def remove_bases(bases):
    for path in set(bases.values()):
        os.unlink(path)


def save_partial(args, results):
    """The results so far, where --results asks for them: a long run that
    fails late keeps what it recorded."""
    if args.results:
        with open(args.results + ".partial", "w") as out:
            json.dump(results, out, default=str)


def timing_label(at, calls):
    if at is None:
        return "none"
    if at == "every":
        return "before every call"
    return "before call %d (%s)" % (at, calls[at - 1] if at <= len(calls) else "?")


def run_matrix(args, work, build, configs, names, tag, results, timings):
    for config in configs:
        bases = bases_for(work, config, build, names)
        for name in names:
            scenario = scenarios()[name]
            ats = [None]
            calls = []
            while ats:
                at = ats.pop(0)
                started = time.time()
                recording = record(work, config, scenario, build, bases[name], at=at,
                                   tag="" if at is None else "-at%s" % at)
                if at is None:
                    # The save's calls, as this recording counted them, give
                    # the boundaries of the other timings.
                    calls = recording.said.get("calls", [])
                    if "every" in timings:
                        ats.append("every")
                    if "each" in timings:
                        ats.extend(range(1, len(calls) + 1))
                    if "none" not in timings:
                        continue
                seed = stable_seed(args.seed, config.name, name, at)
                result = judge(recording, config, build, scenario, bases[name], args, work, seed)
                result.update(config=config.name, scenario=name, build=build.name,
                              said=recording.said, timing=timing_label(at, calls),
                              seconds=round(time.time() - started, 1))
                results.append(result)
                save_partial(args, results)
                log("%-22s %-8s %-24s %-28s writes %4d flushes %3d (most in flight %d, sampled "
                    "epochs %d) states %5d (%4d distinct, %d repaired, %d with temporaries) %s "
                    "bad %d%s"
                    % (config.name, name, result["timing"], tag, result["writes"],
                       result["flushes"], result["largest_epoch"], result["sampled_epochs"],
                       result["generated"], result["distinct"], result["repaired"],
                       result["leftovers"],
                       " ".join("%s %d" % item for item in sorted(result["outcomes"].items())),
                       len(result["bad"]), (": " + describe_bad(result)) if result["bad"] else ""))
        remove_bases(bases)


def run_flush_failures(args, work, build, configs, names, results):
    """Each flush of a save made to fail with EIO in turn."""
    for config in configs:
        bases = bases_for(work, config, build, names)
        for name in names:
            scenario = scenarios()[name]
            clean = record(work, config, scenario, build, bases[name])
            _, marks, _ = epochs_of(clean.events)
            flushes = 0
            counting = False
            for kind, _, _, _, payload in clean.events:
                if kind == MARK:
                    text = payload.decode()
                    if text == "start":
                        counting = True
                    elif text.startswith("returned"):
                        counting = False
                elif kind == FLUSH and counting:
                    flushes += 1
            for k in range(1, flushes + 1):
                recording = record(work, config, scenario, build, bases[name], fail_flush=k,
                                   tag="-eio%d" % k)
                seed = stable_seed(args.seed, config.name, name, k)
                result = judge(recording, config, build, scenario, bases[name], args, work, seed)
                said = recording.said
                story = said["fsyncs"]
                failed_seen = story["failed_before_rename"] or story["failed_after_rename"]
                if scenario.tool:
                    reported = said["status"] in (4, 5)
                    right = (said["status"] == 4 if story["failed_before_rename"]
                             else said["status"] == 5 if story["failed_after_rename"] else True)
                else:
                    reported = said["status"] == 1 or "directory sync failed" in said["output"]
                    right = ("error 1201" in said["output"] if story["failed_before_rename"]
                             else "directory sync failed" in said["output"]
                             if story["failed_after_rename"] else True)
                verdict = []
                if story["retried"]:
                    verdict.append("an fsync retried after it failed")
                if failed_seen and not right:
                    verdict.append("the failure was not reported as documented")
                # A file system that shut itself down after the failed flush
                # (xfs) refuses the next read with EIO, which the load
                # reports (Error 1200); it never gives a wrong document.
                if said["next_load"] not in scenario.allowed_before() | {"EIO"}:
                    verdict.append("the next load gave %s" % said["next_load"])
                if (said["next_load"] != "EIO"
                        and said["next_prev"] not in scenario.prev_allowed_before()):
                    verdict.append("settings.prev held %s" % said["next_prev"])
                if not failed_seen and said["status"] == 0:
                    verdict.append("no fsync of the save failed, yet a flush did")
                result.update(config=config.name, scenario=name, build=build.name,
                              failed_flush=k, of_flushes=flushes, said=said,
                              reported=reported, fsync_failed=failed_seen, verdict=verdict)
                results.append(result)
                log("%-22s %-8s EIO at flush %d of %d: %s; fsyncs %s; next load %s; "
                    "states %d (%d distinct) bad %d%s%s"
                    % (config.name, name, k, flushes, said_briefly(result),
                       " ".join(story["calls"]), said["next_load"], result["generated"],
                       result["distinct"], len(result["bad"]),
                       (": " + describe_bad(result)) if result["bad"] else "",
                       ("; FAULT: " + "; ".join(verdict)) if verdict else ""))
        remove_bases(bases)


def said_briefly(result):
    """What the save told its caller, in a few words."""
    said = result["said"]
    if scenarios()[result["scenario"]].tool:
        return "exit %d" % said["status"]
    if said["output"].startswith("error "):
        return "Error " + said["output"][6:].split(":", 1)[0]
    if said["output"].startswith("saved, directory sync failed"):
        return "returned, sync line"
    return said["output"].split(" ", 1)[0]


def model_figures(build_dir):
    """The model's figures (tests/faults/crash_state_test, from the same
    build), per model: [states, distinct, wrong], or None without it."""
    program = os.path.join(build_dir, "tests", "faults", "crash_state_test")
    if not os.access(program, os.X_OK):
        return None
    output = run([program], check=False).stdout
    figures = {}
    for line in output.splitlines():
        # "Replacing save, weak model: 6 disk operations, 36 crash states
        # (12 distinct), 0 wrong"
        if " model: " not in line or "crash states" not in line:
            continue
        model = line.split(" model: ")[0].rsplit(" ", 1)[-1]
        numbers = line.split("disk operations, ")[1].replace("(", "").split()
        counts = figures.setdefault(model, [0, 0, 0])
        counts[0] += int(numbers[0])
        counts[1] += int(numbers[3])
        counts[2] += int(numbers[5])
    return figures


def cell(result):
    if result is None:
        return "-"
    if not result["bad"]:
        return "0 of %d" % result["distinct"]
    return "**%d** of %d: %s" % (len(result["bad"]), result["distinct"], describe_bad(result))


def merge_each(results):
    """The recordings with one commit before call k, for every k, as one
    result per file system, save and build: their figures added up, the
    timing "before each call (N recordings)"."""
    merged = []
    groups = {}
    for r in results:
        if not r.get("timing", "").startswith("before call "):
            merged.append(r)
            continue
        key = (r["build"], r["config"], r["scenario"])
        if key not in groups:
            groups[key] = dict(r, outcomes={}, prev_outcomes={}, bad=[], recordings=0,
                               writes=0, flushes=0, generated=0, distinct=0, leftovers=0,
                               repaired=0, largest_epoch=0)
            merged.append(groups[key])
        g = groups[key]
        g["recordings"] += 1
        g["timing"] = "before each call (%d recordings)" % g["recordings"]
        for field in ("writes", "flushes", "generated", "distinct", "leftovers", "repaired"):
            g[field] += r[field]
        g["largest_epoch"] = max(g["largest_epoch"], r["largest_epoch"])
        g["bad"] = g["bad"] + r["bad"]
        for field in ("outcomes", "prev_outcomes"):
            for name, count in r[field].items():
                g[field][name] = g[field].get(name, 0) + count
    return merged


def table(results, build_dir):
    """The tables of docs/test-results.md, from one run's results."""
    lines = []
    results = merge_each(results)
    library = [r for r in results if r["build"] == "library" and "failed_flush" not in r]
    if library:
        lines.append("| file system, options | save | commit injected | writes / flushes "
                     "recorded (most in flight) | states (distinct) | outcomes of the distinct "
                     "states | with temporary files | repaired beyond a log replay | wrong (the "
                     "file, settings.prev, or the next save) |")
        lines.append("|---|---|---|---|---|---|---|---|---|")
        for r in library:
            lines.append("| %s | %s | %s | %d / %d (%d) | %d (%d) | %s; settings.prev: %s | %d "
                         "| %d | %d |" % (
                             CONFIG_BY_NAME[r["config"]].label, scenarios()[r["scenario"]].label,
                             r["timing"], r["writes"], r["flushes"], r["largest_epoch"],
                             r["generated"], r["distinct"],
                             ", ".join("%s %d" % item for item in sorted(r["outcomes"].items())),
                             ", ".join("%s %d" % item
                                       for item in sorted(r["prev_outcomes"].items())),
                             r["leftovers"], r["repaired"], len(r["bad"])))
        lines.append("| **real file systems, all of the above** | | | | %d (%d) | | %d | %d | %d |"
                     % (sum(r["generated"] for r in library), sum(r["distinct"] for r in library),
                        sum(r["leftovers"] for r in library), sum(r["repaired"] for r in library),
                        sum(len(r["bad"]) for r in library)))
        for model, (states, distinct, wrong) in sorted((model_figures(build_dir) or {}).items()):
            lines.append("| model: %s (`tests/faults/crash_state_test`) | the six saves | | | "
                         "%d (%d) | | | | %d |" % (model, states, distinct, wrong))
        lines.append("")
    planted = [r for r in results if r["build"].startswith("planted:")]
    if planted:
        faults = []
        rows = []
        for r in planted:
            fault = r["build"][len("planted:"):]
            if fault not in faults:
                faults.append(fault)
            if (r["config"], r["scenario"], r["timing"]) not in rows:
                rows.append((r["config"], r["scenario"], r["timing"]))
        lines.append("| file system, options | save | commit injected | %s |" % " | ".join(faults))
        lines.append("|---|---|---|%s" % ("---|" * len(faults)))
        for config, scenario, timing in rows:
            found = {r["build"][len("planted:"):]: r for r in planted
                     if (r["config"], r["scenario"], r["timing"]) == (config, scenario, timing)}
            lines.append("| %s | %s | %s | %s |" % (
                CONFIG_BY_NAME[config].label, scenarios()[scenario].label, timing,
                " | ".join(cell(found.get(fault)) for fault in faults)))
        lines.append("")
    failing = [r for r in results if "failed_flush" in r]
    if failing:
        lines.append("| file system, options | save | flushes of the save | EIO at flush k: "
                     "what the save said, the next load running / after a remount | states "
                     "(distinct) | faults |")
        lines.append("|---|---|---|---|---|---|")
        rows = []
        for r in failing:
            if (r["config"], r["scenario"]) not in rows:
                rows.append((r["config"], r["scenario"]))
        for config, scenario in rows:
            runs = [r for r in failing if (r["config"], r["scenario"]) == (config, scenario)]
            lines.append("| %s | %s | %d | %s | %d (%d) | %s |" % (
                CONFIG_BY_NAME[config].label, scenarios()[scenario].label, runs[0]["of_flushes"],
                "; ".join("%d: %s, %s / %s" % (
                    r["failed_flush"], said_briefly(r),
                    "Error 1200 (EIO)" if r["said"]["next_load"] == "EIO"
                    else r["said"]["next_load"], r["after_remount"]) for r in runs),
                sum(r["generated"] for r in runs), sum(r["distinct"] for r in runs),
                "; ".join(v for r in runs for v in r["verdict"] + (
                    [describe_bad(r)] if r["bad"] else [])) or "none"))
        lines.append("")
    return "\n".join(lines)


def check_machine(programs=("strace", "patch")):
    """Why the run cannot be made here, or None."""
    if os.geteuid() != 0:
        return "not root"
    for device in ("/dev/loop-control", "/dev/fuse"):
        if not os.path.exists(device):
            return "no %s" % device
    needed = {"losetup", "mount", "umount", "fusermount3"} | set(programs)
    for program in sorted(needed):
        if shutil.which(program) is None:
            return "no %s" % program
    return None


def missing_file_system(config):
    """Why `config` cannot be run here (its kernel module or its tools are
    missing), or None."""
    with open("/proc/filesystems") as filesystems:
        known = {line.split()[-1] for line in filesystems if line.strip()}
    if config.fstype not in known and (
            shutil.which("modprobe") is None
            or run(["modprobe", config.fstype], check=False).returncode != 0):
        return "the kernel has no %s" % config.fstype
    for program in [config.mkfs[0]] + {"ext4": ["e2fsck"], "xfs": ["xfs_repair"],
                                       "btrfs": ["btrfs"]}[config.fstype]:
        if shutil.which(program) is None:
            return "%s is missing" % program
    return None


def default_work_parent():
    """/dev/shm when it has room for the images (the largest, xfs, holds
    some 70 MB of data; a few are alive at once), else the temporary
    directory."""
    try:
        room = os.statvfs("/dev/shm")
        if room.f_bavail * room.f_frsize >= 2 << 30 and os.access("/dev/shm", os.W_OK):
            return "/dev/shm"
    except OSError:
        pass
    return tempfile.gettempdir()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    go = commands.add_parser("run", help="record, replay and report")
    go.add_argument("--build", default=os.path.join(ROOT, "build", "default"),
                    help="the build folder of the library, the tool and the recorder")
    go.add_argument("--fs", default=",".join(config.name for config in CONFIGS),
                    help="file systems and options (comma-separated): %s"
                    % ", ".join(config.name for config in CONFIGS))
    go.add_argument("--saves", default="first,replace,noprev,copy,tool,killed",
                    help="the saves to record: first, replace, noprev, copy, tool, killed")
    go.add_argument("--planted", default=",".join(PLANTED),
                    help="planted faults to build and run (or 'none'): " + ", ".join(PLANTED))
    go.add_argument("--planted-fs", default=None, help="file systems for the planted faults "
                    "(default: those of --fs)")
    go.add_argument("--planted-saves", default="first,replace",
                    help="the saves recorded with the planted faults")
    go.add_argument("--must-catch", default="",
                    help="planted faults that must show a bad state (or the run fails)")
    go.add_argument("--timings", default=",".join(TIMINGS),
                    help="commit timings recorded (comma-separated): none (the save's own "
                    "flushes), every (a commit before every call), each (one recording per "
                    "call, a commit before it)")
    go.add_argument("--planted-timings", default=None,
                    help="the commit timings of the planted faults' recordings (default: "
                    "those of --timings)")
    go.add_argument("--plant", action="append", default=[],
                    help="FAULT=FS[+FS...]/TIMING[+TIMING...][/SAVE[+SAVE...]]: the planted fault "
                    "recorded on those file systems with those timings and saves (default: "
                    "the --planted-saves), and it must show a bad state on each file system; "
                    "repeatable, in place of --planted")
    go.add_argument("--flush-failures", default=None,
                    help="file systems on which every flush of a save is failed in turn "
                    "(default: those of --fs; 'none' for no such runs)")
    go.add_argument("--flush-saves", default="replace,tool",
                    help="the saves whose flushes are failed")
    go.add_argument("--exhaustive", type=int, default=10,
                    help="epochs of at most this many writes get every subset (default 10)")
    go.add_argument("--random", type=int, default=256,
                    help="random subsets of a larger epoch (default 256)")
    go.add_argument("--seed", type=int, default=1)
    go.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    go.add_argument("--work", default=None, help="the work directory's parent "
                    "(default /dev/shm with 2 GiB free, else the system's temporary "
                    "directory)")
    go.add_argument("--results", default=None, help="write every result as JSON here")
    go.add_argument("--table", default=None, help="write the markdown tables here")
    clean = commands.add_parser("cleanup", help="undo what a killed run left in WORK")
    clean.add_argument("work")
    args = parser.parse_args()

    if args.command == "cleanup":
        cleanup(args.work)
        return 0

    def names(text):
        return [] if text in ("", "none") else text.split(",")

    configs = []
    for name in names(args.fs):
        if name not in CONFIG_BY_NAME:
            parser.error("unknown file system %r" % name)
        configs.append(CONFIG_BY_NAME[name])
    planted_configs = ([CONFIG_BY_NAME[n] for n in names(args.planted_fs)]
                       if args.planted_fs is not None else configs)
    flush_configs = ([CONFIG_BY_NAME[n] for n in names(args.flush_failures)]
                     if args.flush_failures is not None else configs)
    for name in names(args.saves) + names(args.planted_saves) + names(args.flush_saves):
        if name not in scenarios():
            parser.error("unknown save %r" % name)
    for name in names(args.planted) + names(args.must_catch):
        if name not in PLANTED:
            parser.error("unknown planted fault %r" % name)
    timings = names(args.timings)
    for name in timings:
        if name not in TIMINGS:
            parser.error("unknown timing %r" % name)
    plants = []  # (fault, configs, timings, saves)
    for wanted in args.plant:
        fault, _, rest = wanted.partition("=")
        fs, _, plant_timings = rest.partition("/")
        plant_timings, _, plant_saves = plant_timings.partition("/")
        plant_saves = plant_saves.split("+") if plant_saves else names(args.planted_saves)
        for name in plant_saves:
            if name not in scenarios():
                parser.error("--plant %r: unknown save %r" % (wanted, name))
        if fault not in PLANTED or not fs:
            parser.error("--plant %r: FAULT=FS[+FS...]/TIMING[+TIMING...]" % wanted)
        for name in fs.split("+"):
            if name not in CONFIG_BY_NAME:
                parser.error("--plant %r: unknown file system %r" % (wanted, name))
        for name in (plant_timings or "none").split("+"):
            if name not in TIMINGS:
                parser.error("--plant %r: unknown timing %r" % (wanted, name))
        plants.append((fault, [CONFIG_BY_NAME[n] for n in fs.split("+")],
                       (plant_timings or "none").split("+"), plant_saves))

    for output in (args.results, args.table):
        if output and not os.path.isdir(os.path.dirname(os.path.abspath(output))):
            parser.error("no directory for %s" % output)
    why = check_machine()
    if why is not None:
        log("realdisk: cannot run here: %s" % why)
        return 77
    skipped = {}
    for config in configs + planted_configs + flush_configs + [
            c for _, group, _, _ in plants for c in group]:
        if config.name not in skipped:
            skipped[config.name] = missing_file_system(config)
            if skipped[config.name]:
                log("realdisk: %s skipped: %s" % (config.name, skipped[config.name]))
    configs, planted_configs, flush_configs = (
        [c for c in group if not skipped[c.name]] for group in (configs, planted_configs,
                                                                flush_configs))
    plants = [(fault, [c for c in group if not skipped[c.name]], plant_timings, plant_saves)
              for fault, group, plant_timings, plant_saves in plants]
    if not configs + planted_configs + flush_configs + [c for p in plants for c in p[1]]:
        log("realdisk: cannot run here: no file system asked for can be made")
        return 77

    recorder = os.path.join(args.build, "tests", "realdisk", "vexora_block_recorder")
    build = Build("library", args.build, recorder)
    parent = args.work or default_work_parent()
    work = Work(tempfile.mkdtemp(dir=parent, prefix="vexora-realdisk-"))
    # A signal ends the run through the clean-up below.
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, lambda number, _: sys.exit(128 + number))
    results = []
    started = time.time()
    try:
        log("work directory %s; %d job(s); every subset up to %d writes in flight, else %d random"
            % (work.path, args.jobs, args.exhaustive, args.random))
        run_matrix(args, work, build, configs, names(args.saves), "", results, timings)
        if not plants:
            planted_timings = (names(args.planted_timings) if args.planted_timings is not None
                               else timings)
            plants = [(fault, planted_configs, planted_timings, names(args.planted_saves))
                      for fault in names(args.planted)]
        for fault, group, plant_timings, plant_saves in plants:
            planted = planted_build(work, fault, os.path.join(args.build, "realdisk-planted"),
                                    recorder, args.jobs)
            run_matrix(args, work, planted, group, plant_saves, "planted " + fault, results,
                       plant_timings)
        run_flush_failures(args, work, build, flush_configs, names(args.flush_saves), results)
    except Failure as failure:
        log("realdisk: %s" % failure)
        return 1
    finally:
        work.close()
    text = table(results, args.build)
    print()
    print(text)
    if args.results:
        with open(args.results, "w") as out:
            json.dump(results, out, indent=1, default=str)
    if args.table:
        with open(args.table, "w") as out:
            out.write(text)
    failed = []
    for r in results:
        if r["build"] == "library" and (r["bad"] or r.get("verdict")):
            failed.append("%s %s%s" % (r["config"], r["scenario"], " EIO at flush %d"
                                       % r["failed_flush"] if "failed_flush" in r
                                       else " (commit %s)" % r.get("timing", "none")))
    for fault in sorted({fault for fault, _, _, _ in plants}):
        caught = [r for r in results if r["build"] == "planted:" + fault and r["bad"]]
        if not caught:
            log("planted fault %s: no bad state on any file system run" % fault)
            if fault in names(args.must_catch):
                failed.append("planted fault %s not caught" % fault)
    for fault, group, _, _ in plants[:len(args.plant)]:
        for config in group:
            if not any(r["bad"] for r in results
                       if r["build"] == "planted:" + fault and r["config"] == config.name):
                log("planted fault %s: no bad state on %s" % (fault, config.name))
                failed.append("planted fault %s not caught on %s" % (fault, config.name))
    log("%d recordings in %.0f s" % (len(results), time.time() - started))
    if failed:
        log("realdisk: FAILED: " + "; ".join(failed))
        return 1
    log("realdisk: every state of the library's saves loads as the old or the new document")
    return 0


if __name__ == "__main__":
    sys.exit(main())
