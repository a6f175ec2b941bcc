"""The halvex package in a booting Debian 12 system with virtual VSA-100 boards.

Each test class boots the system once (machine.py) with the package
installed by dpkg and the boards' module loaded before systemd starts, runs
its steps in the guest and checks what they reported: the service's state and
journal, and every chip's pllControl, command register and count of
configuration writes as the virtual board itself reports them.

Run by ctest in the whole run (tests/system/CMakeLists.txt) after the
set-ups it needs; the environment names the kernel, the module, the root
file system, the packages and a work folder.
"""

import os
import re
import unittest

from machine import Machine

# Three boards, one of each chip count, on buses of their own, each BAR0 in
# the RAM the kernel is told to leave alone; every chip starts with a word
# that is no clock the tests set.
BOARDS = [
    # bus, subsystem (chips), BAR0, initial pllControl
    (0x10, 0x0004, 0x1C000000, 0x3B05),  # board 1: 1 chip
    (0x11, 0x0002, 0x18000000, 0x2805),  # board 2: 2 chips
    (0x12, 0x0001, 0x10000000, 0x3B05),  # board 3: 4 chips
]
CHIPS = [1, 2, 4]
ADDRESSES = [f"0000:{bus:02x}:00.0" for bus, _, _, _ in BOARDS]
MODULE_PARAMS = [
    "boards=" + ";".join(f"{bus:#x}:0:{sub:#06x}:{bar:#010x}:{pll:#06x}" for bus, sub, bar, pll in BOARDS),
    "reset_on_suspend=1",
]
INITIAL = {address: [pll] * chips for address, (_, _, _, pll), chips in zip(ADDRESSES, BOARDS, CHIPS)}

# pllControl words of the clock table, as the board code programs them.
TABLE = {166: 0xE721, 183: 0x4B05, 200: 0x5205}

# The command register bits the command sets before writing a chip.
IO_AND_MEMORY = 0x3

BOARD_STATE = "step {name} cat /sys/kernel/debug/vboard\n"


def board_state(text):
    """{address: (command, writes, [pll words])} from the module's readback."""
    state = {}
    for line in text.splitlines():
        match = re.match(r"(\S+) command=(0x[0-9a-f]+) writes=(\d+) pll=(\S+)$", line)
        if match:
            address, command, writes, words = match.groups()
            state[address] = (int(command, 16), int(writes), [int(w, 16) for w in words.split(",")])
    return state


def hexes(words):
    """pllControl words as they are written in these tests, for messages."""
    return [f"{w:#06x}" for w in words]


def machine(arch):
    """The system of architecture `arch` (amd64, i386) as the set-ups readied it."""
    # The links the set-ups keep to the current kernel, module and root,
    # followed: an installed root is kept per root it was made from.
    env = {name: os.path.realpath(os.environ[f"HALVEX_SYSTEM_{name}_{arch.upper()}"])
           for name in ("KERNEL", "ROOT", "MODULE")}
    disk_modules = os.environ.get(f"HALVEX_SYSTEM_DISK_MODULES_{arch.upper()}")
    return Machine(os.environ["HALVEX_SYSTEM_WORK"], env["KERNEL"], env["ROOT"], env["MODULE"],
                   qemu="qemu-system-x86_64" if arch == "amd64" else "qemu-system-i386",
                   disk_modules=os.path.realpath(disk_modules) if disk_modules else None)


