#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 The libvexorasettings authors
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)

# The module drives the vexora-settings tool of the managed host through its
# machine-readable output (--format json). The tool does the work: the lock,
# the comparison of values, the atomic save, the refusal of typos and of
# values the service cannot read. The module only builds the tool's
# argument list, passes the values as JSON text and maps the tool's answer
# and exit status to Ansible's result, so that a play and a shell session
# give the same verdict on the same file.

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
    nothing else in the file changes.
  - The tool makes the change under the settings file's lock and saves it
    atomically; a change that leaves every value as it is writes nothing. The
    result's C(changed) is the tool's own verdict, so a second run of the same
    task reports no change.
  - Removing a member puts a known setting back to its default, which the
    service computes from the machine's memory; the defaults are never
    written into the file.
  - In check mode the tool computes the change with C(--dry-run) and touches nothing.
  - In diff mode the result carries the file's document before and after the change.
version_added_collection: vexora.settings
options:
  path:
    description:
      - The settings file.
    type: path
    default: /var/packages/Vexora/etc/settings
  pointer:
    description:
      - The JSON Pointer (RFC 6901) of one member, such as C(/enable_keyword_filter)
        or C(/limits/depth); inside a name, C(~1) stands for C(/) and C(~0) for C(~).
        It must begin with C(/).
      - A step into an array is an index (C(/paths/0)); C(/paths/-) appends an element.
      - With I(state=present), objects missing on the way are created.
      - Exactly one of I(pointer) and I(members) is required.
    type: str
  value:
    description:
      - The value the member of I(pointer) is given, any JSON value; YAML
        C(true), C(3), C("text"), lists and dictionaries give their JSON
        counterparts.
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
      - The members to make hold their values (I(state=present)), or to remove
        (I(state=absent)), as a dictionary.
      - With I(state=present), an object value recurses into the file's object of
        that name (created when missing) and any other value, C(null) too,
        replaces the member; nothing is removed.
      - With I(state=absent), an object value recurses and removes only the
        members named inside it; any other value removes the member itself (C(null) is
        the usual one).
    type: dict
  state:
    description:
      - Whether the members are to hold their values or to be absent.
    type: str
    choices: [present, absent]
    default: present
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
    type: path
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
  platform:
    platforms: posix
notes:
  - The managed host needs C(vexora-settings) with its machine-readable output
    (C(--format json), format version 1).
  - Values and members are passed to the tool as JSON text, never through a
    shell, so nothing in them is expanded.
  - A change the tool made but whose final directory sync the system did not
    confirm (its exit status 5) is reported as changed with a warning, since a
    power loss may still bring back the old file.
requirements:
  - vexora-settings on the managed host
author:
  - The libvexorasettings authors
"""

EXAMPLES = r"""
- name: Turn the keyword filter off
  vexora.settings.vexora_settings:
    pointer: /enable_keyword_filter
    value: false

- name: Set a nested member, creating the object on the way
  vexora.settings.vexora_settings:
    pointer: /limits/depth
    value: 4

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

- name: Remove a member and one member of an object
  vexora.settings.vexora_settings:
    members:
      greeting: null
      limits:
        paths: null
    state: absent

- name: Change a file of its own, waiting up to a minute for its lock
  vexora.settings.vexora_settings:
    path: /srv/vexora/settings
    pointer: /enable_cppjieba_dict
    value: true
    wait: 60

- name: Read the file's hash
  vexora.settings.vexora_settings:
    members: {}
  register: settings

- name: Change it only if nobody changed it since
  vexora.settings.vexora_settings:
    pointer: /enable_keyword_filter
    value: true
    expect: "{{ settings.hash }}"
"""

RETURN = r"""
changed:
  description: Whether the tool changed the file (in check mode, whether it would).
  returned: always
  type: bool
  sample: true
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
  returned: success
  type: dict
  sample: {"enable_keyword_filter": true}
