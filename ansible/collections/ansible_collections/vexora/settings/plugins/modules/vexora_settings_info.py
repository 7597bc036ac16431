#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 The libvexorasettings authors
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)

# Reads the settings file through the host's vexora-settings, as its
# reading commands do: show, check and diff with --format json. None of
# them takes the lock or writes anything, so the module also runs as a user
# who may only read the file.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: vexora_settings_info
short_description: Read the Vexora service's settings, their origin and the file's state
version_added: "1.0.0"
description:
  - Reads the settings file of the Vexora file-search service with the
    C(vexora-settings) tool of the managed host, without the lock and
    without writing anything, so that a user who may only read the file can
    run it.
  - Returns the effective settings (the file completed from the defaults),
    where each member comes from, what the service reads for a known setting
    of another kind than boolean, the file's hash, the verdict of the tool's
    C(check), and the members that differ from this machine's defaults
    (drift).
  - All of it comes from one version of the file; when another writer
    replaced the file between the tool's reads, they are made again.
version_added_collection: vexora.settings
options:
  path:
    description:
      - The settings file.
    type: path
    default: /var/packages/Vexora/etc/settings
  executable:
    description:
      - The path of C(vexora-settings) on the managed host.
      - Without it, C(vexora-settings) is looked for on the PATH (and in the
        C(sbin) folders).
    type: path
attributes:
  check_mode:
    support: full
    description: The module only reads; check mode changes nothing of what it does.
  diff_mode:
    support: none
    description: It changes nothing, so there is nothing to show.
  platform:
    support: full
    platforms: posix
    description: Any POSIX host with C(vexora-settings) and Python.
notes:
  - The result is the file as the service would load it now; a running
    service program sees it only after it rereads the file or restarts (see
    M(vexora.settings.vexora_settings)).
seealso:
  - module: vexora.settings.vexora_settings
requirements:
  - vexora-settings on the managed host
author:
  - The libvexorasettings authors (@libvexorasettings)
"""

EXAMPLES = r"""
- name: Read the settings
  vexora.settings.vexora_settings_info:
  register: settings

- name: Say which hosts differ from the defaults
  ansible.builtin.debug:
    msg: "{{ settings.drift.changed }}"
  when: settings.drift.changed | length > 0

- name: Put back the last good copy where the file does not load
  vexora.settings.vexora_settings:
    state: restored
  when: not settings.check.loads and settings.restorable
"""

RETURN = r"""
exists:
  description: Whether the settings file exists.
  returned: always
  type: bool
  sample: true
hash:
  description:
    - The file's hash, C(sha256:) and the SHA-256 of its bytes, C(none) for no
      file, null where its bytes cannot be read whole.
  returned: always
  type: str
  sample: sha256:2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae
settings:
  description: The effective settings, the file completed from the defaults; null when the file does not load.
  returned: always
  type: dict
  sample: {"enable_keyword_filter": false, "enable_preload_indices": true, "enable_cppjieba_dict": true}
origin:
  description: For each top-level member of C(settings), C(file) or C(default).
  returned: always
  type: dict
  sample: {"enable_keyword_filter": "file", "enable_preload_indices": "default"}
service_reads:
  description: For each known setting the file gives another kind than boolean, the boolean the service reads.
  returned: always
  type: dict
  sample: {}
check:
  description: The verdict of the tool's C(check).
  returned: always
  type: dict
  contains:
    loads:
      description: Whether the file loads (a missing file does; the defaults apply).
      type: bool
    verdict:
      description: C(ok), C(wrong_kind) (a known setting of another kind than boolean) or C(does_not_load).
      type: str
    error:
      description: Why the file does not load; absent when it loads.
      type: str
    problems:
      description: The known settings the service reads otherwise than they are written.
      type: list
    unknown:
      description: The top-level members the service does not know.
      type: list
  sample: {"loads": true, "verdict": "ok", "problems": [], "unknown": ["limits"]}