class SystemCase(unittest.TestCase):
    """Boots once for the class: the system and package of architecture
    `ARCH`, the settings file `SETTINGS` (None: the package's own), then
    `STEPS`."""
    ARCH = "amd64"
    SETTINGS = None
    STEPS = ""

    @classmethod
    def setUpClass(cls):
        m = machine(cls.ARCH)
        image, _ = m.installed(os.environ[f"HALVEX_SYSTEM_DEB_{cls.ARCH.upper()}"])
        files = {} if cls.SETTINGS is None else {"/etc/default/halvex": cls.SETTINGS}
        steps = ("step state-at-load cat /systest/state-at-load\n" + BOARD_STATE.format(name="state") +
                 "step active systemctl is-active halvex\nstep journal run_journal halvex\n" + cls.STEPS)
        cls.boot = m.boot(cls.__name__, image, steps, files=files, module_params=MODULE_PARAMS)
        if not cls.boot.done:
            raise AssertionError(f"the guest did not finish its steps in {cls.boot.seconds:.0f} s; "
                                 f"steps reported: {list(cls.boot.steps)}; console ends:\n{cls.boot.console[-3000:]}")
        print(f"\n{cls.__name__}: boot and steps {cls.boot.seconds:.1f} s", flush=True)

    def state(self, step="state", boot=None):
        boot = boot or self.boot
        state = board_state(boot.output(step))
        self.assertEqual(sorted(state), ADDRESSES, f"the module's readback:\n{boot.output(step)}")
        return state

    def assert_nothing_written(self, step, boot=None):
        at_load = self.state("state-at-load", boot)
        for address, (command, writes, words) in self.state(step, boot).items():
            with self.subTest(board=address):
                self.assertEqual((command, writes), at_load[address][:2], "command register, configuration writes")
                self.assertEqual(hexes(words), hexes(INITIAL[address]))

    def assert_written(self, step, mhz, boards, boot=None):
        """Boards numbered in `boards` hold the table word for `mhz` in every
        chip, with I/O and memory decoding on; the others are untouched."""
        at_load = self.state("state-at-load", boot)
        for number, address in enumerate(ADDRESSES, start=1):
            command, writes, words = self.state(step, boot)[address]
            with self.subTest(board=number):
                if number in boards:
                    self.assertEqual(hexes(words), hexes([TABLE[mhz]] * CHIPS[number - 1]))
                    self.assertEqual(command & IO_AND_MEMORY, IO_AND_MEMORY)
                    self.assertGreater(writes, at_load[address][1], "configuration writes")
                else:
                    self.assertEqual((command, writes), at_load[address][:2], "command register, configuration writes")
                    self.assertEqual(hexes(words), hexes(INITIAL[address]))

    def assert_active(self):
        self.assertEqual(self.boot.steps["active"], ("active", 0))

    def assert_purged(self):
        before = self.boot.output("files-installed").split()
        # The find sees what the package put in place, enablement included.
        self.assertIn("/etc/default/halvex", before)
        self.assertIn("/etc/systemd/system/multi-user.target.wants/halvex.service", before)
        self.assertIn("/etc/systemd/system/sleep.target.wants/halvex-resume.service", before)
        self.assertIn("/usr/bin/halvex", before)
        self.assertEqual(self.boot.status("purge"), 0, self.boot.output("purge"))
        self.assertEqual(self.boot.output("files-purged"), "", "left behind after dpkg --purge")
        self.assertNotEqual(self.boot.status("dpkg-status"), 0, self.boot.output("dpkg-status"))
        self.assertNotEqual(self.boot.status("unit-purged"), 0, self.boot.output("unit-purged"))


PURGE_STEPS = f"""
step files-installed package_files
step purge dpkg --purge halvex
step files-purged package_files
step dpkg-status dpkg-query -W -f '${{Status}}' halvex
step unit-purged systemctl cat halvex.service halvex-resume.service
"""


class NoClockThenBadSettings(SystemCase):
    """As installed: no clock configured. Then bad settings, each a restart
    of the unit in the same boot."""
    BAD = {
        "clock-out-of-range": ("CLOCK=300\n", "CLOCK is not a clock from 50 to 220 MHz: '300'"),
        "clock-not-a-number": ("CLOCK=fast\n", "CLOCK is not a clock from 50 to 220 MHz: 'fast'"),
        "board-not-a-number": ("CLOCK=183\nBOARD=two\n", "BOARD is not a board number: 'two'"),
        "board-not-present": ("CLOCK=183\nBOARD=4\n", "no board 4: 3 found"),
        # printf makes the escape and the bell; the journal shows them escaped.
        "clock-escapes": ("CLOCK=1\\033]0;title\\007\n", "CLOCK is not a clock from 50 to 220 MHz: '1\\e]0;title\\a'"),
    }
    # Each restart starts afresh: so many starts in a row would otherwise meet
    # systemd's start limit.
    STEPS = "".join(f"""
printf '{settings}' >/etc/default/halvex
systemctl reset-failed halvex
step {name}-restart systemctl restart halvex
step {name}-failed systemctl is-failed halvex
step {name}-journal run_journal halvex
""" + BOARD_STATE.format(name=f"{name}-state") for name, (settings, _) in BAD.items())

    def test_unit_active_nothing_written(self):
        self.assert_active()
        self.assert_nothing_written("state")

    def test_journal_says_no_clock(self):
        journal = self.boot.output("journal")
        self.assertIn("halvex: no clock set", journal)
        self.assertIn("nothing written", journal)

    def test_bad_settings_fail_the_unit_and_write_nothing(self):
        for name, (_, message) in self.BAD.items():
            with self.subTest(name):
                self.assertNotEqual(self.boot.status(f"{name}-restart"), 0)
                self.assertEqual(self.boot.output(f"{name}-failed"), "failed")
                journal = self.boot.output(f"{name}-journal")
                self.assertIn(message, journal)
                self.assertIn("Failed with result 'exit-code'", journal)
                self.assert_nothing_written(f"{name}-state")


