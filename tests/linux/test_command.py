#!/usr/bin/python3
"""The halvex command on fabricated sysfs trees, each first checked with
pciutils' lspci (it must list the same devices), the command register read
back with setpci and every chip's word straight from its BAR file.

HALVEX_COMMAND: how to run the command under test (words split as a shell
would), e.g. a path, or an emulator and a path. HALVEX_VERSION: the version
the build gives it."""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sysfs_tree as st  # noqa: E402

COMMAND = shlex.split(os.environ.get("HALVEX_COMMAND", "halvex"))
HERE = os.path.dirname(os.path.abspath(__file__))
COMPLETION = os.path.join(HERE, "..", "..", "linux", "debian", "halvex.bash-completion")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
USAGE = "Usage: halvex"


def run(*args, env=None, prefix=()):
    """env: variables to set over this process's own; None unsets one."""
    full = {k: v for k, v in dict(os.environ, **(env or {})).items() if v is not None}
    done = subprocess.run([*prefix, *COMMAND, *args], capture_output=True, text=True, env=full, timeout=120)
    return done.returncode, done.stdout, done.stderr


class Tree(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="halvex-sysfs-")
        os.chmod(self.root, 0o755)  # readable by the unprivileged run too
        self.addCleanup(shutil.rmtree, self.root)

    def make(self, devices):
        """Writes the tree and checks that lspci sees exactly these devices."""
        st.write_tree(self.root, devices)
        listed = subprocess.run(["lspci", "-A", "linux-sysfs", "-O", f"sysfs.path={self.root}", "-nD"],
                                capture_output=True, text=True, check=True)
        self.assertEqual(listed.stderr, "")
        seen = {(line.split()[0], line.split()[2]) for line in listed.stdout.splitlines()}
        self.assertEqual(seen, {(d.name, f"{d.vendor:04x}:{d.device:04x}") for d in devices})
        self.devices = devices
        return devices

    def halvex(self, *args, **kw):
        return run("--sysfs", self.root, *args, **kw)

    def command_register(self, device):
        done = subprocess.run(["setpci", "-A", "linux-sysfs", "-O", f"sysfs.path={self.root}",
                               "-s", f"{device.bus:02x}:{device.slot:02x}.{device.function}", "COMMAND"],
                              capture_output=True, text=True, check=True)
        return int(done.stdout, 16)

    def chips(self, board):
        return [st.read_chip(self.root, board, chip) for chip in range(st.chips_for(board.subsystem))]

    def snapshot(self):
        """Every config file, and every word a chip's pllControl could be in."""
        state = {}
        for d in self.devices:
            folder = os.path.join(self.root, "devices", d.name)
            config = os.path.join(folder, "config")
            if os.path.isfile(config):
                with open(config, "rb") as f:
                    state[d.name] = f.read()
            for index, start, size, flags in d.bars:
                path = os.path.join(folder, f"resource{index}")
                if os.path.isfile(path):
                    state[path] = [st.read_chip(self.root, d, c) for c in range(min(size, os.path.getsize(path))
                                                                              // st.CHIP_WINDOW)] \
                        if index == 0 else None
        return state


class ListAndSet(Tree):
    def boards(self):
        # 1, 2 and 4 chips on three buses; BAR0 flag bits on two of them.
        return [
            st.Device(0, 0, 0x8086, 0x7190, cls=0x060000),
            st.Device(0, 3, 0x121A, 0x0005, bars=[(0, 0xF0000000, 32 * st.MIB, st.MEM)]),  # another 3dfx chip
            st.vsa100(0, 9, subsystem=0x0004, bar0=0xE4000000, pll=0xE721),
            st.Device(1, 0, 0x10DE, 0x0009, bars=[(0, 0xE8000000, 16 * st.MIB, st.MEM)]),  # another vendor's 0x0009
            st.vsa100(1, 2, subsystem=0x0009, bar0=0xD8000000, pll=0x3B05, prefetch=False),
            st.vsa100(3, 1, subsystem=0x0001, bar0=0xC0000000, pll=0x4405),
        ]

    def test_list_shows_every_board_in_bus_order(self):
        self.make(self.boards())
        code, out, err = self.halvex("list")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.splitlines(), [
            "1  0000:00:09.0  1 chip  166 MHz  (166.81 MHz)",
            "2  0000:01:02.0  2 chips  145 MHz  (145.57 MHz)",
            "3  0000:03:01.0  4 chips  167 MHz  (167.05 MHz)",
        ])
        self.assertEqual(run("--sysfs", self.root)[1], out)  # list is the default
        self.assertEqual(self.halvex("list", "--board", "2")[1], out.splitlines(True)[1])

    def test_set_writes_every_chip_of_every_board(self):
        devices = self.make(self.boards())
        others = [self.snapshot()[d.name] for d in devices if not hasattr(d, "pll")]
        code, out, err = self.halvex("set", "183")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.splitlines(), [
            "1  0000:00:09.0  1 chip  183 MHz  (183.75 MHz)",
            "2  0000:01:02.0  2 chips  183 MHz  (183.75 MHz)",
            "3  0000:03:01.0  4 chips  183 MHz  (183.75 MHz)",
        ])
        for board in (d for d in devices if hasattr(d, "pll")):
            self.assertEqual(self.chips(board), [0x4B05] * st.chips_for(board.subsystem), board.name)
            self.assertEqual(self.command_register(board), 0x0003, board.name)  # decoding on
        self.assertEqual([self.snapshot()[d.name] for d in devices if not hasattr(d, "pll")], others)

    def test_set_one_board_leaves_the_others_alone(self):
        devices = self.make(self.boards())
        before = self.snapshot()
        code, out, err = self.halvex("set", "166", "-b", "3")
        self.assertEqual((code, out, err), (0, "3  0000:03:01.0  4 chips  166 MHz  (166.81 MHz)\n", ""))
        after = self.snapshot()
        board = devices[5]
        self.assertEqual(self.chips(board), [0xE721] * 4)
        self.assertEqual([k for k in before if before[k] != after[k]],
                         [board.name, os.path.join(self.root, "devices", board.name, "resource0")])

    def test_no_board_found(self):
        self.make([st.Device(0, 0, 0x8086, 0x7190), st.Device(0, 1, 0x121A, 0x0003)])
        self.assertEqual(self.halvex("list"), (2, "", "halvex: no VSA-100 board found\n"))
        self.assertEqual(self.halvex("set", "183")[0], 2)

    def test_missing_tree(self):
        missing = os.path.join(self.root, "nothing")
        self.assertEqual(run("--sysfs", missing, "list"),
                         (1, "", f"halvex: cannot list {missing}/devices: No such file or directory\n"))


