#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 The libvexorasettings authors
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)

# The module drives the vexora-settings tool of the managed host through its
# machine-readable output (--format json). The tool does the work: the lock,
# the comparison of values, the atomic save, the refusal of typos and of
# values the service cannot read. The module only builds the tool's
# argument list, passes the values as JSON text on standard input and maps
# the tool's answer and exit status to Ansible's result, so that a play and
# a shell session give the same verdict on the same file.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: vexora_settings
short_description: Set or remove members of the Vexora service's settings file
version_added: "1.0.0"
description:
  - Changes the settings file of the Vexora file-search service with the
    C(vexora-settings) tool of the managed host.
  - With I(pointer), one member is set to I(value) (I(state=present)) or removed (I(state=absent)).
  - With I(members), every member of the given object is made to hold its value
    (I(state=present)), or every member named is removed (I(state=absent)); an
    object value names members inside the file's object of that name, and
    nothing else in the file changes. With I(state=merged), one task does
    both, as the tool's C(apply) does; a C(null) member is removed, any other
    value is set.
  - With I(state=restored), a file that does not load is replaced by its last
    good copy C(PATH.prev) (the tool's C(restore)); a file that loads is left
    as it is, so a second run reports no change.
  - The tool makes the change under the settings file's lock and saves it
    atomically; a change that leaves every value as it is writes nothing. The
    result's C(changed) is the tool's own verdict, so a second run of the same
    task reports no change.
  - Removing a member puts a known setting back to its default, which the
    service computes from the machine's memory; the defaults are never
    written into the file.
  - The service's programs read the settings file when they start. A running
    program sees a change only where it rereads the file (the library's
    C(ReloadIfChanged()), which a program calls from its own loop); restart
    the service after a change (a handler notified by the task, as in the
    collection's example playbook) unless you know its programs reread it.
  - In check mode the tool computes the change with C(--dry-run) and touches
    nothing, not even the lock file.
  - In diff mode the result carries the file's bytes before and after the
    change, as the file holds them (spelling of numbers, line ends, order).
version_added_collection: vexora.settings
options:
  path:
    description:
      - The settings file. A symbolic link is followed (the file it names is
        changed and the link stays) when only root or the file's owner could
        have made it; one that another user could have planted is refused,
        and the message names the file to give instead.
    type: path
    default: /var/packages/Vexora/etc/settings
  pointer:
    description:
      - The JSON Pointer (RFC 6901) of one member, such as C(/enable_keyword_filter)
        or C(/limits/depth); inside a name, C(~1) stands for C(/) and C(~0) for C(~).
        It must begin with C(/).
      - A step into an array is an index (C(/paths/0)).
      - C(/paths/-) appends I(value) to the array only when no element of it
        equals I(value) as a JSON value (as C(lineinfile) adds a line only when
        it is missing), so that a second run reports no change; C(1) and C(1.0)
        are one value, C(true) and C(1) are two. A missing array is made,
        holding I(value).
      - With I(state=present), objects missing on the way are created.
      - Exactly one of I(pointer) and I(members) is required.
    type: str
  value:
    description:
      - The value the member of I(pointer) is given, any JSON value; YAML
        C(true), C(3), C("text"), lists and dictionaries give their JSON
        counterparts.
      - It reaches the tool on its standard input, never on its command line,
        so no other user of the host sees it in the process list, and its
        length is not bounded by the system's limit on arguments.
      - Required with I(pointer) and I(state=present); not allowed with I(state=absent).
      - The three known settings (C(enable_keyword_filter), C(enable_preload_indices),
        C(enable_cppjieba_dict)) take only booleans; another kind fails the task
        and changes nothing.
      - A template that names one variable (C("{{ depth }}")) gives its value as it
        is; one with a filter or an expression (C("{{ depth | int }}")) renders as
        text, unless the text is a list, a dictionary or a boolean or
        ansible-core's C(jinja2_native) is on, so the file would hold the string
        C("4").
    type: raw
  members:
    description:
      - The members to make hold their values (I(state=present)), to remove
        (I(state=absent)), or both (I(state=merged)), as a dictionary; it
        reaches the tool on standard input.
      - With I(state=present), an object value recurses into the file's object of
        that name (created when missing) and any other value, C(null) too,
        replaces the member; nothing is removed.
      - With I(state=absent), an object value recurses and removes only the
        members named inside it; any other value removes the member itself (C(null) is
        the usual one).
      - With I(state=merged), a C(null) value removes the member, an object
        value recurses, and any other value replaces the member.
      - An empty dictionary changes nothing and takes no lock; its result
        gives the file's document and hash (the module C(vexora_settings_info)
        tells more).
    type: dict
  state:
    description:
      - Whether the members are to hold their values (C(present)), to be
        absent (C(absent)), both as I(members) says (C(merged)), or whether a
        file that does not load is to get its last good copy back
        (C(restored), without I(pointer) and I(members)).
    type: str
    choices: [present, absent, merged, restored]
    default: present
  normalize:
    description:
      - Writes the whole file in the library's layout (C(--normalize)), also
        when no value changes; a file already in that layout is left as it is,
        so a second run reports no change.
    type: bool
    default: false
  owner:
    description:
      - The user that is to own the settings file, by name or number, as with
        M(ansible.builtin.copy). A file of another owner is brought in line
        and the task reports a change.
      - The last good copy C(PATH.prev) is given the same owner and group and
        never more rights than the file.
    type: str
  group:
    description:
      - The group of the settings file, by name or number.
    type: str
  mode:
    description:
      - The permissions of the settings file, in octal (C("0640")) or
        symbolic (C(u=rw,g=r,o=)) form, as with M(ansible.builtin.copy).
      - A new file is made with no rights for group and others and then given
        I(mode), so it never has more rights than asked for.
    type: raw
  hide_values:
    description:
      - Keeps the values out of the task's result; no C(before), C(after),
        C(patch) or C(diff), and every string of I(value) and I(members) is
        masked in whatever else the result says.
      - For a secret, give also the task C(no_log) (which hides the whole
        result, the task's arguments included, from the output and the logs);
        C(hide_values) keeps C(changed) and C(hash) visible to C(when) and
        C(register).
    type: bool
    default: false
  wait:
    description:
      - How many seconds to wait for the settings file's lock when another writer
        holds it; C(inf) waits as long as it takes. The task fails, with the file
        as it was, when the time runs out.
      - The tool's default (10 seconds) applies when it is not given.
    type: float
  expect:
    description:
      - The hash the file must have for the change to be made, as the result's
        C(hash) gives it (C(sha256:) and 64 hexadecimal digits), or C(none) for a
        file that must not exist yet. Any other file fails the task and is left
        as it is.
    type: str
  force:
    description:
      - Adds a new top-level member even when its name is one or two edits from a
        known setting, which the tool otherwise refuses as a typo.
      - Has no effect with I(state=absent).
    type: bool
    default: false
  executable:
    description:
      - The path of C(vexora-settings) on the managed host.
      - Without it, C(vexora-settings) is looked for on the PATH (and in the
        C(sbin) folders).
      - In check mode, a host without the tool (a package task earlier in the
        play would install it) reports the task as a change with a warning
        instead of failing.
    type: path
attributes:
  check_mode:
    support: full
    description: The tool computes the change with C(--dry-run); nothing is written, not even a lock file.
  diff_mode:
    support: full
    description: The diff is the file's bytes before and after the change.
  platform:
    support: full
    platforms: posix
    description: Any POSIX host with C(vexora-settings) and Python.
notes:
  - The managed host needs C(vexora-settings) with its machine-readable output
    (C(--format json), format version 1) and C(set KEY -) reading the value
    from standard input.
  - Values and members are passed to the tool as JSON text on standard
    input, never through a shell and never on its command line, so nothing
    in them is expanded and no other user sees them.
  - A change the tool made but whose final directory sync the system did not
    confirm (its exit status 5) is reported as changed with a warning, since a
    power loss may still bring back the old file.
  - A failed task returns C(reason), a word a C(when) or C(failed_when) can
    test, beside the message.
seealso:
  - module: vexora.settings.vexora_settings_info
requirements:
  - vexora-settings on the managed host
author:
  - The libvexorasettings authors (@libvexorasettings)
"""

EXAMPLES = r"""
- name: Turn the keyword filter off
  vexora.settings.vexora_settings:
    pointer: /enable_keyword_filter
    value: false
  notify: Restart the Vexora service

- name: Set a nested member, creating the object on the way
  vexora.settings.vexora_settings:
    pointer: /limits/depth
    value: 4

- name: Set and remove members in one task
  vexora.settings.vexora_settings:
    members:
      enable_keyword_filter: false
      enable_preload_indices: null
      limits:
        depth: 4
        stale: null
    state: merged

- name: Add a volume to the list, unless it is there already
  vexora.settings.vexora_settings:
    pointer: /limits/paths/-
    value: /volume3

- name: Give the preload setting back to the service's memory-dependent default
  vexora.settings.vexora_settings:
    pointer: /enable_preload_indices
    state: absent

- name: Make several members hold their values
  vexora.settings.vexora_settings:
    members:
      enable_keyword_filter: false
      greeting: some text
      limits:
        paths: [/volume1, /volume2]

- name: Store a token, readable by the service's group only, kept out of the output
  vexora.settings.vexora_settings:
    pointer: /api/token
    value: "{{ vexora_api_token }}"
    owner: root
    group: daemon
    mode: "0640"
    hide_values: true
  no_log: true

- name: Change a file of its own, waiting up to a minute for its lock
  vexora.settings.vexora_settings:
    path: /srv/vexora/settings
    pointer: /enable_cppjieba_dict
    value: true
    wait: 60

- name: Put back the last good copy where the file does not load
  vexora.settings.vexora_settings:
    state: restored

- name: Tidy a file edited by hand into the library's layout
  vexora.settings.vexora_settings:
    members: {}
    normalize: true

- name: Read the file's hash (vexora_settings_info tells more)
  vexora.settings.vexora_settings_info:
  register: settings

- name: Change it only if nobody changed it since
  vexora.settings.vexora_settings:
    pointer: /enable_keyword_filter
    value: true
    expect: "{{ settings.hash }}"

- name: A task that acts on why it failed
  vexora.settings.vexora_settings:
    pointer: /limits/depth
    value: 5
  register: outcome
  failed_when: outcome is failed and outcome.reason != 'does_not_load'
"""

RETURN = r"""
hash:
  description:
    - The file's hash after the task, C(sha256:) and the SHA-256 of its bytes in
      64 hexadecimal digits, or C(none) for a missing file.
    - In check mode, and when nothing changed, the hash the file has.
  returned: success
  type: str
  sample: sha256:2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae
hash_before:
  description: The file's hash as the tool read it, before the change.
  returned: success
  type: str
  sample: none
before:
  description: The file's document before the change (not the defaults the service adds).
  returned: success, without hide_values
  type: dict
  sample: {"enable_keyword_filter": true}
after:
  description: The file's document after the change (in check mode, as it would be).
  returned: success, without hide_values
  type: dict
  sample: {"enable_keyword_filter": false, "limits": {"depth": 4}}
patch:
  description: The RFC 6902 operations that turn C(before) into C(after); empty when nothing changed.
  returned: success, without hide_values
  type: list
  elements: dict
  sample: [{"op": "replace", "path": "/enable_keyword_filter", "value": false}]
reason:
  description:
    - Why the task failed, one word a C(when) can test. C(does_not_load), the
      file does not load (then see C(restorable)); C(permission_denied), this
      user may not read or write the file or its folder; C(symlink), I(path)
      is a symbolic link that another user could have planted (the message
      names the file to give instead);
      C(locked), another writer held the lock longer than I(wait);
      C(hash_mismatch), the file's hash is not I(expect); C(refused), the tool
      refused the change (a typo of a known setting, a wrong kind, a pointer
      it cannot follow); C(invalid_argument), the task's arguments;
      C(not_installed), no tool on the host; C(failed), anything else.
  returned: failure
  type: str
  sample: does_not_load
restorable:
  description:
    - Whether the last good copy C(PATH.prev) loads, so that I(state=restored)
      (the tool's C(restore)) would repair the file.
  returned: when reason is does_not_load
  type: bool
  sample: true
diff:
  description:
    - In diff mode, the file's bytes before and after as text, with the file's
      path and hash in the headers.
  returned: success, in diff mode, without hide_values
  type: dict
  contains:
    before:
      description: The file's text before the change.
      type: str
    after:
      description: The file's text after the change.
      type: str
    before_header:
      description: The path and the hash before the change.
      type: str
    after_header:
      description: The path and the hash after the change (C(dry run) in check mode).
      type: str
  sample:
    before: "{\n    \"enable_keyword_filter\" : true\n}\n"
    after: "{\n    \"enable_keyword_filter\" : false\n}\n"
    before_header: "/var/packages/Vexora/etc/settings (sha256:2c26...)"
    after_header: "/var/packages/Vexora/etc/settings (sha256:fcde...)"
"""

import errno
import hashlib
import json
import os
import shutil
import stat

from ansible.module_utils.basic import AnsibleModule

TOOL = "vexora-settings"
FORMAT_VERSION = 1
DEFAULT_PATH = "/var/packages/Vexora/etc/settings"

# The tool's exit statuses.
EXIT_SUCCESS = 0
EXIT_NOT_FOUND = 1  # unset of a member the file does not have; restore without PATH.prev
EXIT_USAGE = 2  # a refused change
EXIT_NOT_LOADING = 3  # the file does not load or cannot be read
EXIT_NOT_WRITTEN = 4  # the file or its lock cannot be written, a symbolic link, the lock held
EXIT_NOT_CONFIRMED = 5  # changed, but the directory sync failed
EXIT_WRONG_KIND = 6  # check: a known setting of another kind than boolean
EXIT_HASH = 8  # --expect: another hash

# How many times an append reads the file again when another writer
# changed it between the read and the change.
APPEND_ATTEMPTS = 5
# The most a settings file may hold: the tool refuses more.
MAX_FILE_BYTES = 16 * 1024 * 1024


def json_text(module, what, value):
    """The JSON text of a task's value, or a failure naming what is not JSON."""
    try:
        return json.dumps(value, allow_nan=False, ensure_ascii=False, separators=(",", ":"))
    except (TypeError, ValueError) as error:
        module.fail_json(msg="%s cannot be written as JSON: %s" % (what, error), reason="invalid_argument")


def json_equal(left, right):
    """Equality of two JSON values as the tool compares them: a boolean is
    never a number (Python has True == 1), numbers compare by value."""
    if isinstance(left, bool) or isinstance(right, bool):
        return isinstance(left, bool) and isinstance(right, bool) and left == right
    numbers = (int, float)
    if isinstance(left, numbers) or isinstance(right, numbers):
        return isinstance(left, numbers) and isinstance(right, numbers) and left == right
    if isinstance(left, list) or isinstance(right, list):
        return (isinstance(left, list) and isinstance(right, list) and len(left) == len(right)
                and all(json_equal(a, b) for a, b in zip(left, right)))
    if isinstance(left, dict) or isinstance(right, dict):
        return (isinstance(left, dict) and isinstance(right, dict) and set(left) == set(right)
                and all(json_equal(left[k], right[k]) for k in left))
    return type(left) is type(right) and left == right


def pointer_steps(pointer):
    """The names of a JSON Pointer's steps, unescaped."""
    return [step.replace("~1", "/").replace("~0", "~") for step in pointer.split("/")[1:]]


def string_leaves(value):
    """Every string inside a JSON value, member names aside."""
    if isinstance(value, dict):
        for member in value.values():
            for text in string_leaves(member):
                yield text
    elif isinstance(value, list):
        for element in value:
            for text in string_leaves(element):
                yield text
    elif isinstance(value, str) and value:
        yield value


def wait_text(seconds):
    """--wait's argument: the tool reads it with strtod, which knows "inf"."""
    if seconds == float("inf"):
        return "inf"
    return repr(seconds)


def file_bytes(path):
    """The bytes of the file at path, or None where there is none or it cannot be read."""
    try:
        with open(path, "rb") as handle:
            return handle.read(MAX_FILE_BYTES + 1)
    except (IOError, OSError):
        return None


def content_hash(data):
    """The tool's content hash of a file's bytes (None: no file)."""
    if data is None:
        return "none"
    return "sha256:" + hashlib.sha256(data).hexdigest()


def tool_document(stdout):
    """The tool's JSON document, or None when it printed none."""
    try:
        document = json.loads(stdout)
    except ValueError:
        return None
    return document if isinstance(document, dict) else None


class UnreadStdin(object):
    """The tool's standard input as run_command writes it, where a tool that
    ended before it read all of it (a refused option, an older tool) is not a
    failure of the module's (EPIPE): the tool's exit status and message say
    what happened."""

    def __init__(self, pipe):
        self.pipe = pipe

    def write(self, data):
        try:
            self.pipe.write(data)
            self.pipe.flush()
        except (IOError, OSError) as error:
            if error.errno != errno.EPIPE:
                raise

    def close(self):
        try:
            self.pipe.close()
        except (IOError, OSError) as error:
            if error.errno != errno.EPIPE:
                raise


def tolerate_unread_stdin(process):
    if process.stdin is not None:
        process.stdin = UnreadStdin(process.stdin)


class Task(object):
    """One task: its parameters, the tool and the result being built."""

    def __init__(self, module):
        self.module = module
        self.params = module.params
        self.path = self.params["path"]
        self.tool = None

    # --- the tool ------------------------------------------------------------

    def find_tool(self):
        """The tool's path, or None in check mode on a host without it."""
        executable = self.params["executable"]
        if executable is None:
            found = self.module.get_bin_path(TOOL, required=False)
        elif os.path.isfile(executable) and os.access(executable, os.X_OK):
            found = executable
        else:
            found = None
        if found is not None:
            return found
        if self.module.check_mode:
            return None
        if executable is None:
            self.fail("%s is not installed on this host (not found on the PATH or in the sbin folders)" % TOOL,
                      "not_installed")
        self.fail("executable '%s' is not a program this user may run" % executable, "not_installed")
        return None

    def base_args(self, dry_run=None, path=None):
        params = self.params
        args = [self.tool, "--file", path or self.path, "--format", "json"]
        if self.module.check_mode if dry_run is None else dry_run:
            args.append("--dry-run")
        if params["wait"] is not None:
            args += ["--wait", wait_text(params["wait"])]
        return args

    def run(self, args, stdin=None, umask=None):
        """The tool's exit status, standard output and standard error.

        A list, never a shell command, and without the expansion of "~" and
        "$NAME" that run_command otherwise does to every argument: a value
        is the administrator's text, byte for byte."""
        return self.module.run_command(args, data=stdin, binary_data=True, expand_user_and_vars=False,
                                       umask=umask, before_communicate_callback=tolerate_unread_stdin)

    # --- failures ------------------------------------------------------------

    def fail(self, msg, reason, **extra):
        self.module.fail_json(msg=msg, reason=reason, **extra)

    def restorable(self):
        """Whether PATH.prev loads and gives the known settings their kind, as restore needs."""
        prev = self.path + ".prev"
        if not os.path.isfile(prev):
            return False
        rc, stdout, dummy = self.run([self.tool, "--file", prev, "--format", "json", "check"])
        document = tool_document(stdout)
        return rc == EXIT_SUCCESS and document is not None and document.get("loads") is True

    def folder_cause(self, write):
        """The message part that names the folder, when it is why the file
        cannot be read (write False) or written."""
        folder = os.path.dirname(os.path.abspath(self.path))
        if not os.path.isdir(folder):
            return "the folder '%s' does not exist" % folder
        if not os.access(folder, os.X_OK):
            return "this user (uid %d) may not search the folder '%s'" % (os.geteuid(), folder)
        if write and not os.access(folder, os.W_OK):
            return ("this user (uid %d) may not write in the folder '%s', where the tool makes the new file "
                    "and the lock file" % (os.geteuid(), folder))
        return None

    def fail_tool(self, rc, stdout, stderr, args):
        """The task's failure for the tool's exit status rc."""
        message = stderr.strip() or "%s exited with status %d" % (TOOL, rc)
        extra = dict(rc=rc, stdout=stdout, stderr=stderr, cmd=args)
        lowered = message.lower()
        if rc == EXIT_NOT_LOADING and "permission denied" in lowered:
            folder = self.folder_cause(False)
            self.fail(message + ("; " + folder if folder else ""), "permission_denied", **extra)
        if rc == EXIT_NOT_LOADING:
            restorable = self.restorable()
            if restorable:
                message += ("\nits last good copy '%s.prev' loads: state=restored (the tool's restore) would repair the file"
                            % self.path)
            self.fail(message, "does_not_load", restorable=restorable, **extra)
        if rc == EXIT_NOT_WRITTEN and "symbolic link" in lowered:
            target = os.path.realpath(self.path)
            self.fail("path '%s' is a symbolic link that another user could have planted, which the tool refuses; "
                      "give path: '%s', the file it names, once you trust it (%s)"
                      % (self.path, target, message), "symlink", **extra)
        if rc == EXIT_NOT_WRITTEN and "waiting" in lowered and "lock" in lowered:
            self.fail(message, "locked", **extra)
        if rc == EXIT_NOT_WRITTEN and "permission denied" in lowered:
            folder = self.folder_cause(True)
            self.fail(message + ("; " + folder if folder else ""), "permission_denied", **extra)
        if rc == EXIT_HASH:
            self.fail(message, "hash_mismatch", **extra)
        if rc == EXIT_USAGE:
            self.fail(message, "refused", **extra)
        self.fail(message, "failed", **extra)

    # --- the change ----------------------------------------------------------

    def change_args(self):
        """The change's arguments after the common ones, and its standard input."""
        params = self.params
        args = []
        if params["expect"] is not None:
            args += ["--expect", params["expect"]]
        if params["force"] and params["state"] != "absent":
            args.append("--force")
        if params["normalize"]:
            args.append("--normalize")
        if params["members"] is not None:
            state = ["--state", params["state"]] if params["state"] != "merged" else []
            return args + ["apply"] + state + ["--", "-"], json_text(self.module, "members", params["members"])
        pointer = params["pointer"]
        if params["state"] == "present":
            return args + ["set", "--", pointer, "-"], json_text(self.module, "value", params["value"])
        return args + ["unset", "--", pointer], None

    def held_element(self):
        """For an append (a pointer ending in /-): the pointer of an element
        that already equals the value, and the hash of the file that was read;
        (None, hash) when there is none, ("", hash) when the array is missing
        from an object that holds the members on the way."""
        steps = self.params["pointer"].split("/")
        rc, stdout, dummy = self.run([self.tool, "--file", self.path, "--format", "json", "show"])
        document = tool_document(stdout)
        if rc != EXIT_SUCCESS or document is None or not isinstance(document.get("settings"), dict):
            return None, None
        node = document["settings"]
        for step in pointer_steps("/".join(steps[:-1])):
            if isinstance(node, dict) and step in node:
                node = node[step]
            elif isinstance(node, list) and step.isdigit() and int(step) < len(node):
                node = node[int(step)]
            elif isinstance(node, dict):
                # No array yet: one is made, holding the value (and the
                # objects on the way, as for any pointer).
                return "", document.get("hash")
            else:
                return None, document.get("hash")
        if isinstance(node, list):
            for index, element in enumerate(node):
                if json_equal(element, self.params["value"]):
                    return "/".join(steps[:-1] + [str(index)]), document.get("hash")
        return None, document.get("hash")

    def change(self):
        """Runs the change; returns the tool's document, its exit status and
        its messages."""
        params = self.params
        args, stdin = self.change_args()
        umask = None
        if params["mode"] is not None and not os.path.lexists(self.path):
            # A new file: nothing for group and others until its mode is set.
            umask = 0o077
        appending = params["pointer"] is not None and params["state"] == "present" and params["pointer"].endswith("/-")
        if params["members"] == {} and not params["normalize"]:
            # Nothing to change: the dry run reads the file without the lock.
            return self.checked_run(self.base_args(dry_run=True) + args, stdin, None, False)
        if not appending:
            return self.checked_run(self.base_args() + args, stdin, umask, False)
        for dummy in range(APPEND_ATTEMPTS):
            held, read_hash = self.held_element()
            if held == "":
                made_args = list(args)
                made_args[made_args.index(params["pointer"])] = params["pointer"][:-2]
                if params["expect"] is None and read_hash is not None:
                    made_args = ["--expect", read_hash] + made_args
                document, rc, message = self.checked_run(self.base_args() + made_args,
                                                         json_text(self.module, "value", [params["value"]]), umask,
                                                         params["expect"] is None and read_hash is not None)
            elif held is not None:
                # The value is there: the same value set again is no change,
                # and a dry run takes no lock.
                held_args = list(args)
                held_args[held_args.index(params["pointer"])] = held
                if params["expect"] is None and read_hash is not None:
                    held_args = ["--expect", read_hash] + held_args
                document, rc, message = self.checked_run(self.base_args(dry_run=True) + held_args, stdin, None,
                                                         params["expect"] is None)
            else:
                append_args = list(args)
                if params["expect"] is None and read_hash is not None:
                    # Appended only to the file that was read: another
                    # writer's append of the same value meanwhile is seen.
                    append_args = ["--expect", read_hash] + append_args
                document, rc, message = self.checked_run(self.base_args() + append_args, stdin, umask,
                                                         params["expect"] is None and read_hash is not None)
            if document is not None:
                return document, rc, message
        self.fail("the settings file kept changing while the value was appended (%d attempts)" % APPEND_ATTEMPTS,
                  "hash_mismatch")
        return None, None, None

    def checked_run(self, args, stdin, umask, retry_on_hash):
        """The tool's run of a change; a failure fails the task, except the
        hash another writer changed when retry_on_hash (then None)."""
        rc, stdout, stderr = self.run(args, stdin, umask)
        message = stderr.strip()
        document = tool_document(stdout)
        if rc == EXIT_HASH and retry_on_hash:
            return None, rc, message
        # unset of a member the file does not have is exit status 1 with the
        # document ("changed": false): the member is absent, as asked.
        absent_already = len(args) > 3 and args[-3] == "unset" and rc == EXIT_NOT_FOUND and document is not None
        if rc not in (EXIT_SUCCESS, EXIT_NOT_CONFIRMED) and not absent_already:
            self.fail_tool(rc, stdout, stderr, args)
        if document is None:
            if rc == EXIT_NOT_CONFIRMED:
                # The change is in place for every reader; only the tool's
                # account of it is missing.
                self.module.warn(message)
                self.module.exit_json(changed=True)
            self.fail("%s printed no JSON document; the module needs its --format json, format version %d"
                      % (TOOL, FORMAT_VERSION), "failed", rc=rc, stdout=stdout, stderr=stderr, cmd=args)
        if document.get("format_version") != FORMAT_VERSION:
            self.fail("%s speaks format version %s; this module knows version %d"
                      % (TOOL, document.get("format_version"), FORMAT_VERSION), "failed",
                      rc=rc, stdout=stdout, stderr=stderr, cmd=args)
        if not isinstance(document.get("changed"), bool):
            self.fail('the document of %s has no "changed"' % TOOL, "failed", rc=rc, stdout=stdout, stderr=stderr,
                      cmd=args)
        if rc == EXIT_NOT_CONFIRMED:
            self.module.warn(message)
            document["changed"] = True
        elif message and not absent_already:
            # The tool's notes on a change that went through (a member named
            # like a known setting, the holder of a lock it waited for).
            for line in message.splitlines():
                self.module.warn(line)
        return document, rc, message

    def predicted_bytes(self, before):
        """In check mode, the bytes the change would leave: the same change,
        made for real on a copy of the file in the module's own folder."""
        folder = os.path.join(self.module.tmpdir, "predicted")
        os.mkdir(folder, 0o700)
        copy = os.path.join(folder, os.path.basename(self.path))
        try:
            if before is not None:
                with open(copy, "wb") as handle:
                    handle.write(before)
            args, stdin = self.change_args()
            rc = self.run(self.base_args(dry_run=False, path=copy) + args, stdin)[0]
            if rc not in (EXIT_SUCCESS, EXIT_NOT_FOUND, EXIT_NOT_CONFIRMED):
                return None
            return file_bytes(copy)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    # --- rights --------------------------------------------------------------

    def apply_rights(self, changed):
        """Brings the file's owner, group and mode in line; returns changed."""
        params = self.params
        if not os.path.lexists(self.path):
            # Check mode on a file still to be made: the change says it all.
            return changed
        changed = self.module.set_owner_if_different(self.path, params["owner"], changed, expand=False)
        changed = self.module.set_group_if_different(self.path, params["group"], changed, expand=False)
        changed = self.module.set_mode_if_different(self.path, params["mode"], changed, expand=False)
        if not self.module.check_mode:
            changed = self.narrow_previous(changed)
        return changed

    def narrow_previous(self, changed):
        """PATH.prev gets the file's owner and group and no right the file lacks."""
        prev = self.path + ".prev"
        try:
            current = os.lstat(self.path)
            kept = os.lstat(prev)
        except OSError:
            return changed
        if not stat.S_ISREG(kept.st_mode) or (kept.st_dev, kept.st_ino) == (current.st_dev, current.st_ino):
            return changed
        mode = stat.S_IMODE(kept.st_mode) & stat.S_IMODE(current.st_mode)
        if (kept.st_uid, kept.st_gid) != (current.st_uid, current.st_gid):
            # The rights first, so that the new group never reads more.
            os.chmod(prev, mode & 0o700)
            try:
                os.lchown(prev, current.st_uid, current.st_gid)
                changed = True
            except OSError as error:
                # Only the owner of the copy may read it, then.
                mode &= 0o700
                self.module.warn("cannot give '%s' the owner and group of '%s' (%s); only its owner may read it"
                                 % (prev, self.path, error))
        if stat.S_IMODE(os.lstat(prev).st_mode) != mode:
            os.chmod(prev, mode)
            changed = True
        return changed

    # --- restore -------------------------------------------------------------

    def restore(self):
        """state=restored: PATH.prev over a file that does not load."""
        rc, stdout, stderr = self.run([self.tool, "--file", self.path, "--format", "json", "check"])
        document = tool_document(stdout)
        before = file_bytes(self.path)
        if document is not None and document.get("loads") is True:
            return dict(changed=False, hash=document.get("hash"), hash_before=document.get("hash")), before, before
        if before is None:
            # Its presence cannot be checked or it cannot be read: restore
            # replaces only a file it can read.
            self.fail_tool(rc, stdout, stderr, [self.tool, "check"])
        args = [self.tool, "--file", self.path]
        if self.module.check_mode:
            args.append("--dry-run")
        if self.params["wait"] is not None:
            args += ["--wait", wait_text(self.params["wait"])]
        args.append("restore")
        rc, stdout, stderr = self.run(args)
        if rc == EXIT_NOT_FOUND:
            self.fail("the settings file does not load and has no last good copy '%s.prev' to restore: %s"
                      % (self.path, document.get("error") if document else stderr.strip()),
                      "does_not_load", restorable=False, rc=rc, stderr=stderr, cmd=args)
        if rc == EXIT_USAGE:
            self.fail(stderr.strip(), "does_not_load", restorable=False, rc=rc, stderr=stderr, cmd=args)
        if rc not in (EXIT_SUCCESS, EXIT_NOT_CONFIRMED):
            self.fail_tool(rc, stdout, stderr, args)
        if rc == EXIT_NOT_CONFIRMED:
            self.module.warn(stderr.strip())
        after = file_bytes(self.path + ".prev") if self.module.check_mode else file_bytes(self.path)
        return dict(changed=True, hash_before=content_hash(before),
                    hash=content_hash(before if self.module.check_mode else after)), before, after


def diff_of(path, before, before_hash, after, after_hash, check_mode):
    def text(data):
        return "" if data is None else data.decode("utf-8", "replace")

    return dict(
        before=text(before),
        after=text(after),
        before_header="%s (%s)" % (path, before_hash),
        after_header="%s (%s)" % (path, "dry run" if check_mode else after_hash),
    )


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type="path", default=DEFAULT_PATH),
            pointer=dict(type="str"),
            value=dict(type="raw"),
            members=dict(type="dict"),
            state=dict(type="str", choices=["present", "absent", "merged", "restored"], default="present"),
            normalize=dict(type="bool", default=False),
            owner=dict(type="str"),
            group=dict(type="str"),
            mode=dict(type="raw"),
            hide_values=dict(type="bool", default=False),
            wait=dict(type="float"),
            expect=dict(type="str"),
            force=dict(type="bool", default=False),
            executable=dict(type="path"),
        ),
        mutually_exclusive=[("pointer", "members"), ("value", "members")],
        # A pointer to set needs its value; "value: null" counts as given,
        # since null is a value a member may hold.
        required_if=[("state", "present", ("value", "members"), True),
                     ("state", "absent", ("pointer", "members"), True),
                     ("state", "merged", ("members",))],
        supports_check_mode=True,
    )
    params = module.params
    task = Task(module)
    if params["hide_values"]:
        for source in (params["value"], params["members"]):
            module.no_log_values.update(string_leaves(source))
    if params["state"] == "absent" and params["value"] is not None:
        task.fail("value is not allowed with state=absent, which removes the member", "invalid_argument")
    if params["state"] == "restored" and (params["pointer"] is not None or params["members"] is not None):
        task.fail("state=restored takes neither pointer nor members: it installs the last good copy", "invalid_argument")
    if params["state"] != "restored" and params["pointer"] is None and params["members"] is None:
        task.fail("one of the following is required: pointer, members", "invalid_argument")
    if params["pointer"] is not None and not params["pointer"].startswith("/"):
        # The tool takes a word without "/" as the name of one top-level
        # member, dots included; only a JSON Pointer means the same to the
        # tool whatever the name holds.
        task.fail("pointer must be a JSON Pointer beginning with '/', such as '/%s'"
                  % params["pointer"].replace("~", "~0").replace("/", "~1"), "invalid_argument")

    task.tool = task.find_tool()
    if task.tool is None:
        module.warn("%s is not installed on this host: in check mode the task is reported as the change it would "
                    "make once a package installs the tool; nothing was read" % TOOL)
        module.exit_json(changed=True, hash=None, hash_before=None, tool_missing=True)

    if params["state"] == "restored":
        result, before, after = task.restore()
    else:
        before = file_bytes(path=params["path"]) if module._diff else None
        document = task.change()[0]
        result = dict(changed=document["changed"], hash=document.get("hash"), hash_before=document.get("hash_before"))
        if not params["hide_values"]:
            result.update(before=document.get("before"), after=document.get("after"), patch=document.get("patch"))
        after = None
        if module._diff and not params["hide_values"]:
            if content_hash(before) != result["hash_before"] and result["changed"] and not module.check_mode:
                # Another writer came between the read and the change: the
                # file the change replaced is its last good copy.
                before = file_bytes(params["path"] + ".prev")
            if content_hash(before) != result["hash_before"]:
                before = None
            if module.check_mode:
                after = task.predicted_bytes(before) if result["changed"] else before
            else:
                after = file_bytes(params["path"])
                if content_hash(after) != result["hash"]:
                    after = None
    result["changed"] = task.apply_rights(result["changed"])
    if module._diff and not params["hide_values"]:
        result["diff"] = diff_of(params["path"], before, result["hash_before"], after, result["hash"],
                                 module.check_mode)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