after:
  description: The file's document after the change (in check mode, as it would be).
  returned: success
  type: dict
  sample: {"enable_keyword_filter": false, "limits": {"depth": 4}}
patch:
  description: The RFC 6902 operations that turn C(before) into C(after); empty when nothing changed.
  returned: success
  type: list
  elements: dict
  sample: [{"op": "replace", "path": "/enable_keyword_filter", "value": false}]
diff:
  description:
    - In diff mode, the file's document before and after, as indented JSON text,
      with the file's path and hash in the headers.
  returned: success, in diff mode
  type: dict
  contains:
    before:
      description: The document before the change.
      type: str
    after:
      description: The document after the change.
      type: str
    before_header:
      description: The path and the hash before the change.
      type: str
    after_header:
      description: The path and the hash after the change (C(dry run) in check mode).
      type: str
  sample:
    before: "{\n    \"enable_keyword_filter\": true\n}\n"
    after: "{\n    \"enable_keyword_filter\": false\n}\n"
    before_header: "/var/packages/Vexora/etc/settings (sha256:2c26...)"
    after_header: "/var/packages/Vexora/etc/settings (sha256:fcde...)"
"""

import json
import os

from ansible.module_utils.basic import AnsibleModule

TOOL = "vexora-settings"
FORMAT_VERSION = 1

# The tool's exit statuses that are not a failure of the task.
EXIT_SUCCESS = 0
EXIT_NOT_FOUND = 1  # unset of a member the file does not have
EXIT_NOT_CONFIRMED = 5  # changed, but the directory sync failed


def json_text(module, what, value):
    """The JSON text of a task's value, or a failure naming what is not JSON."""
    try:
        return json.dumps(value, allow_nan=False, ensure_ascii=False, separators=(",", ":"))
    except (TypeError, ValueError) as error:
        module.fail_json(msg="%s cannot be written as JSON: %s" % (what, error))


def tool_path(module):
    executable = module.params["executable"]
    if executable is None:
        return module.get_bin_path(TOOL, required=True)
    if not (os.path.isfile(executable) and os.access(executable, os.X_OK)):
        module.fail_json(msg="executable '%s' is not a program this user may run" % executable)
    return executable


def wait_text(seconds):
    """--wait's argument: the tool reads it with strtod, which knows "inf"."""
    if seconds == float("inf"):
        return "inf"
    return repr(seconds)


def tool_arguments(module):
    """The tool's argument list, its command and its standard input (None: none)."""
    params = module.params
    present = params["state"] == "present"
    args = [tool_path(module), "--file", params["path"], "--format", "json"]
    if module.check_mode:
        args.append("--dry-run")
    if params["wait"] is not None:
        args += ["--wait", wait_text(params["wait"])]
    if params["expect"] is not None:
        args += ["--expect", params["expect"]]
    if params["force"] and present:
        args.append("--force")

    if params["members"] is not None:
        # The change set goes on standard input: no limit on the length of
        # an argument, and nothing of it shows in the process list.
        args += ["apply", "--state", params["state"], "--", "-"]
        return args, "apply", json_text(module, "members", params["members"])

    pointer = params["pointer"]
    if not pointer.startswith("/"):
        # The tool takes a word without "/" as the name of one top-level
        # member, dots included; only a JSON Pointer means the same to the
        # tool whatever the name holds.
        module.fail_json(
            msg="pointer must be a JSON Pointer beginning with '/', such as '/%s'"
            % pointer.replace("~", "~0").replace("/", "~1")
        )
    if present:
        args += ["set", "--", pointer, json_text(module, "value", params["value"])]
        return args, "set", None
    args += ["unset", "--", pointer]
    return args, "unset", None


def tool_document(stdout):
    """The tool's JSON document, or None when it printed none."""
    try:
        document = json.loads(stdout)
    except ValueError:
        return None
    return document if isinstance(document, dict) else None


