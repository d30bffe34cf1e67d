"""What /proc tells about a running process: memory, CPU time, children and
its TCP connections. Everything here reads; nothing changes a process."""

import os
import re
import select
import socket
import time


def rss_kib(pid):
    """Resident set size in KiB, or None once the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def _per_thread(pid, read):
    """{tid: read(the thread's /proc folder)} for each live thread; a thread
    that ends while being read is left out. None once the process is gone."""
    values = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    for tid in tids:
        try:
            values[tid] = read(f"/proc/{pid}/task/{tid}")
        except (OSError, ValueError, IndexError):
            pass
    return values


def thread_cpu_ns(pid):
    """CPU time so far of each live thread, in ns: {tid: ns}. Finer than the
    10 ms ticks of /proc/pid/stat, which an idle app barely moves."""
    def read(task):
        with open(task + "/schedstat") as f:
            return int(f.read().split()[0])
    return _per_thread(pid, read)


def thread_wakeups(pid):
    """Voluntary context switches so far of each live thread: {tid: n}. Each
    one is the thread going to sleep on something (a timer, a socket, a
    futex) and so, once it is woken, one wakeup of the CPU on its behalf."""
    def read(task):
        with open(task + "/status") as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    return int(line.split()[1])
        raise ValueError("no voluntary_ctxt_switches line")
    return _per_thread(pid, read)


def growth_between(before, after):
    """What a per-thread counter (thread_cpu_ns, thread_wakeups) grew by
    between two readings. A thread that ended in between contributes nothing,
    which undercounts only what it did after the first reading: for idle
    apps, pool threads expiring, next to none."""
    return sum(ns - before.get(tid, 0) for tid, ns in after.items())


def threads(pid):
    """How many threads the process runs, or None once it is gone."""
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return None


def descriptor_count(pid):
    """How many descriptors the process holds open, or None once it is gone."""
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return None


_TCP_STATES = {"01": "established", "02": "syn-sent", "06": "time-wait", "07": "closed",
               "08": "close-wait", "0A": "listening"}


def _hex_address(text):
    host, port = text.split(":")
    if len(host) == 8:
        host = ".".join(str(int(host[i:i + 2], 16)) for i in (6, 4, 2, 0))
    else:
        host = "[ipv6]"
    return f"{host}:{int(port, 16)}"


def _socket_kinds(pid):
    """{inode: what the socket is} over the process's network namespace:
    its protocol and, where there is one, its addresses or path."""
    kinds = {}

    def table(name):
        try:
            with open(f"/proc/{pid}/net/{name}") as f:
                next(f)
                return [line.split() for line in f]
        except (OSError, StopIteration):
            return []

    for proto in ("tcp", "tcp6", "udp", "udp6"):
        for cols in table(proto):
            if len(cols) < 10:
                continue
            state = _TCP_STATES.get(cols[3], cols[3]) if proto.startswith("tcp") else "datagram"
            kinds[cols[9]] = f"{proto} {_hex_address(cols[1])} -> {_hex_address(cols[2])} {state}"
    for cols in table("unix"):
        if len(cols) >= 7:
            path = cols[7] if len(cols) > 7 else "unnamed"
            kinds[cols[6]] = f"unix {'stream' if cols[4] == '0001' else 'datagram'} {path}"
    for cols in table("netlink"):
        if len(cols) >= 10:
            kinds[cols[9]] = f"netlink protocol {cols[1]}"
    return kinds


def _unlisted_socket(pid, fd):
    """What a socket that no table of its network lists is: its protocol.
    A TCP socket is left out of the tables once closed (refused, reset, or
    ended by its peer) and before it is bound or connected."""
    try:
        proto = os.getxattr(f"/proc/{pid}/fd/{fd}", "system.sockprotoname").rstrip(b"\0").decode()
    except OSError:
        return "unknown kind"
    return f"{proto}, unbound or closed" if proto.startswith("TCP") else proto


def descriptors(pid):
    """{fd: what it points at} for each open descriptor: the file's path, a
    pipe's inode, an anonymous inode's kind (eventfd, eventpoll, timerfd,
    inotify...), or a socket's inode with its protocol and addresses. Empty
    once the process is gone."""
    found = _fd_targets(pid)
    sockets = {fd: m.group(1) for fd, m in ((fd, _SOCKET.fullmatch(t)) for fd, t in found.items()) if m}
    if sockets:
        kinds = _socket_kinds(pid)
        for fd, inode in sockets.items():
            found[fd] += f" ({kinds.get(inode) or _unlisted_socket(pid, fd)})"
    return found


def state(pid):
    """The one-letter state of the process (R, S, Z...), or None once gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def executable(pid):
    """The path of the program the process runs, or None."""
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def children(pid):
    kids = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                kids += [int(k) for k in f.read().split()]
    except OSError:
        pass
    return kids


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return []


def alive(pid):
    return state(pid) not in (None, "Z", "X")


def child_running(pid, needle):
    """The pid of a child whose command line mentions needle, or None."""
    for kid in children(pid):
        if any(needle in a for a in cmdline(kid)) and alive(kid):
            return kid
    return None


_SOCKET = re.compile(r"socket:\[(\d+)\]")


def _fd_targets(pid):
    """{fd: its /proc link} in the order of the descriptors."""
    targets = {}
    try:
        fds = sorted(os.listdir(f"/proc/{pid}/fd"), key=int)
    except OSError:
        return targets
    for fd in fds:
        try:
            targets[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            pass
    return targets


def _socket_inodes(pid):
    return {m.group(1) for m in map(_SOCKET.fullmatch, _fd_targets(pid).values()) if m}


def connected_to_port(pid, port):
    """How many established TCP connections the process holds to port on
    this network namespace's loopback: evidence that it is polling."""
    inodes = _socket_inodes(pid)
    count = 0
    # Read through the process itself: it may live in a network namespace
    # of its own.
    for table in (f"/proc/{pid}/net/tcp", f"/proc/{pid}/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    cols = line.split()
                    remote_port = int(cols[2].rsplit(":", 1)[1], 16)
                    established = cols[3] == "01"
                    if established and remote_port == port and cols[9] in inodes:
                        count += 1
        except OSError:
            pass
    return count


def rss_by_mapping(pid):
    """Resident KiB per mapping name (library file, [heap], [stack], or
    [anon] for unnamed memory), from /proc/pid/smaps."""
    totals = {}
    name = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split(None, 5)
                if not head:
                    continue
                if re.fullmatch(r"[0-9a-f]+-[0-9a-f]+", head[0]):
                    # The path may hold spaces (the bundle's name does).
                    name = os.path.basename(head[5].strip()) if len(head) > 5 else "[anon]"
                    if name.startswith("[stack:") or name.startswith("[anon:"):
                        name = "[anon]"
                elif head[0] == "Rss:" and name is not None:
                    totals[name] = totals.get(name, 0) + int(head[1])
    except OSError:
        return {}
    return totals


def wait_exit(pid, timeout):
    """Blocks until the process has exited or timeout seconds have passed.
    Returns the monotonic time in ns at which its exit was seen, or None.
    A pidfd wakes us at the exit itself, so no polling interval blurs it."""
    try:
        fd = os.pidfd_open(pid)
    except OSError:
        return time.monotonic_ns()
    try:
        poller = select.poll()
        poller.register(fd, select.POLLIN)
        if poller.poll(int(timeout * 1000)):
            return time.monotonic_ns()
        return None
    finally:
        os.close(fd)


def port_open(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=0.5):
            return True
    except OSError:
        return False


def wait_port(port, is_open, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if port_open(port) == is_open:
            return True
        time.sleep(0.05)
    return False


def http_get(port, path, timeout=1.0):
    """The body of GET path on loopback, or None."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(f"GET {path} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n".encode())
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        return body if head.startswith(b"HTTP/") else None
    except OSError:
        return None