drift:
  description:
    - What the file holds that this machine's defaults would not give, as the
      tool's C(diff) says; empty sections when the file does not load.
  returned: always
  type: dict
  contains:
    changed:
      description: Each known setting that differs from its default, with C(default) and C(file).
      type: dict
    unknown:
      description: The members the service does not know.
      type: dict
    pinned:
      description: The known settings the file holds at today's default.
      type: dict
  sample: {"changed": {"enable_keyword_filter": {"default": true, "file": false}}, "unknown": {}, "pinned": {}}
restorable:
  description: Whether the last good copy C(PATH.prev) loads, so that the tool's C(restore) would install it.
  returned: always
  type: bool
  sample: false
"""

import json
import os

from ansible.module_utils.basic import AnsibleModule

TOOL = "vexora-settings"
FORMAT_VERSION = 1
# How many times the reads are made again when the file changed between them.
ATTEMPTS = 5


def tool_path(module):
    executable = module.params["executable"]
    if executable is None:
        found = module.get_bin_path(TOOL, required=False)
        if found is None:
            module.fail_json(msg="%s is not installed on this host" % TOOL, reason="not_installed")
        return found
    if not (os.path.isfile(executable) and os.access(executable, os.X_OK)):
        module.fail_json(msg="executable '%s' is not a program this user may run" % executable, reason="not_installed")
    return executable


def read(module, tool, path, command, statuses):
    """The document of one reading command, whose exit status must be one of statuses."""
    args = [tool, "--file", path, "--format", "json"] + command
    rc, stdout, stderr = module.run_command(args, expand_user_and_vars=False)
    try:
        document = json.loads(stdout)
    except ValueError:
        document = None
    if rc not in statuses or not isinstance(document, dict):
        reason = "permission_denied" if "permission denied" in stderr.lower() else "failed"
        module.fail_json(msg=stderr.strip() or "%s exited with status %d" % (TOOL, rc), reason=reason, rc=rc,
                         stdout=stdout, stderr=stderr, cmd=args)
    if document.get("format_version") != FORMAT_VERSION:
        module.fail_json(msg="%s speaks format version %s; this module knows version %d"
                         % (TOOL, document.get("format_version"), FORMAT_VERSION), reason="failed", cmd=args)
    return rc, document


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type="path", default="/var/packages/Vexora/etc/settings"),
            executable=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    path = module.params["path"]
    tool = tool_path(module)
    for dummy in range(ATTEMPTS):
        # check first: it says whether the file loads, which show and diff need.
        rc, check = read(module, tool, path, ["check"], (0, 3, 6))
        if check.get("hash") is None and not check.get("loads"):
            if "presence cannot be checked" in check.get("error", ""):
                module.fail_json(msg=check.get("error"), reason="permission_denied")
        loads = check.get("loads") is True
        show = dict(hash=check.get("hash"), settings=None, origin={}, service_reads={})
        drift = dict(changed={}, unknown={}, pinned={})
        if loads:
            # diff between the two reads that give the hash: when show
            # finds the hash check found, diff read that file too.
            drift = read(module, tool, path, ["diff"], (0,))[1]
            show = read(module, tool, path, ["show", "--origin"], (0,))[1]
        if show.get("hash") == check.get("hash"):
            break
    else:
        module.fail_json(msg="the settings file kept changing while it was read (%d attempts)" % ATTEMPTS,
                         reason="failed")
    verdict = "ok" if rc == 0 else ("wrong_kind" if rc == 6 else "does_not_load")
    result_check = dict(loads=loads, verdict=verdict, problems=check.get("problems", []),
                        unknown=check.get("unknown", []))
    if "error" in check:
        result_check["error"] = check["error"]
    restorable = False
    prev = path + ".prev"
    if os.path.isfile(prev):
        prev_rc = module.run_command([tool, "--file", prev, "--format", "json", "check"],
                                     expand_user_and_vars=False)[0]
        restorable = prev_rc == 0
    module.exit_json(
        changed=False,
        exists=os.path.lexists(path),
        hash=check.get("hash"),
        settings=show.get("settings"),
        origin=show.get("origin", {}),
        service_reads=show.get("service_reads", {}),
        check=result_check,
        drift=dict(changed=drift.get("changed", {}), unknown=drift.get("unknown", {}),
                   pinned=drift.get("pinned", {})),
        restorable=restorable,
    )


if __name__ == "__main__":
    main()
