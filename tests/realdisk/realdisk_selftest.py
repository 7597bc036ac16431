#!/usr/bin/env python3
"""The real-disk crash runs tested on themselves (CTest: RealDiskSelfTest).

- The recorder logs, in order and byte for byte, the writes and flushes a
  loop device on it receives, and the marks written to its control file; it
  fails exactly the flush it is told to fail, with EIO.
- An fsync on ext4 reaches the recorder as a flush.
- The crash states of a recording: epochs split at flushes (not at a failed
  one), every subset of a small epoch, the bounded sets of a large one, the
  epoch from which a returned save must show its new document.
- The replay judges the library's save on ext4 old-or-new with both sides
  seen, and finds bad states in a save that rewrites the file in place
  without an fsync.

Exits 77 (skipped) without root, /dev/loop-control, /dev/fuse or
mkfs.ext4; every loop device, mount and FUSE mount is undone on exit.

  realdisk_selftest.py --recorder PATH --driver PATH --tool PATH
"""

import argparse
import mmap
import os
import random
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import realdisk  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)
    return condition


def events_without_data(events):
    return [(kind, offset, length, payload if kind == realdisk.MARK else None)
            for kind, _, offset, length, payload in events]


def recorder_logs_what_the_device_receives(work, build):
    image = os.path.join(work.path, "raw.img")
    with open(image, "wb") as f:
        f.truncate(4 << 20)
    log_path = os.path.join(work.path, "raw.log")
    recorder = realdisk.Recorder(work, build, image, log_path, os.path.join(work.path, "raw"))
    fail_error = None
    try:
        fd = os.open(recorder.device, os.O_WRONLY | os.O_DIRECT)
        try:
            block = mmap.mmap(-1, 4096)  # O_DIRECT wants an aligned buffer
            for offset, byte in ((8192, b"A"), (0, b"B")):
                block.seek(0)
                block.write(byte * 4096)
                os.pwrite(fd, block, offset)
            os.fsync(fd)
            recorder.command("mark one")
            recorder.command("fail-flush 1")
            block.seek(0)
            block.write(b"C" * 4096)
            os.pwrite(fd, block, 4096)
            try:
                os.fsync(fd)
            except OSError as error:
                fail_error = error.errno
            os.fsync(fd)
        finally:
            os.close(fd)
        with open(recorder.control) as control:
            counts = control.read().strip()
    finally:
        recorder.stop(realdisk.CONFIG_BY_NAME["ext4-ordered"])
    events = realdisk.read_log(log_path)
    # The first flush is the loop driver's own, when it turns direct I/O on.
    check(events_without_data(events) == [
        (realdisk.FLUSH, 0, 0, None), (realdisk.WRITE, 8192, 4096, None), (realdisk.WRITE, 0, 4096, None),
        (realdisk.FLUSH, 0, 0, None), (realdisk.MARK, 0, 3, b"one"),
        (realdisk.WRITE, 4096, 4096, None), (realdisk.FAILED_FLUSH, 0, 0, None),
        (realdisk.FLUSH, 0, 0, None)], "the recorder's log: %s" % events_without_data(events))
    check([e[4] for e in events if e[0] == realdisk.WRITE] == [b"A" * 4096, b"B" * 4096,
                                                              b"C" * 4096],
          "the logged writes carry their bytes")
    with open(image, "rb") as f:
        check(f.read(12288) == b"B" * 4096 + b"C" * 4096 + b"A" * 4096,
              "the image holds what was written")
    check(fail_error == 5, "the flush asked to fail gives EIO (got %s)" % fail_error)
    check(counts == "writes 3 flushes 3 failed 1 marks 1", "control counts: %r" % counts)


def an_ext4_fsync_is_a_flush(work, build):
    config = realdisk.CONFIG_BY_NAME["ext4-ordered"]
    base = os.path.join(work.path, "fsync-base.img")
    realdisk.make_base(work, config, build, None, base)
    image = os.path.join(work.path, "fsync.img")
    realdisk.copy_sparse(base, image)
    log_path = os.path.join(work.path, "fsync.log")
    recorder = realdisk.Recorder(work, build, image, log_path, os.path.join(work.path, "fsync"))
    mnt = os.path.join(work.path, "fsync-mnt")
    os.mkdir(mnt)
    try:
        realdisk.run(["mount", "-t", "ext4", recorder.device, mnt])
        try:
            recorder.command("mark before")
            fd = os.open(os.path.join(mnt, "file"), os.O_WRONLY | os.O_CREAT, 0o600)
            os.write(fd, b"x" * 10000)
            os.fsync(fd)
            os.close(fd)
            recorder.command("mark after")
        finally:
            realdisk.run(["umount", mnt])
    finally:
        recorder.stop(config)
    kinds = [kind for kind, _, _, _, _ in realdisk.read_log(log_path)]
    marks = [i for i, kind in enumerate(kinds) if kind == realdisk.MARK]
    between = kinds[marks[0] + 1:marks[1]]
    check(realdisk.WRITE in between and realdisk.FLUSH in between,
          "an fsync on ext4 sends writes and a flush to the device (between the marks: %s)"
          % between)