def diff_text(document):
    if document is None:
        return ""
    return json.dumps(document, indent=4, sort_keys=True, ensure_ascii=False) + "\n"


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type="path", default="/var/packages/Vexora/etc/settings"),
            pointer=dict(type="str"),
            value=dict(type="raw"),
            members=dict(type="dict"),
            state=dict(type="str", choices=["present", "absent"], default="present"),
            wait=dict(type="float"),
            expect=dict(type="str"),
            force=dict(type="bool", default=False),
            executable=dict(type="path"),
        ),
        mutually_exclusive=[("pointer", "members"), ("value", "members")],
        required_one_of=[("pointer", "members")],
        # A pointer to set needs its value; "value: null" counts as given,
        # since null is a value a member may hold.
        required_if=[("state", "present", ("value", "members"), True)],
        supports_check_mode=True,
    )
    params = module.params
    if params["state"] == "absent" and params["value"] is not None:
        module.fail_json(msg="value is not allowed with state=absent, which removes the member")

    args, command, stdin = tool_arguments(module)
    # A list, never a shell command, and without the expansion of "~" and
    # "$NAME" that run_command otherwise does to every argument: a value is
    # the administrator's text, byte for byte.
    rc, stdout, stderr = module.run_command(
        args, data=stdin, binary_data=True, expand_user_and_vars=False
    )
    message = stderr.strip()
    document = tool_document(stdout)

    # unset of a member the file does not have is exit status 1 with the
    # document ("changed": false): the member is absent, as asked.
    absent_already = command == "unset" and rc == EXIT_NOT_FOUND and document is not None
    if rc not in (EXIT_SUCCESS, EXIT_NOT_CONFIRMED) and not absent_already:
        module.fail_json(
            msg=message or "%s exited with status %d" % (TOOL, rc),
            rc=rc,
            stdout=stdout,
            stderr=stderr,
            cmd=args,
        )
    if document is None:
        if rc == EXIT_NOT_CONFIRMED:
            # The change is in place for every reader; only the tool's
            # account of it is missing.
            module.warn(message)
            module.exit_json(changed=True)
        module.fail_json(
            msg="%s printed no JSON document; the module needs its --format json, format version %d"
            % (TOOL, FORMAT_VERSION),
            rc=rc,
            stdout=stdout,
            stderr=stderr,
            cmd=args,
        )
    if document.get("format_version") != FORMAT_VERSION:
        module.fail_json(
            msg="%s speaks format version %s; this module knows version %d"
            % (TOOL, document.get("format_version"), FORMAT_VERSION),
            rc=rc,
            stdout=stdout,
            stderr=stderr,
            cmd=args,
        )
    changed = document.get("changed")
    if not isinstance(changed, bool):
        module.fail_json(
            msg='the document of %s has no "changed"' % TOOL,
            rc=rc,
            stdout=stdout,
            stderr=stderr,
            cmd=args,
        )

    if rc == EXIT_NOT_CONFIRMED:
        module.warn(message)
        changed = True
    elif message and not absent_already:
        # The tool's notes on a change that went through (a member named
        # like a known setting, the holder of a lock it waited for): the
        # administrator should see them as the shell would show them.
        for line in message.splitlines():
            module.warn(line)

    # No "rc" in the result: Ansible takes any status but 0 there for a
    # failure, and exit statuses 1 and 5 are none here.
    result = dict(
        changed=changed,
        hash=document.get("hash"),
        hash_before=document.get("hash_before"),
        before=document.get("before"),
        after=document.get("after"),
        patch=document.get("patch"),
    )
    if module._diff:
        path = params["path"]
        result["diff"] = dict(
            before=diff_text(result["before"]),
            after=diff_text(result["after"]),
            before_header="%s (%s)" % (path, result["hash_before"]),
            after_header="%s (%s)" % (path, "dry run" if module.check_mode else result["hash"]),
        )
    module.exit_json(**result)


if __name__ == "__main__":
    main()
