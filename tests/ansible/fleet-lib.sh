# shellcheck shell=bash
# A fleet of SSH hosts on this machine, for the fleet stage and its
# benchmark: each host is a network namespace with its own address on a
# bridge and its own sshd (Debian's openssh-server, key authentication only,
# the keys made in the fleet's folder), started in a mount namespace of its
# own that holds /var/packages/Vexora/etc (a folder of the fleet's, where
# the caller reads the host's settings file) and the installed tool under
# /var/packages/Vexora/target, on the PATH as /usr/local/bin/vexora-settings.
# The controller, from which ansible-playbook runs, is one more network
# namespace, which holds the bridge and the address 10.241.0.1/16; the
# hosts are 10.241.1.1, 10.241.1.2, ... Traffic goes only between these
# namespaces: nothing of this machine's own network takes part, and no
# mount reaches this machine's file system (the mount namespaces are
# private; /var, /run and /usr/local/bin of each host are its own tmpfs).
#
# fleet_up DIR COUNT TOOL_PREFIX: makes the fleet; DIR is an empty folder
# (keys, inventory, each host's files, the sshd logs), TOOL_PREFIX the
# folder that an install with --prefix /var/packages/Vexora/target put into
# DESTDIR (that is, DESTDIR/var/packages/Vexora/target). fleet_down removes
# every namespace and process fleet_up made, and is safe to call twice and
# after a partial fleet_up; the caller traps EXIT with it.
# fleet_play LOG ARGS...: ansible-playbook ARGS in the controller namespace
# over SSH, its output in LOG.

fleet_prefix=vxf$$
fleet_dir=""
fleet_count=0
fleet_net=10.241
declare -A fleet_sshd=()

fleet_address() { echo "$fleet_net.1.$1"; }

# The sshd of host i, in its namespaces; its pid in fleet_sshd[i].
fleet_start_sshd() {
  local i=$1 host=$fleet_dir/h$1
  # shellcheck disable=SC2016 # expanded by the host's shell, in its namespace
  ip netns exec "$fleet_prefix-h$i" unshare --mount --propagation private -- sh -c '
    set -e
    host=$1 target=$2
    mount -t tmpfs -o mode=0755 fleet-var /var
    mkdir -p /var/packages/Vexora/etc /var/packages/Vexora/target /var/tmp /var/log /var/lib /var/empty
    chmod 1777 /var/tmp
    ln -s /run /var/run
    mount --bind "$host/etc" /var/packages/Vexora/etc
    mount --bind "$target" /var/packages/Vexora/target
    mount -t tmpfs -o mode=0755 fleet-run /run
    mkdir -m 0755 /run/sshd
    mount -t tmpfs -o mode=0755 fleet-bin /usr/local/bin
    ln -s /var/packages/Vexora/target/bin/vexora-settings /usr/local/bin/vexora-settings
    exec /usr/sbin/sshd -D -e -f "$host/sshd_config"
  ' fleet-host "$host" "$fleet_target" >>"$host/sshd.log" 2>&1 &
  fleet_sshd[$i]=$!
}

# Waits until host i's sshd answers on its port (at most 10 s).
fleet_wait_sshd() {
  local i=$1
  for _ in $(seq 200); do
    if ip netns exec "$fleet_prefix-ctl" bash -c "exec 3<>/dev/tcp/$(fleet_address "$i")/22" 2>/dev/null; then
      return 0
    fi
    kill -0 "${fleet_sshd[$i]}" 2>/dev/null || break
    sleep 0.05
  done
  echo "fleet: the sshd of host h$i did not start:" >&2
  cat "$fleet_dir/h$i/sshd.log" >&2
  return 1
}