class Refusals(Tree):
    def test_unsafe_boards_are_refused_whole(self):
        # The reason, the board, and whether its chip 0 can still be read.
        cases = [
            ("BAR0 is not assigned", st.vsa100(0, 1, bar0=0), False),
            ("BAR0 is not a memory BAR", st.Device(0, 1, 0x121A, 0x0009, subsystem=0x0002,
                                                   bars=[(0, 0xE000, 0x100, st.IO)]), False),
            # 4 chips in a 64 MiB BAR with another board's BAR right behind it.
            ("BAR0 (64 MiB) is smaller than the register windows of its 4 chips (128 MiB)",
             st.vsa100(0, 1, subsystem=0x0001, bar0=0xD0000000, bar0_size=64 * st.MIB), True),
            ("its chips' register windows lie past 4 GiB",
             st.vsa100(0, 1, subsystem=0x0001, bar0=0xFC000000, pll=0x3B05), True),
        ]
        for reason, unsafe, readable in cases:
            with self.subTest(reason):
                self.setUp()
                good = st.vsa100(0, 2, subsystem=0x0002, bar0=0xD4000000, pll=0x3B05)
                self.make([unsafe, good])
                before = self.snapshot()
                code, out, err = self.halvex("set", "183")
                self.assertEqual(code, 1)
                self.assertEqual(err, f"halvex: board 1 (0000:00:01.0): refused, nothing written: {reason}\n")
                self.assertEqual(out, "2  0000:00:02.0  2 chips  183 MHz  (183.75 MHz)\n")
                after = self.snapshot()
                self.assertEqual([k for k in before if k.startswith(os.path.join(self.root, "devices", unsafe.name))
                                  and before[k] != after[k]], [])
                self.assertEqual(after[unsafe.name], before[unsafe.name])
                self.assertEqual(self.chips(good), [0x4B05, 0x4B05])
                code, out, err = self.halvex("list")
                self.assertEqual(code, 0 if readable else 1)
                first = out.splitlines()[0]
                self.assertEqual(first.endswith("MHz)"), readable, first)
                if not readable:
                    self.assertTrue(first.endswith(f"cannot read the clock: {reason}"), first)
                    self.assertEqual(self.snapshot()[unsafe.name], before[unsafe.name])  # not even decoding

    def test_board_outside_domain_0_or_on_bus_255_is_warned_about(self):
        self.make([st.vsa100(0, 1), st.vsa100(0, 2, domain=1), st.vsa100(0xFF, 0, bar0=0xC0000000)])
        code, out, err = self.halvex("list")
        self.assertEqual((code, out), (0, "1  0000:00:01.0  1 chip  166 MHz  (166.81 MHz)\n"))
        self.assertEqual(err.splitlines(), [
            "halvex: warning: 0000:ff:00.0: a VSA-100 board on bus ff, which halvex cannot address (it reaches"
            " boards in domain 0000 on buses 00 to fe); skipped",
            "halvex: warning: 0001:00:02.0: a VSA-100 board outside PCI domain 0000, which halvex cannot address"
            " (it reaches boards in domain 0000 on buses 00 to fe); skipped",
        ])

    def test_bad_command_lines_write_nothing(self):
        self.make([st.vsa100(0, 1, subsystem=0x0002), st.vsa100(1, 1)])
        before = self.snapshot()
        cases = [
            (["set"], "set needs a clock in MHz"),
            (["set", "183x"], "not a clock from 50 to 220 MHz: '183x'"),
            (["set", "49"], "not a clock from 50 to 220 MHz: '49'"),
            (["set", "221"], "not a clock from 50 to 220 MHz: '221'"),
            (["set", "-1"], "not a clock from 50 to 220 MHz: '-1'"),
            (["set", "4294967479"], "not a clock from 50 to 220 MHz: '4294967479'"),
            (["set", "183", "--board", "3"], "no board 3: 2 found"),
            (["set", "183", "--board", "0"], "not a board number: '0'"),
            (["set", "183", "--board"], "not a board number: ''"),
            (["set", "183", "--board=1", "-b", "2"], "--board given twice"),
            (["set", "183", "184"], "unexpected '184'"),
            (["list", "extra"], "unexpected 'extra'"),
            (["--bogus"], "unknown option '--bogus'"),
            (["--simulate", "set", "183"], "--sysfs and --simulate exclude each other"),
            (["set", "183", "--boot"], "--boot goes with apply only"),
            (["apply", "--resume", "--boot"], "--resume and --boot exclude each other"),
            (["guard"], "guard needs wait or stop"),
            (["guard", "list"], "guard needs wait or stop"),
        ]
        for args, problem in cases:
            with self.subTest(args):
                code, out, err = self.halvex(*args)
                self.assertEqual((code, out), (64, ""))
                self.assertEqual(err.splitlines()[0], f"halvex: {problem}")
                self.assertIn(USAGE, err)
                self.assertEqual(self.snapshot(), before)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run a command as nobody")
    def test_unprivileged_run_is_told_to_run_as_root(self):
        if run("--version", prefix=AS_NOBODY)[0] != 0:
            self.skipTest(f"user nobody cannot run {' '.join(COMMAND)} (a folder above it is private)")
        board = self.make([st.vsa100(1, 0, subsystem=0x0002, pll=0x3B05)])[0]
        before = self.snapshot()
        code, out, err = self.halvex("set", "183", prefix=AS_NOBODY)
        config = f"{self.root}/devices/0000:01:00.0/config"
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, f"halvex: board 1 (0000:01:00.0): refused, nothing written: cannot write {config}:"
                              " Permission denied (run as root)\n")
        self.assertEqual(self.snapshot(), before)
        self.assertEqual(self.command_register(board), 0)
        code, out, err = self.halvex("list", prefix=AS_NOBODY)
        self.assertEqual((code, out), (1, f"1  0000:01:00.0  2 chips  cannot read the clock: cannot write {config}:"
                                          " Permission denied (run as root)\n"))
        self.assertEqual(self.snapshot(), before)