def crash_states_are_enumerated_as_documented():
    def write(offset):
        return (realdisk.WRITE, 0, offset, 512, b"w" * 512)

    events = [write(0), (realdisk.FLUSH, 0, 0, 0, None), write(512), write(1024),
              (realdisk.MARK, 0, 0, 8, b"returned"), (realdisk.FAILED_FLUSH, 0, 0, 0, None),
              write(1536), (realdisk.FLUSH, 0, 0, 0, None)]
    epochs, marks, failed = realdisk.epochs_of(events)
    check([[w[0] for w in epoch] for epoch in epochs] == [[0], [512, 1024, 1536], []],
          "epochs split at flushes, not at a failed one: %s" % epochs)
    check(marks == [("returned", 1, 2)] and failed == [1], "marks %s, failed %s" % (marks, failed))
    check(realdisk.expectations(marks) == 1, "a returned save binds its epoch and the later ones")
    check(realdisk.expectations([("returned-unsynced", 1, 2)]) is None,
          "a save that logged its sync line binds nothing")
    rng = random.Random(1)
    small = list(realdisk.subsets(3, 8, 64, rng))
    check(sorted(small) == sorted(set(small)) and len(small) == 8, "every subset of 3 writes")
    large = set(realdisk.subsets(12, 8, 5, rng))
    must = {tuple(range(k)) for k in range(13)} | {
        tuple(i for i in range(12) if i != drop) for drop in range(12)}
    check(must <= large and len(large) <= len(must) + 5,
          "12 writes: every prefix and every single drop, at most 5 more (got %d)" % len(large))


class InPlaceRewrite(realdisk.Scenario):
    """A broken save: the file rewritten in place, no fsync, then marked as
    returned."""

    def act(self, work, build, recorder, mnt, fail_flush, trace, inject=None):
        recorder.command("mark start")
        with open(os.path.join(mnt, realdisk.SETTINGS), "w") as out:
            realdisk.json.dump(self.new_doc, out)
        recorder.command("mark returned")
        return {"status": 0, "output": "rewritten in place", "next_load": "new"}


def the_replay_tells_a_good_save_from_a_broken_one(work, build):
    config = realdisk.CONFIG_BY_NAME["ext4-ordered"]
    args = argparse.Namespace(exhaustive=8, random=16, jobs=2)
    good = realdisk.scenarios()["replace"]
    base = realdisk.bases_for(work, config, build, ["replace"])["replace"]
    recording = realdisk.record(work, config, good, build, base)
    result = realdisk.judge(recording, config, build, good, base, args, work, 1)
    check(not result["bad"], "the library's save on ext4: %s" % result["bad"][:3])
    check(result["outcomes"].get("old", 0) > 0 and result["outcomes"].get("new", 0) > 0,
          "the replay saw the old and the new document: %s" % result["outcomes"])
    broken = InPlaceRewrite("in-place", "in place", good.old_doc, good.new_doc)
    recording = realdisk.record(work, config, broken, build, base)
    result = realdisk.judge(recording, config, build, broken, base, args, work, 1)
    check(any(b["after_return"] for b in result["bad"]),
          "a rewrite in place without fsync shows bad states after its return: %s"
          % result["outcomes"])


