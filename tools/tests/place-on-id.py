#!/usr/bin/env python3
"""Starts `sleep SECONDS` as process PID, an id some other process held
before (the kernel's next id is set back for it, and then forward again to
where it was): the checks use it to see that the tools take no later process for
the one that had the id. Prints the process id and exits; the sleep runs on
in a session of its own, with SIGINT, SIGTERM and SIGHUP as their defaults
(a signal meant for the former process would end it), its output on
/dev/null. Exit code 1 when the id could not be had within 30 s (another
process holds it), 3 when the kernel's last given id cannot be set and the
ids are too many to cycle through.

  place-on-id.py PID SECONDS
"""
import os
import signal
import sys
import time


def start_child(seconds):
    pid = os.fork()
    if pid == 0:
        try:
            os.setsid()
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                signal.signal(sig, signal.SIG_DFL)
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            os.execvp("sleep", ["sleep", seconds])
        finally:
            os._exit(127)
    return pid


def last_given():
    try:
        with open("/proc/sys/kernel/ns_last_pid") as f:
            return int(f.read())
    except (OSError, ValueError):
        return None


def set_last(target):
    try:
        with open("/proc/sys/kernel/ns_last_pid", "w") as f:
            f.write(str(target - 1))
        return True
    except OSError:
        return False


def cycle_to(target, deadline):
    """Forks short-lived children until the kernel's next id is the target."""
    with open("/proc/sys/kernel/pid_max") as f:
        pid_max = int(f.read())
    if pid_max > 65536:
        sys.exit(3)
    while time.time() < deadline:
        pid = os.fork()
        if pid == 0:
            os._exit(0)
        os.waitpid(pid, 0)
        if pid == target - 1:
            return
    sys.exit(1)


def main():
    if len(sys.argv) != 3 or not sys.argv[1].isdigit():
        print("usage: place-on-id.py PID SECONDS", file=sys.stderr)
        sys.exit(2)
    target, seconds = int(sys.argv[1]), sys.argv[2]
    deadline = time.time() + 30
    before = last_given()
    settable = set_last(target)
    try:
        while time.time() < deadline:
            if settable:
                set_last(target)
            else:
                cycle_to(target, deadline)
            pid = start_child(seconds)
            if pid == target:
                print(pid)
                return
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            time.sleep(0.05)
        sys.exit(1)
    finally:
        # The machine's next ids go on from where they were: ids freed a
        # moment ago, which other programs may still hold, are not handed
        # out again at once.
        if settable and before is not None and before > target:
            set_last(before + 1)


main()