class DamagedTrees(Tree):
    """Trees a healthy kernel never shows, as --sysfs lets them come from
    anywhere: every run ends with a message naming the file and the reason,
    and a board found wanting gets no write at all."""

    def damage(self, board, name, how):
        path = os.path.join(self.root, "devices", board.name, name)
        if how == "short":
            os.truncate(path, 4096)
        elif how in ("directory", "fifo"):
            os.remove(path)
            os.mkdir(path) if how == "directory" else os.mkfifo(path)
        elif how.startswith("/dev/"):
            os.remove(path)
            os.symlink(how, path)  # a device node where sysfs has a regular file
        else:
            with open(path, "w") as f:
                f.write(how)
        return path

    def test_a_damaged_board_is_refused_and_the_others_written(self):
        cases = [
            ("resource0", "short", "cannot map {path}: the file holds 4096 bytes, fewer than its BAR's 67108864"),
            ("resource0", "directory", "cannot open {path}: Is a directory"),
            ("resource0", "fifo", "cannot map {path}: not a regular file"),
            ("resource0", "/dev/zero", "cannot map {path}: not a regular file"),
            ("resource", "directory", "cannot read {path}: Is a directory"),
            ("resource", "", "cannot read the BARs from {path}: line 1 (BAR0) is missing"),
            ("resource", "0x00000000e0000000 0x00000000e3ffffff 0x0000000000000200\n",
             "cannot read the BARs from {path}: line 2 (BAR1) is missing"),
            ("resource", "0xe0000000 0xe3ffffff\n" + "0x0 0x0 0x0\n" * 5,
             'cannot read the BARs from {path}: line 1 is not three hexadecimal numbers "0xSTART 0xEND 0xFLAGS"'),
            ("resource", "  0xe0000000 0xe3ffffff 0x200\n" + "0x0 0x0 0x0\n" * 5,
             'cannot read the BARs from {path}: line 1 is not three hexadecimal numbers "0xSTART 0xEND 0xFLAGS"'),
            # The kernel's placement against configuration space (BAR0 reads
            # 0xE0000000): resource0 would map the kernel's, not the board's.
            ("resource", "0xd0000000 0xd3ffffff 0x200\n" + "0x0 0x0 0x0\n" * 5,
             "BAR0 reads 0xE0000000 but the kernel placed it at 0xD0000000"),
            ("resource", "0x0 0x0 0x0\n" * 6, "BAR0 reads 0xE0000000 but the kernel has not placed it in memory"),
        ]
        for name, how, reason in cases:
            with self.subTest(name=name, how=how):
                self.setUp()
                damaged = st.vsa100(0, 1, subsystem=0x0002)
                good = st.vsa100(0, 2, bar0=0xD4000000, pll=0x3B05)
                self.make([damaged, good])
                path = self.damage(damaged, name, how)
                before = self.snapshot()
                code, out, err = self.halvex("set", "183")
                self.assertEqual((code, out), (1, "2  0000:00:02.0  1 chip  183 MHz  (183.75 MHz)\n"))
                self.assertEqual(err, "halvex: board 1 (0000:00:01.0): refused, nothing written: "
                                      + reason.format(path=path) + "\n")
                after = self.snapshot()
                self.assertEqual(after[damaged.name], before[damaged.name])
                if how != "short" and os.path.isfile(os.path.join(os.path.dirname(path), "resource0")):
                    self.assertEqual(self.chips(damaged), [0xE721] * 2)
                self.assertEqual(self.chips(good), [0x4B05])

    def test_boards_whose_bars_overlap_are_both_refused(self):
        first, second = st.vsa100(0, 9), st.vsa100(2, 20, subsystem=0x0002, bar0=0xE0000000)
        self.make([first, second, st.vsa100(1, 0, bar0=0xD0000000, pll=0x3B05)])
        before = self.snapshot()
        code, out, err = self.halvex("set", "183")
        self.assertEqual((code, out), (1, "2  0000:01:00.0  1 chip  183 MHz  (183.75 MHz)\n"))
        self.assertEqual(err.splitlines(), [
            "halvex: board 1 (0000:00:09.0): refused, nothing written: BAR0 overlaps BAR0 of another VSA-100 board,"
            " 0000:02:14.0",
            "halvex: board 3 (0000:02:14.0): refused, nothing written: BAR0 overlaps BAR0 of another VSA-100 board,"
            " 0000:00:09.0",
        ])
        after = self.snapshot()
        for board in (first, second):
            self.assertEqual(after[board.name], before[board.name])
            self.assertEqual(self.chips(board), [0xE721] * st.chips_for(board.subsystem))

    def test_another_devices_unreadable_config_is_not_the_boards(self):
        board = st.vsa100(0, 9)
        other = st.Device(0, 7, 0x8086, 0x7111, function=1)
        self.make([st.Device(0, 7, 0x8086, 0x7110), other, board])
        self.damage(other, "config", "directory")
        self.assertEqual(self.halvex("set", "183"), (0, "1  0000:00:09.0  1 chip  183 MHz  (183.75 MHz)\n", ""))

    def test_a_board_whose_config_cannot_be_read_ends_the_run(self):
        for how in ("fifo", "/dev/zero"):
            with self.subTest(how):
                self.setUp()
                board = st.vsa100(0, 9)
                self.make([board, st.vsa100(0, 10)])
                path = self.damage(board, "config", how)
                before = self.snapshot()
                self.assertEqual(self.halvex("set", "183"), (1, "", f"halvex: cannot read {path}: not a regular file\n"))
                self.assertEqual(self.snapshot(), before)
                self.assertEqual(self.chips(board), [0xE721])

    def test_names_the_kernel_does_not_make_are_not_devices(self):
        self.make([st.vsa100(0, 9)])
        devices = os.path.join(self.root, "devices")
        for name in ("0000:00:0A.0", "00000:00:0a.0", "0000:0:0a.0", "0000:00:0a.0x", "0000:00:20.0", "0000:00:0a.8"):
            shutil.copytree(os.path.join(devices, "0000:00:09.0"), os.path.join(devices, name))
        self.assertEqual(self.halvex("list"), (0, "1  0000:00:09.0  1 chip  166 MHz  (166.81 MHz)\n", ""))