fleet_up() {
  fleet_dir=$1 fleet_count=$2 fleet_target=$3
  local i ctl=$fleet_prefix-ctl
  (( fleet_count >= 1 && fleet_count <= 250 )) || { echo "fleet: 1 to 250 hosts" >&2; return 1; }
  mkdir -p "$fleet_dir/keys"
  ssh-keygen -q -t ed25519 -N '' -C fleet-client -f "$fleet_dir/keys/client"
  ssh-keygen -q -t ed25519 -N '' -C fleet-host -f "$fleet_dir/keys/host"
  cp "$fleet_dir/keys/client.pub" "$fleet_dir/keys/authorized_keys"
  chmod 0600 "$fleet_dir/keys/authorized_keys"
  : >"$fleet_dir/known_hosts"

  ip netns add "$ctl"
  ip -n "$ctl" link set lo up
  ip -n "$ctl" link add br0 type bridge
  ip -n "$ctl" addr add "$fleet_net.0.1/16" dev br0
  ip -n "$ctl" link set br0 up
  {
    echo "vexora:"
    echo "  hosts:"
  } >"$fleet_dir/inventory.yml"
  for ((i = 1; i <= fleet_count; i++)); do
    ip netns add "$fleet_prefix-h$i"
    ip -n "$ctl" link add "vh$i" type veth peer name eth0 netns "$fleet_prefix-h$i"
    ip -n "$ctl" link set "vh$i" master br0 up
    ip -n "$fleet_prefix-h$i" link set lo up
    ip -n "$fleet_prefix-h$i" addr add "$(fleet_address "$i")/16" dev eth0
    ip -n "$fleet_prefix-h$i" link set eth0 up
    mkdir -p "$fleet_dir/h$i/etc"
    cat >"$fleet_dir/h$i/sshd_config" <<EOF
ListenAddress $(fleet_address "$i"):22
HostKey $fleet_dir/keys/host
AuthorizedKeysFile $fleet_dir/keys/authorized_keys
PidFile $fleet_dir/h$i/sshd.pid
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
MaxStartups 200
MaxSessions 50
UseDNS no
Subsystem sftp internal-sftp
EOF
    echo "$(fleet_address "$i") $(cat "$fleet_dir/keys/host.pub")" >>"$fleet_dir/known_hosts"
    echo "    h$i: {ansible_host: $(fleet_address "$i")}" >>"$fleet_dir/inventory.yml"
    fleet_start_sshd "$i"
  done
  cat >>"$fleet_dir/inventory.yml" <<EOF
  vars:
    ansible_user: root
    ansible_ssh_private_key_file: $fleet_dir/keys/client
    ansible_ssh_common_args: >-
      -o UserKnownHostsFile=$fleet_dir/known_hosts -o StrictHostKeyChecking=yes
      -o ControlPath=$fleet_dir/cp/%C -o ConnectTimeout=10
    ansible_python_interpreter: /usr/bin/python3
    ansible_remote_tmp: /var/tmp/ansible
    vexora_restart: false
EOF
  mkdir -p "$fleet_dir/cp"
  for ((i = 1; i <= fleet_count; i++)); do
    fleet_wait_sshd "$i" || return 1
  done
}

# Ends every process of host i (its sshd, its sessions, a tool it runs);
# its mount namespace goes with them.
fleet_kill_host() {
  local pid
  for pid in $(ip netns pids "$fleet_prefix-h$1" 2>/dev/null); do
    kill -KILL "$pid" 2>/dev/null || true
  done
  [[ -z ${fleet_sshd[$1]:-} ]] || wait "${fleet_sshd[$1]}" 2>/dev/null || true
  unset "fleet_sshd[$1]"
}

fleet_down() {
  local i pid
  [[ -n $fleet_dir ]] || return 0
  for ((i = 1; i <= fleet_count; i++)); do
    fleet_kill_host "$i"
    ip netns del "$fleet_prefix-h$i" 2>/dev/null || true
  done
  # The controller's ssh connections (ControlPersist masters) and anything
  # else left in its namespace.
  for pid in $(ip netns pids "$fleet_prefix-ctl" 2>/dev/null); do
    kill -KILL "$pid" 2>/dev/null || true
  done
  ip netns del "$fleet_prefix-ctl" 2>/dev/null || true
  fleet_dir=""
}

fleet_play() {
  local log=$1
  shift
  ip netns exec "$fleet_prefix-ctl" env ANSIBLE_PIPELINING=1 ANSIBLE_HOST_KEY_CHECKING=1 \
    ansible-playbook -i "$fleet_dir/inventory.yml" "$@" >"$log" 2>&1
}
