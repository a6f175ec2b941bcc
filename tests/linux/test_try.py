#!/usr/bin/python3
"""`halvex set MHZ --try SECONDS` and `halvex keep`, the real command on a
terminal of its own (a pseudo-terminal it has as its controlling terminal),
on fabricated sysfs trees and simulated boards. Every ending is read back
from the boards' registers: the BAR files, or the simulated boards' state.

HALVEX_COMMAND: how to run the command under test, as for test_command.py."""
import fcntl
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sysfs_tree as st  # noqa: E402
from test_command import COMMAND, Tree, run  # noqa: E402

NEW = 0x4B05  # 183 MHz, the table's setting
# What the boards hold before: settings no whole MHz of the table gives, and
# on the second board two chips that differ, so only an exact write-back of
# each chip's own setting restores them.
FIRST = [0xE729, 0xE729]
SECOND = [0x3B05, 0x3C05]


# A shell's job, as typed at its prompt: the command in a process group of its
# own in the terminal's foreground, the shell (this) waiting in the same
# session, so that the terminal's Ctrl-Z stops it as it would there. A job
# that stops is killed, with the exit code a shell gives it.
JOB = r"""
import os, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execvp(sys.argv[1], sys.argv[1:])
os.setpgid(pid, pid)
status = os.waitpid(pid, os.WUNTRACED)[1]
if os.WIFSTOPPED(status):
    os.kill(pid, signal.SIGKILL)
    sys.exit(128 + os.WSTOPSIG(status))
sys.exit(os.waitstatus_to_exitcode(status))
"""