class InPlaceSyncedRewrite(realdisk.Scenario):
    """A broken save that passes when only its own fsync commits: the file
    truncated by its open, rewritten, fsynced, then marked as returned. A
    commit between the open and the write leaves it empty. It keeps no
    settings.prev, which is not what this scenario judges."""

    def prev_required_after(self):
        return self.prev_allowed_before()

    def act(self, work, build, recorder, mnt, fail_flush, trace, inject=None):
        doc_file = os.path.join(work.path, "in-place-doc.json")
        with open(doc_file, "w") as out:
            realdisk.json.dump(self.new_doc, out)
        recorder.command("mark start")
        code = ("import os, sys\n"
                "data = open(sys.argv[2], 'rb').read()\n"
                "fd = os.open(sys.argv[1], os.O_WRONLY | os.O_TRUNC)\n"
                "os.write(fd, data)\n"
                "os.fsync(fd)\n")
        realdisk.run([sys.executable, "-c", code, os.path.join(mnt, realdisk.SETTINGS), doc_file],
                     env=realdisk.inject_env(build, mnt, inject, False))
        recorder.command("mark returned")
        return {"status": 0, "output": "rewritten in place", "next_load": "new",
                "calls": realdisk.read_calls(inject["calls"])}


class KilledDocumentRenamedIn(realdisk.Scenario):
    """A broken save after a killed one: the killed save's document is put
    at the path (written, synced, renamed), which no crash may show."""

    def act(self, work, build, recorder, mnt, fail_flush, trace, inject=None):
        recorder.command("mark start")
        path = os.path.join(mnt, realdisk.SETTINGS)
        with open(path + ".new", "w") as out:
            realdisk.json.dump(self.killed_doc, out)
            out.flush()
            os.fsync(out.fileno())
        os.rename(path + ".new", path)
        return {"status": 0, "output": "killed document renamed in", "next_load": "killed"}


def a_commit_between_two_calls_is_injected_and_judged(work, build):
    config = realdisk.CONFIG_BY_NAME["ext4-ordered"]
    args = argparse.Namespace(exhaustive=8, random=16, jobs=2)
    good = realdisk.scenarios()["replace"]
    base = realdisk.bases_for(work, config, build, ["replace"])["replace"]
    broken = InPlaceSyncedRewrite("in-place-synced", "in place, synced", good.old_doc,
                                  good.new_doc, older_doc=good.older_doc)
    plain = realdisk.record(work, config, broken, build, base)
    calls = plain.said["calls"]
    check(calls[:1] in (["open"], ["openat"]) and calls[1:3] == ["write", "fsync"],
          "the injector counts the rewrite's calls: %s" % calls)
    result = realdisk.judge(plain, config, build, broken, base, args, work, 1)
    check(not result["bad"], "without a commit of its own the rewrite passes: %s"
          % result["bad"][:3])
    # A commit just before the write: the truncation reaches the disk alone.
    injected = realdisk.record(work, config, broken, build, base, at=2)
    result = realdisk.judge(injected, config, build, broken, base, args, work, 1)
    check(any(b["outcome"].startswith("unreadable") for b in result["bad"]),
          "a commit after the truncating open shows the empty file: %s" % result["outcomes"])
    # Links refused: the library copies the old file for settings.prev.
    copy = realdisk.scenarios()["copy"]
    recording = realdisk.record(work, config, copy, build, base)
    calls = recording.said["calls"]
    check("linkat" in calls and calls[calls.index("linkat") + 1] == "open",
          "links refused, the save makes settings.prev as a copy: %s" % calls)
    result = realdisk.judge(recording, config, build, copy, base, args, work, 1)
    check(not result["bad"], "the copy of settings.prev: %s" % result["bad"][:3])
    # The killed save's document is never allowed at the path.
    killed = realdisk.scenarios()["killed"]
    broken = KilledDocumentRenamedIn("killed-in", "killed in", killed.old_doc, killed.new_doc,
                                     killed_doc=realdisk.document(3, 4000),
                                     older_doc=killed.older_doc)
    recording = realdisk.record(work, config, broken, build, base)
    result = realdisk.judge(recording, config, build, broken, base, args, work, 1)
    check(any(b["outcome"].startswith("killed") for b in result["bad"]),
          "the killed save's document at the path is judged wrong: %s" % result["outcomes"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--recorder", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()
    why = (realdisk.check_machine(programs=())
           or realdisk.missing_file_system(realdisk.CONFIG_BY_NAME["ext4-ordered"]))
    if why is not None:
        print("skipped: cannot run here: %s" % why)
        return 77
    build = realdisk.Build("library", None, args.recorder, driver=args.driver, tool=args.tool)
    crash_states_are_enumerated_as_documented()
    work = realdisk.Work(tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None,
                                          prefix="vexora-realdisk-selftest-"))
    try:
        recorder_logs_what_the_device_receives(work, build)
        an_ext4_fsync_is_a_flush(work, build)
        the_replay_tells_a_good_save_from_a_broken_one(work, build)
        a_commit_between_two_calls_is_injected_and_judged(work, build)
    finally:
        work.close()
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