class Apply(Tree):
    """`apply`, as halvex.service runs it: CLOCK and BOARD come from
    /etc/default/halvex through the environment systemd hands over."""
    NOT_SET = "halvex: no clock set (CLOCK is empty or unset), nothing written\n"

    def apply(self, settings, *args):
        return self.halvex("apply", *args, env=dict({"CLOCK": None, "BOARD": None}, **settings))

    def boards(self):
        return self.make([st.vsa100(0, 1, subsystem=0x0002, pll=0x3B05), st.Device(0, 2, 0x8086, 0x7190),
                          st.vsa100(1, 1, bar0=0xD0000000), st.vsa100(2, 0, subsystem=0x0001, bar0=0xC0000000)])

    def test_no_clock_writes_nothing(self):
        self.boards()
        before = self.snapshot()
        for settings in ({}, {"CLOCK": ""}, {"CLOCK": "", "BOARD": "2"}, {"BOARD": "9"}):
            with self.subTest(settings):
                self.assertEqual(self.apply(settings), (0, self.NOT_SET, ""))
                self.assertEqual(self.snapshot(), before)

    def test_writes_the_clock_into_the_boards_asked_for(self):
        line = {1: "1  0000:00:01.0  2 chips  183 MHz  (183.75 MHz)", 2: "2  0000:01:01.0  1 chip  183 MHz  (183.75 MHz)",
                3: "3  0000:02:00.0  4 chips  183 MHz  (183.75 MHz)"}
        cases = [({"CLOCK": "183"}, (), [1, 2, 3]),
                 ({"CLOCK": "183", "BOARD": ""}, (), [1, 2, 3]),
                 ({"CLOCK": "183", "BOARD": "2"}, (), [2]),
                 ({"CLOCK": "183", "BOARD": "1"}, ("--board", "3"), [3])]  # the command line wins
        for settings, args, written in cases:
            with self.subTest(settings=settings, args=args):
                self.setUp()
                devices = self.boards()
                boards = [d for d in devices if hasattr(d, "pll")]
                before = [self.chips(b) for b in boards]
                code, out, err = self.apply(settings, *args)
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(out.splitlines(), [line[n] for n in written])
                for number, board in enumerate(boards, 1):
                    expected = [0x4B05] * st.chips_for(board.subsystem) if number in written else before[number - 1]
                    self.assertEqual(self.chips(board), expected, board.name)

    def test_refused_board_fails_and_the_others_are_written(self):
        good = st.vsa100(0, 2, subsystem=0x0002, bar0=0xD4000000, pll=0x3B05)
        self.make([st.vsa100(0, 1, bar0=0), good])
        code, out, err = self.apply({"CLOCK": "183"})
        self.assertEqual((code, out), (1, "2  0000:00:02.0  2 chips  183 MHz  (183.75 MHz)\n"))
        self.assertEqual(err, "halvex: board 1 (0000:00:01.0): refused, nothing written: BAR0 is not assigned\n")
        self.assertEqual(self.chips(good), [0x4B05, 0x4B05])

    def test_bad_settings_write_nothing(self):
        self.boards()
        before = self.snapshot()
        cases = [
            ({"CLOCK": "fast"}, "CLOCK is not a clock from 50 to 220 MHz: 'fast'"),
            ({"CLOCK": "49"}, "CLOCK is not a clock from 50 to 220 MHz: '49'"),
            ({"CLOCK": "221"}, "CLOCK is not a clock from 50 to 220 MHz: '221'"),
            ({"CLOCK": "183 "}, "CLOCK is not a clock from 50 to 220 MHz: '183 '"),
            ({"CLOCK": "183", "BOARD": "0"}, "BOARD is not a board number: '0'"),
            ({"CLOCK": "183", "BOARD": "two"}, "BOARD is not a board number: 'two'"),
            ({"CLOCK": "183", "BOARD": "4"}, "no board 4: 3 found"),
        ]
        for settings, problem in cases:
            with self.subTest(settings):
                code, out, err = self.apply(settings)
                self.assertEqual((code, out), (64, ""))
                self.assertEqual(err.splitlines()[0], f"halvex: {problem}")
                self.assertEqual(self.snapshot(), before)