class ClockOnEveryBoardThenResumeAndPurge(SystemCase):
    """CLOCK=183 (MHZ): every chip of every board at boot. Then two suspend
    cycles, the first with the resume unit masked (the boards lose their
    clock: the virtual boards do that on suspend), the second without (the
    clock is back). Then the package purged."""
    MHZ = 183
    SETTINGS = f"CLOCK={MHZ}\n"
    STEPS = f"""
step mem-sleep cat /sys/power/mem_sleep
step mask systemctl mask --runtime halvex-resume.service
step suspend-masked suspend_cycle
{BOARD_STATE.format(name="state-masked")}
step unmask systemctl unmask --runtime halvex-resume.service
step suspend suspend_cycle
{BOARD_STATE.format(name="state-resumed")}
step resume-journal journalctl --no-pager -o cat -b -u halvex-resume.service
step security systemd-analyze security --no-pager halvex.service halvex-resume.service halvex-guard.service
{PURGE_STEPS}
"""

    def test_every_chip_holds_the_clock(self):
        self.assert_active()
        self.assert_written("state", self.MHZ, {1, 2, 3})
        self.assertIn("0000:12:00.0", self.boot.output("journal"))

    def test_clock_restored_after_resume(self):
        self.assertIn("[deep]", self.boot.output("mem-sleep"))
        for step in ("suspend-masked", "suspend"):
            with self.subTest(step):
                self.assertEqual(self.boot.status(step), 0, self.boot.output(step))
        # Without the resume unit the boards come back with their first words.
        masked = self.state("state-masked")
        for address in ADDRESSES:
            self.assertEqual(hexes(masked[address][2]), hexes(INITIAL[address]))
        self.assert_written("state-resumed", self.MHZ, {1, 2, 3})
        # Only the second resume ran it.
        self.assertEqual(self.boot.output("resume-journal").count("0000:12:00.0"), 1, self.boot.output("resume-journal"))

    def test_purge_leaves_nothing(self):
        self.assert_purged()

    def test_units_ran_confined(self):
        """The writes above were made under the units' confinement, as
        systemd in this system rates it."""
        ratings = dict(re.findall(r"Overall exposure level for (\S+): (\d+\.\d)", self.boot.output("security")))
        self.assertEqual(sorted(ratings), ["halvex-guard.service", "halvex-resume.service", "halvex.service"],
                         self.boot.output("security"))
        for unit, rating in ratings.items():
            with self.subTest(unit):
                self.assertLessEqual(float(rating), 1.5)


class ClockOnBoardTwo(SystemCase):
    """CLOCK=200 with BOARD=2: board 2's chips only."""
    SETTINGS = "CLOCK=200\nBOARD=2\n"

    def test_only_board_two_holds_the_clock(self):
        self.assert_active()
        self.assert_written("state", 200, {2})


class I386System(ClockOnEveryBoardThenResumeAndPurge):
    """The same in the i386 system (Debian's 686-pae kernel, i386 user space)
    with the i386 package, and CLOCK=166."""
    ARCH = "i386"
    MHZ = 166
    SETTINGS = f"CLOCK={MHZ}\n"
    STEPS = "step uname uname -m\nstep elf-class od -An -tx1 -j4 -N1 /usr/bin/halvex\n" + \
        ClockOnEveryBoardThenResumeAndPurge.STEPS

    def test_a_32_bit_system(self):
        self.assertEqual(self.boot.steps["uname"], ("i686", 0))
        self.assertEqual(self.boot.steps["elf-class"], (" 01", 0), "a 32-bit program")