def controlling_terminal():
    """In the child: its stdin, a pseudo-terminal's slave, as its
    controlling terminal, its group in the foreground."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Try:
    """The command running on a pseudo-terminal; stdout and stderr piped."""

    def __init__(self, args, env=None, typed_ahead=b"", job_control=False):
        self.master, slave = os.openpty()
        if typed_ahead:
            # In the terminal's input before the command starts.
            os.write(self.master, typed_ahead)
            select.select([slave], [], [], 10)
        full = {k: v for k, v in dict(os.environ, **(env or {})).items() if v is not None}
        command = [*COMMAND, *args]
        if job_control:
            command = [sys.executable, "-c", JOB, *command]
        self.process = subprocess.Popen(command, stdin=slave, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=full, start_new_session=True,
                                        preexec_fn=controlling_terminal)
        os.close(slave)
        self.err = b""

    def wait_for(self, text, timeout=60):
        """Reads stderr until `text` shows; the text read so far."""
        end = time.monotonic() + timeout
        while text.encode() not in self.err:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.process.stderr], [], [], left)[0]:
                raise AssertionError(f"no {text!r} in {self.err!r}")
            part = os.read(self.process.stderr.fileno(), 4096)
            if not part:
                raise AssertionError(f"ended before {text!r}: {self.err!r}")
            self.err += part
        return self.err.decode()

    def type(self, data):
        os.write(self.master, data)

    def hang_up(self):
        os.close(self.master)
        self.master = None

    def finish(self, timeout=60):
        """The exit code, stdout and stderr."""
        out, err = self.process.communicate(timeout=timeout)
        if self.master is not None:
            os.close(self.master)
        return self.process.returncode, out.decode(), (self.err + err).decode()


class TreeTry(Tree):
    def boards(self):
        first = st.vsa100(0, 9, subsystem=0x0002, pll=FIRST[0])
        second = st.vsa100(1, 0, subsystem=0x0002, bar0=0xD8000000, pll=SECOND[0])
        self.make([st.Device(0, 0, 0x8086, 0x7190), first, second])
        path = os.path.join(self.root, "devices", second.name, "resource0")
        with open(path, "r+b") as f:
            f.seek(st.CHIP_WINDOW + 0x44)
            f.write(struct.pack("<I", SECOND[1]))
        return first, second

    def held(self, boards):
        return [self.chips(board) for board in boards]

    def start(self, *args):
        return Try(["--sysfs", self.root, "set", "183", *args])


class Endings(TreeTry):
    # The board lines after the write, and after going back.
    WRITTEN = ["1  0000:00:09.0  2 chips  183 MHz  (183.75 MHz)", "2  0000:01:00.0  2 chips  183 MHz  (183.75 MHz)"]
    BACK = ["1  0000:00:09.0  2 chips  139 MHz  (139.01 MHz)", "2  0000:01:00.0  2 chips  145 MHz  (145.57 MHz)"]

    def test_each_ending_leaves_the_boards_as_it_should(self):
        def keep(_):
            code, out, err = self.halvex("keep")
            self.assertEqual((code, out), (0, ""))
            self.assertRegex(err, r"^halvex: process \d+ keeps the clock it tries\n$")

        # The ending, what brings it, the try's time, its exit code, its last
        # line, and whether the boards keep the new clock.
        went_back = ": each board went back to what it held"
        cases = [
            ("Enter", lambda t: t.type(b"\n"), 30, 0, "kept 183 MHz", True),
            ("halvex keep", keep, 30, 0, "kept 183 MHz, as halvex keep asked", True),
            ("time out", lambda t: None, 1, 124, "not kept in time (1 s)" + went_back, False),
            # A stopped try would hold the clock for as long as it stays stopped.
            ("Ctrl-Z, then time out", lambda t: t.type(b"\x1a"), 1, 124, "not kept in time (1 s)" + went_back, False),
            ("Enter, as a shell's job", lambda t: t.type(b"\n"), 30, 0, "kept 183 MHz", True),
            ("Ctrl-D", lambda t: t.type(b"\x04"), 30, 129, "the terminal closed" + went_back, False),
            ("terminal closed", Try.hang_up, 30, 129, "the terminal closed" + went_back, False),
            ("SIGHUP", lambda t: t.process.send_signal(signal.SIGHUP), 30, 129, "the terminal closed" + went_back,
             False),
            ("SIGINT", lambda t: t.process.send_signal(signal.SIGINT), 30, 130, "interrupted (SIGINT)" + went_back,
             False),
            ("SIGTERM", lambda t: t.process.send_signal(signal.SIGTERM), 30, 143,
             "terminated (SIGTERM)" + went_back, False),
        ]
        for name, act, seconds, status, last, kept in cases:
            with self.subTest(name):
                self.setUp()
                boards = self.boards()
                attempt = Try(["--sysfs", self.root, "set", "183", "--try", str(seconds)],
                              job_control=name.startswith(("Ctrl-Z", "Enter,")))
                said = attempt.wait_for("to keep 183 MHz")
                # A 1 s try may already have gone back on a loaded machine by
                # the time the boards are read; its write shows in its board
                # lines, which are read back from the chips.
                if seconds > 1:
                    self.assertEqual(self.held(boards), [[NEW] * 2] * 2)
                act(attempt)
                code, out, err = attempt.finish()
                self.assertEqual(code, status, err)
                self.assertEqual(err.splitlines()[-1], "halvex: " + last)
                self.assertEqual(self.held(boards), [[NEW] * 2] * 2 if kept else [FIRST, SECOND])
                self.assertEqual(out.splitlines(), self.WRITTEN if kept else self.WRITTEN + self.BACK)
        self.assertEqual(said.splitlines(), [
            "halvex: trying 183 MHz for 30 s, then each board goes back to what it held:",
            "halvex: board 1 (0000:00:09.0): goes back to 139.01 MHz (pllControl 0xE729)",
            "halvex: board 2 (0000:01:00.0): goes back to 145.57 MHz (pllControl 0x3B05 0x3C05)",
            f"halvex: to keep 183 MHz, press Enter, or run in another shell: halvex --sysfs {self.root} keep",
        ])
        self.assertFalse(os.path.exists(os.path.join(self.root, "halvex-try.socket")))

    def test_lines_typed_before_the_clock_is_shown_keep_nothing(self):
        boards = self.boards()
        attempt = Try(["--sysfs", self.root, "set", "183", "--try", "1"], typed_ahead=b"\n\n")
        code, out, err = attempt.finish()
        self.assertEqual(code, 124, err)
        self.assertEqual(self.held(boards), [FIRST, SECOND])

    def test_a_try_with_no_terminal_is_kept_only_by_halvex_keep(self):
        boards = self.boards()
        done = subprocess.run([*COMMAND, "--sysfs", self.root, "set", "183", "--try", "1"], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)
        code, err = done.returncode, done.stderr
        self.assertEqual(code, 124, err)
        self.assertIn(f"halvex: to keep 183 MHz, run in another shell: halvex --sysfs {self.root} keep\n", err)
        self.assertEqual(self.held(boards), [FIRST, SECOND])


class Refusals(TreeTry):
    def test_a_board_that_cannot_be_read_refuses_the_whole_try(self):
        first, second = self.boards()
        os.truncate(os.path.join(self.root, "devices", second.name, "resource0"), 4096)
        before = self.snapshot()
        code, out, err = self.halvex("set", "183", "--try", "30")
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err.splitlines()[-1], "halvex: nothing written: every board tried must be reachable, to go"
                                               " back to what it held")
        self.assertEqual(self.snapshot(), before)

    def test_no_other_set_writes_while_a_try_waits(self):
        # The try would go back over it.
        boards = self.boards()
        first = self.start("--try", "30")
        first.wait_for("to keep")
        cases = [
            (["set", "200", "--try", "30"], f"another clock is being tried on these boards ({self.root}/"
                                            "halvex-try.socket); keep it or let it go back first; nothing written"),
            (["set", "200", "--board", "1"], f"process {first.process.pid} tries a clock on these boards: keep it"
                                             f" (halvex --sysfs {self.root} keep) or let it go back first; nothing"
                                             " written"),
        ]
        for args, problem in cases:
            with self.subTest(args):
                self.assertEqual(self.halvex(*args), (1, "", f"halvex: {problem}\n"))
                self.assertEqual(self.held(boards), [[NEW] * 2] * 2)
        first.type(b"\n")
        self.assertEqual(first.finish()[0], 0)
        self.assertEqual(self.halvex("set", "200", "--board", "1")[0], 0)

    def test_a_stale_rendezvous_is_cleared_and_anything_else_left_alone(self):
        boards = self.boards()
        path = os.path.join(self.root, "halvex-try.socket")
        # A socket nobody listens on any more, as a try killed with SIGKILL
        # leaves it.
        stale = socket.socket(socket.AF_UNIX)
        stale.bind(path)
        stale.close()
        self.assertEqual(self.halvex("keep"), (1, "", "halvex: no clock is being tried on these boards\n"))
        self.assertFalse(os.path.exists(path))
        stale = socket.socket(socket.AF_UNIX)
        stale.bind(path)
        stale.close()
        self.assertEqual(self.halvex("set", "183", "--try", "1")[0], 124)
        self.assertEqual(self.held(boards), [FIRST, SECOND])
        with open(path, "w") as f:
            f.write("not a socket\n")
        before = self.snapshot()
        self.assertEqual(self.halvex("set", "183", "--try", "1"),
                         (1, "", f"halvex: {path} is in the way: it is not a socket; nothing written\n"))
        self.assertEqual(self.halvex("keep"), (1, "", f"halvex: {path} is in the way: it is not a socket\n"))
        self.assertEqual(self.snapshot(), before)

    def test_bad_command_lines(self):
        self.boards()
        before = self.snapshot()
        cases = [
            (["set", "183", "--try"], "not a time from 1 to 86400 seconds: ''"),
            (["set", "183", "--try", "0"], "not a time from 1 to 86400 seconds: '0'"),
            (["set", "183", "--try", "86401"], "not a time from 1 to 86400 seconds: '86401'"),
            (["set", "183", "--try=1s"], "not a time from 1 to 86400 seconds: '1s'"),
            (["set", "183", "--try", "5", "--try", "5"], "--try given twice"),
            (["list", "--try", "5"], "--try goes with set"),
            (["apply", "--try", "5"], "--try goes with set"),
            (["keep", "--board", "1"], "keep takes no --board: it keeps what the try waits with"),
            (["keep", "now"], "unexpected 'now'"),
        ]
        for args, problem in cases:
            with self.subTest(args):
                code, out, err = self.halvex(*args, env={"CLOCK": "183"})
                self.assertEqual((code, out), (64, ""))
                self.assertEqual(err.splitlines()[0], f"halvex: {problem}")
                self.assertEqual(self.snapshot(), before)


class Simulated(unittest.TestCase):
    """The simulated boards: their rendezvous lies beside their state file,
    and the state file shows every chip's register."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="halvex-try-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.folder])
        self.env = {"HALVEX_SIM_STATE": os.path.join(self.folder, "state.txt"),
                    "HALVEX_SIM_BOARDS": "0:9:0x0001:0xC0000008:0xE729:0x4;1:0:0x0002:0xD8000008:0x3B05",
                    "HALVEX_SIM_LOG": os.path.join(self.folder, "calls.log")}

    def chips(self):
        """Every board's pllControl words, from the state file."""
        with open(self.env["HALVEX_SIM_STATE"]) as f:
            return [[int(word, 16) for word in line.split()[3:]] for line in f if line.startswith("board ")]

    def writes(self, pid):
        """Process `pid`'s writes to the chips' registers, from the call log."""
        with open(self.env["HALVEX_SIM_LOG"]) as f:
            return [line.split()[2:4] for line in f if line.startswith(f"{pid} DrvMemWriteDword ")]

    def test_a_chip_that_does_not_take_the_clock_sends_every_board_back_at_once(self):
        # The first board's third chip ignores writes.
        code, out, err = run("--simulate", "set", "183", "--try", "30", env=self.env)
        self.assertEqual(code, 1, err)
        self.assertEqual(out.splitlines(), ["2  0000:01:00.0  2 chips  183 MHz  (183.75 MHz)",
                                            "1  0000:00:09.0  4 chips  139 MHz  (139.01 MHz)",
                                            "2  0000:01:00.0  2 chips  145 MHz  (145.57 MHz)"])
        self.assertEqual(err.splitlines(), [
            "halvex: board 1 (0000:00:09.0): chip 3 of 4 did not hold the clock: 0x4B05 written, 0xE729 read back",
            "halvex: the clock did not take on every board: each board went back to what it held",
        ])
        self.assertEqual(self.chips(), [[0xE729] * 4, [0x3B05] * 2])

    def test_kept_from_another_shell_and_signals_while_going_back(self):
        env = dict(self.env, HALVEX_SIM_BOARDS="0:9:0x0002:0xC0000008:0xE729")
        attempt = Try(["--simulate", "set", "183", "--try", "30"], env=env)
        attempt.wait_for("halvex --simulate keep")
        self.assertTrue(os.path.exists(self.env["HALVEX_SIM_STATE"] + ".try.socket"))
        code, out, err = run("--simulate", "keep", env=env)
        self.assertEqual(code, 0, err)
        self.assertEqual(attempt.finish()[0], 0)
        self.assertEqual(self.chips(), [[NEW] * 2])
        self.assertEqual(run("--simulate", "keep", env=env),
                         (1, "", "halvex: no clock is being tried on these boards\n"))

        # Every ending signal at once: one ending, one way back.
        attempt = Try(["--simulate", "set", "200", "--try", "30"], env=env)
        attempt.wait_for("to keep")
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            attempt.process.send_signal(number)
        code, out, err = attempt.finish()
        self.assertIn(code, (129, 130, 143), err)
        self.assertEqual(self.chips(), [[NEW] * 2])
        self.assertEqual(self.writes(attempt.process.pid), [["0xC0000044", "0x00005205"], ["0xC2000044", "0x00005205"],
                                                            ["0xC0000044", "0x00004B05"], ["0xC2000044", "0x00004B05"]])

    def test_boards_with_no_state_belong_to_one_process(self):
        env = dict(self.env, HALVEX_SIM_STATE="none", HALVEX_SIM_BOARDS="0:9:0x0002:0xC0000008:0xE729")
        code, out, err = run("--simulate", "set", "183", "--try", "1", env=env)
        self.assertEqual(code, 124, err)
        self.assertIn("halvex: nothing can keep it: there is no terminal, and no other process reaches these boards",
                      err)
        self.assertEqual(run("--simulate", "keep", env=env)[0], 1)


if __name__ == "__main__":
    unittest.main()