class BootGuard(Tree):
    """`apply --boot` and `--resume`, as the service's units run them, and
    the guard's own steps, with the state folder in a temporary folder
    (STATE_DIRECTORY, as systemd sets it). A boot that stopped is played by
    giving the record another boot's identifier; the boards forget their
    clock as at a power-off by being made anew."""
    EARLIER_BOOT = "7d1c0c52-3a4e-4f0b-9a61-0d5b2e8c9f10"
    HELD_BACK = "halvex: 183 MHz held back, nothing written: the boot that wrote it at "

    def setUp(self):
        super().setUp()
        self.state = os.path.join(self.root, "state")
        os.mkdir(self.state)
        self.record_path = os.path.join(self.state, "guard")
        with open("/proc/sys/kernel/random/boot_id") as f:
            self.this_boot = f.read().strip()

    def boards(self):
        shutil.rmtree(os.path.join(self.root, "devices"), ignore_errors=True)
        self.board = st.vsa100(0, 1, subsystem=0x0002, pll=0x3B05)
        self.make([self.board, st.vsa100(1, 1, bar0=0xD0000000)])

    def guarded(self, *args, clock="183", board=None, guard=None):
        env = {"CLOCK": clock, "BOARD": board, "GUARD_SECONDS": guard, "STATE_DIRECTORY": self.state}
        return self.halvex(*args, env=env)

    def record(self):
        with open(self.record_path) as f:
            return dict(line.split("=", 1) for line in f.read().splitlines())

    def stop_this_boot(self):
        """The machine stops with the record as it is; the next boot finds it."""
        with open(self.record_path) as f:
            text = f.read()
        with open(self.record_path, "w") as f:
            f.write(text.replace(self.this_boot, self.EARLIER_BOOT))
        self.boards()

    def test_a_boot_that_stopped_holds_its_clock_back_until_restarted(self):
        self.boards()
        code, out, err = self.guarded("apply", "--boot")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(self.chips(self.board), [0x4B05, 0x4B05])
        self.assertEqual(self.record(), {"state": "pending", "boot": self.this_boot, "clock": "183", "board": "",
                                         "written": self.record()["written"], "running": self.record()["running"]})
        self.stop_this_boot()
        before = self.snapshot()
        for step in (("apply", "--boot"), ("apply", "--resume"), ("apply", "--resume")):
            with self.subTest(step):
                code, out, err = self.guarded(*step)
                self.assertEqual((code, out), (0, ""))
                self.assertTrue(err.startswith(self.HELD_BACK), err)
                self.assertTrue(err.endswith(" stopped before it was known to hold; "
                                             "to apply it again: systemctl restart halvex\n"), err)
                self.assertEqual(self.snapshot(), before)
                self.assertEqual((self.record()["state"], self.record()["boot"]), ("holding", self.this_boot))
        # Any user's list says so too.
        code, out, err = run("--sysfs", self.root, "list", env={"STATE_DIRECTORY": self.state})
        self.assertEqual((code, len(out.splitlines())), (0, 2))
        self.assertTrue(err.startswith(self.HELD_BACK), err)
        # A boot after that holds back still; the service started again in
        # it is the user's doing, and applies.
        self.stop_this_boot()
        self.assertEqual(self.guarded("apply", "--boot")[:2], (0, ""))
        self.assertEqual(self.snapshot(), before)
        code, out, err = self.guarded("apply", "--boot")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(self.chips(self.board), [0x4B05, 0x4B05])
        self.assertEqual((self.record()["state"], self.record()["boot"]), ("pending", self.this_boot))
        self.assertEqual(run("--sysfs", self.root, "list", env={"STATE_DIRECTORY": self.state})[2], "")

    def test_another_clock_or_board_ends_the_hold(self):
        for settings, chips in (({"clock": "166"}, [0xE721, 0xE721]), ({"board": "1"}, [0x4B05, 0x4B05])):
            with self.subTest(settings):
                self.boards()
                self.guarded("apply", "--boot")
                self.stop_this_boot()
                code, out, err = self.guarded("apply", "--resume", **settings)
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(self.chips(self.board), chips)

    def test_guard_time_or_an_orderly_stop_records_the_clock_held(self):
        for steps in ((("guard", "wait"),), (("guard", "stop"),), (("apply", "--resume"), ("guard", "wait"))):
            with self.subTest(steps):
                self.boards()
                self.guarded("apply", "--boot")
                written = self.record()["running"]
                for step in steps:
                    started = time.monotonic()
                    code, out, err = self.guarded(*step, guard="1")
                    self.assertEqual((code, err), (0, ""))
                self.assertIn("183 MHz held", out)
                if steps[0] == ("guard", "wait"):
                    self.assertGreaterEqual(time.monotonic() - started, 0.9, "the guard time")
                self.assertEqual(self.record()["state"], "held")
                if steps[0] == ("apply", "--resume"):
                    self.assertGreater(int(self.record()["running"]), int(written), "the resume's write")
                self.stop_this_boot()
                self.assertEqual(self.guarded("apply", "--boot")[2], "")
                self.assertEqual(self.chips(self.board), [0x4B05, 0x4B05])

    def test_guard_steps_leave_other_boots_records_alone(self):
        self.boards()
        self.guarded("apply", "--boot")
        self.stop_this_boot()
        with open(self.record_path) as f:
            stopped = f.read()
        for step in (("guard", "wait"), ("guard", "stop")):
            with self.subTest(step):
                started = time.monotonic()
                self.assertEqual(self.guarded(*step, guard="60"), (0, "", ""))
                self.assertLess(time.monotonic() - started, 30)
                with open(self.record_path) as f:
                    self.assertEqual(f.read(), stopped)

    def test_no_durable_record_no_write(self):
        self.boards()
        before = self.snapshot()
        os.rmdir(self.state)
        code, out, err = self.guarded("apply", "--boot")
        self.assertEqual((code, out), (1, ""))
        self.assertIn(f"cannot open the state folder {self.state}, nothing written", err)
        os.mkdir(self.state)
        for text in ("state=pending\n", "", "state=held\nboot=x\n"):
            with self.subTest(text), open(self.record_path, "w") as f:
                f.write(text)
            code, out, err = self.guarded("apply", "--boot")
            self.assertEqual((code, out), (1, ""))
            self.assertEqual(err, f"halvex: {self.record_path} is not a record halvex wrote; remove it to have "
                                  "the clock applied again; nothing written\n")
        os.unlink(self.record_path)
        for guard in ("0", "86401", "2m"):
            with self.subTest(guard=guard):
                self.assertEqual(self.guarded("apply", "--boot", guard=guard),
                                 (64, "", f"halvex: GUARD_SECONDS is not a number of seconds from 1 to 86400: "
                                          f"'{guard}'\n"))
        self.assertEqual(self.snapshot(), before)
        self.assertFalse(os.path.exists(self.record_path))