class BootGuard(SystemCase):
    """One disk for the service's state folder, booted five times with
    CLOCK=183, each boot ended as a case needs:
      off      halvex=off on the kernel command line, a suspend cycle
      stops    the service writes; reset from inside within the guard time
      holds    nothing written at boot nor after a resume (list, which
               reads the boards, only after that); restarted by hand it
               writes; the guard time (5 s) passes; a resume writes
               again and its guard time passes; reset
      applies  written again (the guard time had passed); powered off in
               order within the guard time
      after    written again (the orderly stop counted as held); the
               guard's cost measured"""
    DISK_STATE = BOARD_STATE + "step {name}-record cat /var/lib/halvex/guard\n"
    COMMON = ("step state-at-load cat /systest/state-at-load\n" + DISK_STATE.format(name="state") +
              "step status systemctl status --no-pager -l halvex\n")
    WAIT_GUARD = """
# Until halvex-guard.service has ended: the guard time has passed.
wait_guard() {
    local i
    settle || return 1
    for i in $(seq 120); do
        systemctl -q is-active halvex-guard || break
        sleep 0.5
    done
    systemctl show -p ActiveState -p Result halvex-guard
}
"""
    TIMES = ("step service-time systemctl show -p ExecMainStartTimestampMonotonic "
             "-p ExecMainExitTimestampMonotonic halvex\n")
    GUARD_COST = """
# Five runs of the service's write without and with the guard, in
# microseconds each.
guard_cost() {
    local i start plain
    start=$(date +%s%N)
    for i in 1 2 3 4 5; do CLOCK=183 halvex apply >/dev/null || return 1; done
    plain=$(( ($(date +%s%N) - start) / 5000 ))
    start=$(date +%s%N)
    for i in 1 2 3 4 5; do CLOCK=183 halvex apply --boot >/dev/null || return 1; done
    echo "plain=$plain guarded=$(( ($(date +%s%N) - start) / 5000 ))"
}
"""
    BOOTS = [
        ("off", "halvex=off", 600, COMMON + """
step journal journalctl --no-pager -o cat -b -u halvex -u halvex-resume -u halvex-guard
step suspend suspend_cycle
""" + DISK_STATE.format(name="resumed") + "step journal-resumed journalctl --no-pager -o cat -b -u halvex-resume\n"),
        ("stops", "", 600, COMMON + TIMES + "reset_now\n"),
        ("holds", "", 5, COMMON + WAIT_GUARD + """
step suspend suspend_cycle
""" + DISK_STATE.format(name="resumed") + """
step list halvex list
step release systemctl restart halvex
""" + DISK_STATE.format(name="released") + """
step guard-passed wait_guard
""" + DISK_STATE.format(name="passed") + """
step suspend-again suspend_cycle
""" + DISK_STATE.format(name="resumed-again") + """
step guard-passed-again wait_guard
""" + DISK_STATE.format(name="passed-again") + "reset_now\n"),
        ("applies", "", 600, COMMON + "poweroff_in_order\n"),
        ("after", "", 600, COMMON + TIMES + GUARD_COST + "step guard-cost guard_cost\n"),
    ]

    @classmethod
    def setUpClass(cls):
        m = machine(cls.ARCH)
        image, _ = m.installed(os.environ[f"HALVEX_SYSTEM_DEB_{cls.ARCH.upper()}"])
        disk = m.new_disk(cls.__name__)
        cls.boots = {}
        for name, append, guard, steps in cls.BOOTS:
            boot = m.boot(f"{cls.__name__}-{name}", image, steps, module_params=MODULE_PARAMS, disk=disk,
                          append=append, files={"/etc/default/halvex": f"CLOCK=183\nGUARD_SECONDS={guard}\n"})
            if not boot.done:
                raise AssertionError(f"boot {name}: the guest did not finish its steps in {boot.seconds:.0f} s; "
                                     f"steps reported: {list(boot.steps)}; console ends:\n{boot.console[-3000:]}")
            print(f"\n{cls.__name__} {name}: boot and steps {boot.seconds:.1f} s", flush=True)
            cls.boots[name] = boot

    def record(self, boot, step):
        return dict(line.split("=", 1) for line in self.boots[boot].output(f"{step}-record").splitlines())

    def test_kernel_word_skips_the_boot_and_its_resumes(self):
        boot = self.boots["off"]
        self.assert_nothing_written("state", boot)
        self.assertIn("was skipped because of an unmet condition check (ConditionKernelCommandLine=!halvex=off)",
                      boot.output("journal"))
        self.assertEqual(boot.status("suspend"), 0, boot.output("suspend"))
        self.assert_nothing_written("resumed", boot)
        self.assertIn("halvex-resume.service", boot.output("journal-resumed"))
        self.assertNotEqual(boot.status("state-record"), 0, "no record: nothing was to be written")

    def test_a_boot_that_stopped_within_the_guard_time_is_followed_by_one_that_writes_nothing(self):
        stops, holds = self.boots["stops"], self.boots["holds"]
        self.assert_written("state", 183, {1, 2, 3}, stops)
        self.assertEqual(self.record("stops", "state")["state"], "pending")
        self.assert_nothing_written("state", holds)
        line = [l for l in holds.output("status").splitlines() if "held back" in l]
        self.assertEqual(len(line), 1, holds.output("status"))
        self.assertRegex(line[0], r"halvex\[\d+\]: halvex: 183 MHz held back, nothing written: the boot that wrote "
                                  r"it at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \w+ stopped before it was known to hold; "
                                  r"to apply it again: systemctl restart halvex$")
        self.assertIn("Active: active (exited)", holds.output("status"))
        self.assertIn(line[0].split("halvex: ", 1)[1], holds.output("list"))
        self.assertEqual(len([l for l in holds.output("list").splitlines() if "MHz  (" in l]), 3, holds.output("list"))
        self.assertEqual(self.record("holds", "state")["state"], "holding")

    def test_the_hold_lasts_through_a_resume(self):
        holds = self.boots["holds"]
        self.assertEqual(holds.status("suspend"), 0, holds.output("suspend"))
        self.assert_nothing_written("resumed", holds)
        self.assertEqual(self.record("holds", "resumed")["state"], "holding")

    def test_restarting_the_service_applies_again(self):
        holds = self.boots["holds"]
        self.assertEqual(holds.status("release"), 0, holds.output("release"))
        self.assert_written("released", 183, {1, 2, 3}, holds)
        self.assertEqual(self.record("holds", "released")["state"], "pending")

    def test_the_guard_time_passing_releases_the_record(self):
        holds = self.boots["holds"]
        for step, record in (("guard-passed", "passed"), ("guard-passed-again", "passed-again")):
            with self.subTest(step):
                self.assertEqual(holds.status(step), 0, holds.output(step))
                self.assertEqual(self.record("holds", record)["state"], "held")
        # A resume in the same boot wrote again, with a guard time of its own.
        self.assertEqual(holds.status("suspend-again"), 0, holds.output("suspend-again"))
        self.assert_written("resumed-again", 183, {1, 2, 3}, holds)
        self.assertGreater(int(self.record("holds", "passed-again")["running"]),
                           int(self.record("holds", "passed")["running"]))
        # Held, so the next boot wrote, though that one was reset.
        self.assert_written("state", 183, {1, 2, 3}, self.boots["applies"])

    def test_an_orderly_poweroff_within_the_guard_time_counts_as_held(self):
        self.assertEqual(self.record("applies", "state")["state"], "pending")
        after = self.boots["after"]
        self.assert_written("state", 183, {1, 2, 3}, after)
        self.assertEqual(self.record("after", "state")["state"], "pending")

    def test_the_guards_cost(self):
        for name in ("stops", "after"):
            times = dict(line.split("=", 1) for line in self.boots[name].output("service-time").splitlines())
            microseconds = int(times["ExecMainExitTimestampMonotonic"]) - int(times["ExecMainStartTimestampMonotonic"])
            print(f"\nhalvex.service at boot ({name}): {microseconds / 1000:.0f} ms", flush=True)
        self.assertEqual(self.boots["after"].status("guard-cost"), 0, self.boots["after"].output("guard-cost"))
        print(f"the write by hand, mean of 5, in microseconds: {self.boots['after'].output('guard-cost')}", flush=True)


if __name__ == "__main__":
    unittest.main()