@unittest.skipUnless(os.path.exists(BASH_COMPLETION), "bash-completion is not installed")
class Completion(unittest.TestCase):
    """The bash completion shipped in the package, with bash-completion's
    own library, completing as bash would at the end of a line."""
    SCRIPT = r"""
source "$BASH_COMPLETION"
source "$COMPLETION"
COMP_LINE=$LINE COMP_POINT=${#LINE}
read -ra COMP_WORDS <<<"$LINE"
[[ $LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_halvex halvex "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
"""

    @classmethod
    def setUpClass(cls):
        # "halvex" on PATH is the command under test, as the completion runs it.
        cls.folder = tempfile.mkdtemp(prefix="halvex-completion-")
        os.chmod(cls.folder, 0o755)
        with open(os.path.join(cls.folder, "halvex"), "w") as f:
            f.write(f'#!/bin/sh\nexec {shlex.join(COMMAND)} "$@"\n')
        os.chmod(os.path.join(cls.folder, "halvex"), 0o755)
        cls.tree = os.path.join(cls.folder, "tree")
        st.write_tree(cls.tree, [st.vsa100(0, 1), st.vsa100(1, 0, subsystem=0x0002), st.vsa100(4, 2)])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def complete(self, line):
        env = dict(os.environ, BASH_COMPLETION=BASH_COMPLETION, COMPLETION=COMPLETION, LINE=line,
                   PATH=f"{self.folder}:{os.environ['PATH']}", HALVEX_SIM_STATE="none")
        env.pop("HALVEX_SIM_BOARDS", None)
        done = subprocess.run(["bash", "--norc", "-c", self.SCRIPT], capture_output=True, text=True, env=env,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return sorted(filter(None, done.stdout.splitlines()))

    def test_completes_commands_options_and_board_numbers(self):
        cases = [
            ("halvex ", ["apply", "keep", "list", "set"]),
            ("halvex k", ["keep"]),
            ("halvex --simulate set 183 --t", ["--try"]),
            ("halvex set 183 --try ", []),
            ("halvex --simulate s", ["set"]),
            ("halvex --s", ["--simulate", "--sysfs"]),
            ("halvex list ", []),
            ("halvex set ", []),
            ("halvex --simulate set 183 --board ", ["1", "2"]),
            (f"halvex --sysfs {self.tree} list -b ", ["1", "2", "3"]),
            (f"halvex --sysfs={self.tree} apply --board 3", ["3"]),
        ]
        for line, expected in cases:
            with self.subTest(line):
                self.assertEqual(self.complete(line), expected)


class HostileText(unittest.TestCase):
    """Words, settings and names from outside reach the terminal escaped:
    what was there is shown, nothing in it drives the terminal."""

    def test_each_source_of_outside_text_is_shown_escaped(self):
        usage = "not a clock from 50 to 220 MHz: "
        long_word = "\x1b" * 5000
        cases = [
            # (arguments, environment, what stderr's first line quotes)
            (["set", "18\x1b[31mX"], {}, usage + "'18\\e[31mX'"),
            (["set", long_word], {}, usage + "'" + "\\e" * 5000 + "'"),
            (["set", b"\xff\xfe\\ caf\xc3\xa9"], {}, usage + "'\\xff\\xfe\\\\ caf\u00e9'"),
            (["list", "--board", "1\a"], {}, "not a board number: '1\\a'"),
            (["--\x1b[2J"], {}, "unknown option '--\\e[2J'"),
            (["list", "\x9b"], {}, "unexpected '\\xc2\\x9b'"),
            (["apply"], {"CLOCK": "1\x1b]0;title\a"}, "CLOCK is " + usage + "'1\\e]0;title\\a'"),
            (["apply"], {"CLOCK": "183", "BOARD": b"\xc0\xaf\r"}, "BOARD is not a board number: '\\xc0\\xaf\\r'"),
            (["--sysfs", "/nonexistent/\x1b[2J\t", "list"], {}, "cannot list /nonexistent/\\e[2J\\t/devices: "
             "No such file or directory"),
            (["--simulate"], {"HALVEX_SIM_OPEN": "5\x1b[8m"}, "HALVEX_SIM_OPEN is not a number: '5\\e[8m'"),
            (["--simulate"], {"HALVEX_SIM_BOARDS": "0:9:4:\x07"},
             "HALVEX_SIM_BOARDS is not a board description: '0:9:4:\\a'"),
        ]
        for args, env, shown in cases:
            with self.subTest(args=args, env=env):
                code, out, err = run(*args, env=dict({"CLOCK": None, "BOARD": None, "HALVEX_SIM_STATE": "none"},
                                                     **env))
                self.assertNotEqual(code, 0)
                self.assertEqual(err.splitlines()[0], "halvex: " + shown)
                for text in (out, err):
                    self.assertFalse([c for c in text if ord(c) < 0x20 and c != "\n" or 0x7F <= ord(c) <= 0x9F],
                                     text)

    def test_the_simulated_open_status_is_a_number_or_refused(self):
        failed = "halvex: the simulated access method did not open\n"
        for status, expected in (("0x0", ""), ("0", ""), ("5", failed), ("0xFFFFFFFF", failed),
                                 ("4294967296", None), (" 5", None), ("-1", None), ("5x", None)):
            with self.subTest(status):
                code, _, err = run("--simulate", env={"HALVEX_SIM_OPEN": status, "HALVEX_SIM_STATE": "none"})
                refused = f"halvex: HALVEX_SIM_OPEN is not a number: '{status}'\n"
                self.assertEqual((code, err), (1 if expected != "" else 0, refused if expected is None else expected))


class Elsewhere(unittest.TestCase):
    @unittest.skipUnless(os.path.isdir("/sys/bus/pci/devices"), "this machine shows no PCI devices")
    def test_the_machines_own_tree_has_no_board(self):
        own = subprocess.run(["lspci", "-n", "-d", "121a:0009"], capture_output=True, text=True)
        if own.stdout.strip():
            self.skipTest("this machine has a VSA-100 board")
        self.assertEqual(run("list"), (2, "", "halvex: no VSA-100 board found\n"))

    def test_simulated_boards_keep_their_clock(self):
        with tempfile.TemporaryDirectory() as folder:
            env = {"HALVEX_SIM_STATE": os.path.join(folder, "state.txt")}
            self.assertEqual(run("--simulate", env=env), (0, "1  0000:00:09.0  1 chip  166 MHz  (166.81 MHz)\n"
                                                              "2  0000:01:00.0  2 chips  145 MHz  (145.57 MHz)\n", ""))
            self.assertEqual(run("--simulate", "set", "183", "--board", "2", env=env),
                             (0, "2  0000:01:00.0  2 chips  183 MHz  (183.75 MHz)\n", ""))
            self.assertEqual(run("--simulate", "list", env=env)[1].splitlines()[1],
                             "2  0000:01:00.0  2 chips  183 MHz  (183.75 MHz)")
            self.assertEqual(run("--simulate", env=dict(env, HALVEX_SIM_BOARDS="none")),
                             (2, "", "halvex: no VSA-100 board found\n"))
            self.assertEqual(run("--simulate", "set", "183", env=dict(env, HALVEX_SIM_OPEN="5")),
                             (1, "", "halvex: the simulated access method did not open\n"))

    def test_each_refusal_names_its_reason(self):
        """Simulated boards the board code refuses, under every command, with
        the exact output and every driver call made after detection."""
        at = "board 1 (0000:00:01.0)"
        bar0 = "DrvPciReadDword 0x00000008 0x00000010 = "
        cmd = "DrvPciReadDword 0x00000008 0x00000004 = 0x02300000"
        enable = "DrvPciWriteDword 0x00000008 0x00000004 0x02300003 = 0x00000000"
        boards = {
            "unassigned": ("0:1:4:0:0xE721", "BAR0 is not assigned", bar0 + "0x00000000"),
            "io": ("0:1:4:0xE001:0xE721", "BAR0 is not a memory BAR", bar0 + "0x0000E001"),
            "past 4 GiB": ("0:1:1:0xFC000000:0x3B05", "its chips' register windows lie past 4 GiB",
                           bar0 + "0xFC000000"),
        }
        commands = {"set": (("set", "183"), {}), "apply": (("apply",), {"CLOCK": "183"}), "list": (("list",), {})}
        for (name, (layout, reason, read_bar0)), (command, (args, settings)) in (
                (b, c) for b in boards.items() for c in commands.items()):
            with self.subTest(board=name, command=command), tempfile.TemporaryDirectory() as folder:
                log = os.path.join(folder, "calls.log")
                env = dict({"CLOCK": None, "BOARD": None}, HALVEX_SIM_BOARDS=layout, HALVEX_SIM_STATE="none",
                           HALVEX_SIM_LOG=log, **settings)
                code, out, err = run("--simulate", *args, env=env)
                with open(log) as f:
                    calls = [line.split(" ", 1)[1] for line in f.read().splitlines()
                             if line.split()[1] in ("DrvPciReadDword", "DrvPciWriteDword",
                                                    "DrvMemReadDword", "DrvMemWriteDword")]
                if command != "list":
                    self.assertEqual((code, out, err), (1, "", f"halvex: {at}: refused, nothing written: {reason}\n"))
                    self.assertEqual(calls, [read_bar0])
                elif name == "past 4 GiB":  # chip 0 can still be read
                    self.assertEqual((code, out, err), (0, "1  0000:00:01.0  4 chips  145 MHz  (145.57 MHz)\n", ""))
                    self.assertEqual(calls, [read_bar0, cmd, enable,
                                             "DrvMemReadDword 0xFC000044 = 0x00003B05"])
                else:
                    self.assertEqual((code, out, err), (1, f"1  0000:00:01.0  1 chip  cannot read the clock: {reason}\n",
                                                        f"halvex: {at}: cannot read the clock: {reason}\n"))
                    self.assertEqual(calls, [read_bar0])

    def test_a_chip_that_ignores_writes_fails_the_write(self):
        """Every chip is read back after set and apply: one that does not hold
        the setting is named with what was written and what it read, its
        board is not listed as set, and the run fails; the others are set."""
        layout = "0:1:4:0xE0000000:0xE721;1:0:1:0xD0000000:0x3B05:0x2"
        for args, settings in ((("set", "183"), {}), (("apply",), {"CLOCK": "183"})):
            with self.subTest(args), tempfile.TemporaryDirectory() as folder:
                env = dict({"CLOCK": None, "BOARD": None}, HALVEX_SIM_BOARDS=layout,
                           HALVEX_SIM_STATE=os.path.join(folder, "state.txt"), **settings)
                self.assertEqual(run("--simulate", *args, env=env), (
                    1, "1  0000:00:01.0  1 chip  183 MHz  (183.75 MHz)\n",
                    "halvex: board 2 (0000:01:00.0): chip 2 of 4 did not hold the clock: 0x4B05 written,"
                    " 0x3B05 read back\n"))
                self.assertEqual(run("--simulate", "list", "--board", "2", env=env),
                                 (0, "2  0000:01:00.0  4 chips  183 MHz  (183.75 MHz)\n", ""))

    def test_help_and_version(self):
        self.assertEqual(run("--version"), (0, f"halvex {os.environ['HALVEX_VERSION']}\n", ""))
        code, out, err = run("--help")
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.startswith(USAGE))
        self.assertIn("Exit status", out)


if __name__ == "__main__":
    unittest.main()
