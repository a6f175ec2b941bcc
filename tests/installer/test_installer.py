#!/usr/bin/python3
"""The installer and uninstaller on a Windows machine under Wine, as a user
or an administrator's script runs them: what lands on the disk, in the Start
menu, in the Startup folder and in the registry, and what the start-up
shortcut does to the boards when it runs.

usage: test_installer.py --arch amd64|i386 --prefix DIR --installer SETUP.EXE
           --program HALVEX.EXE --stand-in HALVEX.DLL --version VERSION
           [--make-prefix] [--screenshots DIR] [CASE...]

CASE is a test class (BadSwitches, SilentInstall, InstallAgain, Uninstall,
TwoContexts, WhileRunning, NotSilent, Resident, Pages, Shipped); none runs
the first five. --make-prefix makes the prefix
when it is missing and readies it for screenshots, and runs nothing else.
Exits HALVEX_SKIP_CODE (a skip; ctest hands the code over) when the prefix
cannot run the installer: no prefix, or a 32-bit installer and no 32-bit
part; those that run the start-up shortcut (its Halvex makes a hidden
window) or drive windows skip with no X display.

Wine reports every account as an administrator: a plain user's install is
the installer run with HALVEX_SETUP_CONTEXT=user in its environment."""
import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import shell_link
from wine_machine import RUN_TIMEOUT, Machine

# The exit status ctest counts as a skip, which it hands over.
SKIP = int(os.environ.get("HALVEX_SKIP_CODE", "1"))
EXIT_BAD_SWITCH = 4
EXIT_HALVEX_RUNNING = 3
AS_PLAIN_USER = {"HALVEX_SETUP_CONTEXT": "user"}
ARGS = None
MACHINE = None

UNINSTALL_KEY = "microsoft\\windows\\currentversion\\uninstall\\"
SETTINGS_KEY = "halvex"
GUARD_KEY = "Software\\Halvex\\Guard"
INSTALLED_FILES = {"Halvex.exe", "README.txt", "LICENSE.txt", "Uninstall.exe"}
STARTUP_LINK = "Halvex clock.lnk"
# Where the start-up entry's Halvex says how its last apply went.
RESULT_FILE = "Halvex.log"
MENU_LINK = "Halvex.lnk"

# Boards of 1, 2 and 4 chips on three buses, all at 145 MHz.
BOARDS = "0:9:0x0004:0xE4000008:0x3B05;1:0:0x0002:0xD8000008:0x3B05;2:4:0x0001:0xC0000008:0x3B05"
BOARD_CHIPS = [1, 2, 4]
INITIAL_PLL = 0x3B05
PLL_REFERENCE_MHZ = 14.31818


def entry(mhz, board=None):
    """The start-up shortcut's arguments for Halvex.exe."""
    return f"/clock:{mhz}" + (f" /board:{board}" if board else "") + " /quiet /startup"


def table_value(mhz):
    """The PLL setting Halvex writes for a clock, from the rule: N = round(6 x
    MHz / REF) - 2 with M = 1, K = 1; 166 MHz keeps the finer 0xE721."""
    if mhz == 166:
        return 0xE721
    return (round(6 * mhz / PLL_REFERENCE_MHZ) - 2) << 8 | 0x05


def read_boards(state_file):
    """Every chip's pllControl, board by board, from the simulated boards' state."""
    with open(state_file) as f:
        lines = [line.split() for line in f if line.startswith("board ")]
    return [[int(word, 16) for word in fields[3:]] for fields in lines]


class InstallerCase(unittest.TestCase):
    """Starts and ends with nothing of Halvex's on the machine."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="halvex-installer-")
        remove_installation()

    @classmethod
    def tearDownClass(cls):
        remove_installation()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def default_folder(self, all_users=True):
        return default_folder(all_users)

    def install(self, *switches, all_users=True):
        return MACHINE.run(ARGS.installer, *switches, env=None if all_users else AS_PLAIN_USER)

    def uninstall(self, folder):
        return MACHINE.run_all(MACHINE.windows_path(os.path.join(folder, "Uninstall.exe")), "/S")

    def arp_entries(self):
        """Add/Remove Programs' entries that name Halvex, for all users (HKLM)
        and for the current user (HKCU): {(all_users, key): values}."""
        return arp_entries()

    def startup_links(self):
        """Every shortcut in both Startup folders."""
        found = []
        for all_users in (True, False):
            folder = MACHINE.startup_folder(all_users)
            if os.path.isdir(folder):
                found += [os.path.join(folder, n) for n in os.listdir(folder) if n.lower().endswith(".lnk")]
        return found

    def the_startup_link(self, all_users=True):
        links = self.startup_links()
        self.assertEqual([os.path.basename(p) for p in links], [STARTUP_LINK])
        self.assertEqual(os.path.dirname(links[0]), MACHINE.startup_folder(all_users), "the context's Startup folder")
        return shell_link.read(links[0])

    def start_startup_link(self, link):
        """Starts the shortcut's target with its arguments, as Windows does
        at logon, on fresh simulated boards, with the stand-in library beside
        the installed program as a user would put the real one there; the
        process, once it has said how its apply went (it then stays for the
        session)."""
        if not os.environ.get("DISPLAY"):
            self.skipTest("no X display, which the start-up entry's hidden window needs")
        folder = os.path.dirname(MACHINE.unix_path(link.target))
        shutil.copyfile(ARGS.stand_in, os.path.join(folder, "Halvex.dll"))
        for path in (self.state_file(), os.path.join(folder, RESULT_FILE)):
            if os.path.exists(path):
                os.remove(path)
        env = {"HALVEX_SIM_BOARDS": BOARDS, "HALVEX_SIM_STATE": "Z:" + self.state_file(),
               "HALVEX_SIM_LOG": "Z:" + os.path.join(self.scratch, "driver-calls.txt")}
        MACHINE.serve()
        process = MACHINE.start(link.target, *link.arguments.split(), env=env)
        deadline = time.monotonic() + RUN_TIMEOUT
        while not os.path.exists(os.path.join(folder, RESULT_FILE)) and time.monotonic() < deadline:
            self.assertIsNone(process.poll(), "the start-up entry ended by itself")
            time.sleep(0.2)
        return process

    def state_file(self):
        return os.path.join(self.scratch, "boards.txt")

    def run_startup_link(self, link):
        """The shortcut's run, ended with Halvex's /stop once it has applied:
        its exit code and the boards after."""
        process = self.start_startup_link(link)
        self.assertEqual(MACHINE.run(link.target, "/stop"), 0)
        return process.wait(timeout=RUN_TIMEOUT), read_boards(self.state_file())

    def uninstall_in_session(self, folder):
        """The uninstaller as Add/Remove Programs runs it, with what else
        runs in the session left running (run_all would end it): its copy in
        the temporary folder, the one told the folder with _?=, is waited
        for. Its exit code."""
        code = MACHINE.run(MACHINE.windows_path(os.path.join(folder, "Uninstall.exe")), "/S")
        deadline = time.monotonic() + RUN_TIMEOUT
        while self.uninstaller_copies() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.uninstaller_copies(), [], "the uninstaller's copy ended")
        return code

    def uninstaller_copies(self):
        return [pid for pid, arguments in MACHINE.programs() if any(a.startswith("_?=") for a in arguments)]

    def assert_ended(self, running):
        """The start-up entry's Halvex ended by the installer or the
        uninstaller before it returned: no Halvex process left."""
        self.assertEqual(MACHINE.processes("Halvex.exe"), [])
        running.wait(timeout=10)

    def assert_installed(self, folder, arguments, simulated=False, all_users=True):
        """The program and its files (with the simulated boards when chosen),
        one Add/Remove Programs entry, the Start-menu shortcut and one
        start-up shortcut with these arguments, all in the context's places;
        the start-up shortcut."""
        shipped = INSTALLED_FILES | ({"simulated-boards"} if simulated else set())
        self.assertEqual(set(os.listdir(folder)) - {"Halvex.dll", RESULT_FILE}, shipped)
        self.assertTrue(filecmp.cmp(os.path.join(folder, "Halvex.exe"), ARGS.program, shallow=False),
                        "the built Halvex.exe")
        entries = self.arp_entries()
        key = (all_users, arp_key(all_users))
        self.assertEqual(list(entries), [key])
        entry = entries[key]
        windows_folder = MACHINE.windows_path(folder)
        uninstaller = windows_folder + "\\Uninstall.exe"
        expected = {"displayname": "Halvex", "displayversion": ARGS.version, "publisher": "[Ambrin]",
                    "installlocation": windows_folder, "uninstallstring": f'"{uninstaller}"',
                    "quietuninstallstring": f'"{uninstaller}" /S', "displayicon": windows_folder + "\\Halvex.exe,0",
                    "nomodify": 1, "norepair": 1}
        self.assertEqual({k: entry.get(k) for k in expected}, expected)
        sized = [os.path.join(folder, n) for n in INSTALLED_FILES - {"Uninstall.exe"}]
        if simulated:
            sized += [os.path.join(folder, "simulated-boards", n) for n in ("Halvex.dll", "README.txt")]
        size_kib = sum(os.path.getsize(path) for path in sized) / 1024
        self.assertTrue(size_kib <= entry["estimatedsize"] <= size_kib + len(sized), entry["estimatedsize"])
        menu = shell_link.read(os.path.join(MACHINE.start_menu(all_users), MENU_LINK))
        self.assertEqual((menu.target, menu.arguments), (windows_folder + "\\Halvex.exe", ""))
        self.assertFalse(os.path.exists(os.path.join(MACHINE.start_menu(not all_users), MENU_LINK)))
        link = self.the_startup_link(all_users)
        self.assertEqual((link.target, link.arguments), (windows_folder + "\\Halvex.exe", arguments))
        return link


def default_folder(all_users):
    if all_users:
        return os.path.join(MACHINE.drive_c, MACHINE.program_files, "Halvex")
    return os.path.join(MACHINE.user_profile(), "AppData", "Local", "Programs", "Halvex")


def arp_key(all_users):
    """The entry's key in the registry file of its context."""
    return (MACHINE.software if all_users else "software\\") + UNINSTALL_KEY + "halvex"


def arp_entries():
    found = {}
    for all_users, registry in ((True, MACHINE.system_registry()), (False, MACHINE.user_registry())):
        prefix = (MACHINE.software if all_users else "software\\") + UNINSTALL_KEY
        found.update({(all_users, key): values for key, values in registry.items()
                      if key.startswith(prefix) and "halvex" in str(values.get("displayname", "")).lower()})
    return found


def remove_installation():
    """Whatever an earlier, failed run left: its uninstaller first, then by hand."""
    machine = MACHINE
    for (all_users, key), values in arp_entries().items():
        location = values.get("installlocation") if key == arp_key(all_users) else None
        if location and os.path.isfile(machine.unix_path(location + "\\Uninstall.exe")):
            machine.run_all(location + "\\Uninstall.exe", "/S")
    for folder in (default_folder(True), default_folder(False), os.path.join(machine.drive_c, "Tools")):
        shutil.rmtree(folder, ignore_errors=True)
    for all_users in (True, False):
        for path in (os.path.join(machine.startup_folder(all_users), STARTUP_LINK),
                     os.path.join(machine.start_menu(all_users), MENU_LINK)):
            if os.path.exists(path):
                os.remove(path)
    # What Halvex keeps for the user, its start-up guard's record: whatever
    # ran in the prefix before may have left one pending (the shipped
    # program's own tests share the 32-bit prefix), which would hold the
    # start-up entry back.
    if any(k == "software\\halvex" or k.startswith("software\\halvex\\") for k in machine.user_registry()):
        machine.run("reg", "delete", "HKCU\\Software\\Halvex", "/f")
    left = [k for registry in (machine.system_registry(), machine.user_registry()) for k in registry
            if k.endswith(UNINSTALL_KEY + "halvex") or k.endswith("software\\" + SETTINGS_KEY)
            or k.endswith("wow6432node\\" + SETTINGS_KEY)]
    if left:
        raise AssertionError(f"registry keys left by an earlier run: {left}")


class BadSwitches(InstallerCase):
    """A bad /CLOCK, /BOARD or switch installs nothing: no folder, no
    shortcut, no Add/Remove Programs entry."""

    CASES = [
        ("/CLOCK=49",), ("/CLOCK=221",), ("/CLOCK=18x",), ("/CLOCK=",), ("/CLOCK=-100",), ("/CLOCK=1e2",),
        ("/CLOCK=0x64",), ("/CLOCK=4294967479",), ("/CLOCK=183", "/BOARD=0"), ("/CLOCK=183", "/BOARD=two"),
        ("/CLOCK=183", "/BOARD=8161"), ("/BOARD=2",), ("/CLOCK=183", "/CLOCK=200"), ("/CLOKC=183",),
        # NSIS takes its own switches in capitals only: these would do
        # nothing, so they are refused rather than passed over.
        ("/s",), ("/ncrc",), ("/d=C:\\Tools\\Halvex",),
    ]

    def test_each_bad_switch_ends_with_exit_code_4_and_installs_nothing(self):
        for switches in self.CASES:
            with self.subTest(switches=switches):
                self.assertEqual(self.install("/S", *switches), EXIT_BAD_SWITCH)
                self.assertFalse(os.path.exists(self.default_folder()))
                self.assertEqual(self.startup_links(), [])
                self.assertFalse(os.path.exists(os.path.join(MACHINE.start_menu(True), MENU_LINK)))
        # Once for all of them: an entry any had made would still be there.
        self.assertEqual(self.arp_entries(), {})
        self.assertEqual([k for k in MACHINE.system_registry() if k.endswith("\\" + SETTINGS_KEY)], [])


class SilentInstall(InstallerCase):
    """/S /CLOCK=183: the program, one entry, the shortcuts; the start-up
    shortcut, run as Windows runs it at logon, writes 183 MHz's setting into
    every chip of every board."""

    def test_silent_install_with_a_clock(self):
        self.assertEqual(self.install("/S", "/clock=183"), 0)
        folder = self.default_folder()
        link = self.assert_installed(folder, entry(183))
        self.assertEqual(MACHINE.unix_path(link.working_dir), folder)
        code, boards = self.run_startup_link(link)
        self.assertEqual(code, 0)
        self.assertEqual(boards, [[table_value(183)] * chips for chips in BOARD_CHIPS])
        self.assertNotEqual(table_value(183), INITIAL_PLL)


class InstallAgain(InstallerCase):
    """Installing again replaces the files and leaves one start-up entry, the
    one now chosen; with no clock given, the one there was."""

    def test_install_again(self):
        folder = self.default_folder()
        self.assertEqual(self.install("/S", "/CLOCK=183"), 0)
        with open(os.path.join(folder, "Halvex.exe"), "ab") as f:
            f.write(b"damaged")
        self.assertEqual(self.install("/S", "/CLOCK=200", "/BOARD=02"), 0)
        link = self.assert_installed(folder, entry(200, board=2))
        code, boards = self.run_startup_link(link)
        self.assertEqual(code, 0)
        self.assertEqual(boards, [[INITIAL_PLL], [table_value(200)] * 2, [INITIAL_PLL] * 4])

        # An upgrade with no clock keeps the user's (the stand-in the user put
        # beside the program stays too).
        self.assertEqual(self.install("/S"), 0)
        self.assert_installed(folder, entry(200, board=2))
        self.assertTrue(os.path.isfile(os.path.join(folder, "Halvex.dll")))

        # A user who deleted the shortcut chose to have none.
        os.remove(os.path.join(MACHINE.startup_folder(True), STARTUP_LINK))
        self.assertEqual(self.install("/S"), 0)
        self.assertEqual(self.startup_links(), [])
        self.assertEqual(len(self.arp_entries()), 1)

        # Moved to another folder: the old one keeps only the user's file.
        moved = os.path.join(MACHINE.drive_c, "Tools", "Halvex")
        self.assertEqual(self.install("/S", "/CLOCK=170", "/D=" + MACHINE.windows_path(moved)), 0)
        self.assert_installed(moved, entry(170))
        self.assertEqual(os.listdir(folder), ["Halvex.dll"])


class Uninstall(InstallerCase):
    """The uninstaller takes away what was installed and nothing else, and
    the start-up guard's record; the folder goes only when nothing is left
    in it, and Software\\Halvex only when nothing else is."""

    def test_uninstall_leaves_the_users_files(self):
        folder = os.path.join(MACHINE.drive_c, "Tools", "Halvex")
        self.assertEqual(self.install("/S", "/CLOCK=183", "/D=" + MACHINE.windows_path(folder)), 0)
        self.assert_installed(folder, entry(183))
        users_files = {"Halvex.dll": open(ARGS.stand_in, "rb").read(), "notes.txt": b"my board: 183 MHz\r\n"}
        for name, data in users_files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        self.write_user_value(GUARD_KEY, "Pending", "183")

        self.assertEqual(self.uninstall(folder), 0)
        self.assert_nothing_of_the_installers()
        self.assertEqual({n: open(os.path.join(folder, n), "rb").read() for n in os.listdir(folder)}, users_files)

        # For the current user only: the installer's settings and the guard's
        # record share Software\\Halvex with a value that is neither's.
        for name in users_files:
            os.remove(os.path.join(folder, name))
        self.assertEqual(self.install("/S", "/CLOCK=200", "/D=" + MACHINE.windows_path(folder), all_users=False), 0)
        self.write_user_value(GUARD_KEY, "Pending", "200")
        self.write_user_value("Software\\Halvex", "Other", "kept")
        self.assertEqual(self.uninstall(folder), 0)
        self.assertEqual({k: v for k, v in MACHINE.user_registry().items() if "halvex" in k},
                         {"software\\halvex": {"other": "kept"}})
        self.assertEqual(MACHINE.run("reg", "delete", "HKCU\\Software\\Halvex", "/f"), 0)
        self.assert_nothing_of_the_installers()
        self.assertFalse(os.path.exists(folder))

    def write_user_value(self, key, name, data):
        self.assertEqual(MACHINE.run("reg", "add", "HKCU\\" + key, "/v", name, "/d", data, "/f"), 0)

    def assert_nothing_of_the_installers(self):
        self.assertEqual(self.arp_entries(), {})
        self.assertEqual(self.startup_links(), [])
        for all_users in (True, False):
            self.assertFalse(os.path.exists(os.path.join(MACHINE.start_menu(all_users), MENU_LINK)))
        for registry in (MACHINE.system_registry(), MACHINE.user_registry()):
            self.assertEqual([k for k in registry if "halvex" in k], [])


class TwoContexts(InstallerCase):
    """Installed for all users, then for the current user only, and the
    other way round: one entry and one start-up shortcut, both in the
    second context, the program out of the first one's folder, and the
    start-up choice kept. The uninstaller then leaves nothing."""

    def test_each_order(self):
        for first in (True, False):
            second = not first
            with self.subTest(first_for_all_users=first):
                self.assertEqual(self.install("/S", "/CLOCK=183", "/BOARD=2", all_users=first), 0)
                self.assert_installed(self.default_folder(first), entry(183, board=2), all_users=first)
                self.assertEqual(self.install("/S", all_users=second), 0)
                self.assert_installed(self.default_folder(second), entry(183, board=2), all_users=second)
                self.assertFalse(os.path.exists(self.default_folder(first)))
                registry = MACHINE.system_registry() if first else MACHINE.user_registry()
                self.assertEqual([k for k in registry if k.endswith("\\" + SETTINGS_KEY)], [])

                self.assertEqual(self.uninstall(self.default_folder(second)), 0)
                self.assertEqual(self.arp_entries(), {})
                self.assertEqual(self.startup_links(), [])
                self.assertFalse(os.path.exists(self.default_folder(second)))


class Shipped(SilentInstall):
    """The shipped installer's main path: a silent install with a clock, its
    start-up shortcut run; an uninstall while the shortcut's Halvex runs,
    which ends it and leaves only the user's file."""

    def test_silent_install_with_a_clock(self):
        super().test_silent_install_with_a_clock()
        folder = self.default_folder()
        running = self.start_startup_link(self.the_startup_link())
        self.assertEqual(self.uninstall_in_session(folder), 0)
        self.assert_ended(running)
        self.assertEqual(self.arp_entries(), {})
        self.assertEqual(self.startup_links(), [])
        self.assertEqual(os.listdir(folder), ["Halvex.dll"])


class WhileRunning(InstallerCase):
    """A running Halvex.exe can be neither replaced nor removed: installer
    and uninstaller change nothing and end with exit code 3."""

    def test_nothing_changes_while_halvex_runs(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("no X display")
        # A folder with no space, so that Wine passes _?= unquoted, as the
        # uninstaller needs it.
        folder = os.path.join(MACHINE.drive_c, "Tools", "Halvex")
        self.assertEqual(self.install("/S", "/CLOCK=183", "/D=" + MACHINE.windows_path(folder)), 0)
        shutil.copyfile(ARGS.stand_in, os.path.join(folder, "Halvex.dll"))
        MACHINE.serve()
        program = MACHINE.start(MACHINE.windows_path(os.path.join(folder, "Halvex.exe")),
                                env={"HALVEX_SIM_STATE": "none"})
        try:
            title = f"Halvex ver.{ARGS.version}"
            deadline = time.monotonic() + 60
            while not window_ids(title) and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertTrue(window_ids(title), "Halvex's window")
            self.assertEqual(self.install("/S", "/CLOCK=200"), EXIT_HALVEX_RUNNING)
            # In place, the uninstaller's own exit code comes back.
            uninstaller = MACHINE.windows_path(os.path.join(folder, "Uninstall.exe"))
            self.assertEqual(MACHINE.run(uninstaller, "/S", "_?=" + MACHINE.windows_path(folder)),
                             EXIT_HALVEX_RUNNING)
        finally:
            MACHINE.stop()
            program.wait(timeout=60)
        self.assert_installed(folder, entry(183))

        self.assertEqual(self.uninstall(folder), 0)
        self.assertEqual(self.arp_entries(), {})
        self.assertEqual(os.listdir(folder), ["Halvex.dll"])


def window_ids(title):
    """The X windows with this title: [(id, geometry)]."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return [(m.group(1), m.group(2)) for m in
            re.finditer(r'^\s*(0x[0-9a-f]+) "' + re.escape(title) + r' ?":.*?(\d+x\d+\+\d+\+\d+)', tree, re.M)]


class NotSilent(InstallerCase):
    """/s is not NSIS's silent switch: the installer shows why it refuses it
    (silent, it would have ended with no window) and installs nothing."""

    def test_lower_case_s_shows_the_refusal(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("no X display")
        MACHINE.serve()
        installer = MACHINE.start(ARGS.installer, "/s", "/CLOCK=183")
        try:
            title = f"Halvex {ARGS.version} Setup"
            deadline = time.monotonic() + 60
            while not window_ids(title) and installer.poll() is None and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertTrue(window_ids(title), "the message refusing /s")
            self.assertTrue(focus(title), "the refusal's window took the focus")
            subprocess.run(["xdotool", "key", "Return"], check=True)
            self.assertEqual(installer.wait(timeout=60), EXIT_BAD_SWITCH)
        finally:
            MACHINE.stop()
        self.assertFalse(os.path.exists(self.default_folder()))
        self.assertEqual(self.arp_entries(), {})


def focus(title, timeout=60):
    """Gives the focus to the first window with this title; False if it never
    took it. The window is in the tree before it is mapped, and X refuses the
    focus to a window that is not viewable yet: asks until it takes."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = window_ids(title)
        if found and subprocess.run(["xdotool", "windowfocus", found[0][0]], stderr=subprocess.DEVNULL).returncode == 0:
            return True
        time.sleep(0.2)
    return False


class DrivenCase(InstallerCase):
    """Installer and uninstaller driven with the keyboard on the X display,
    their pages saved as screenshots."""

    def setUp(self):
        self.SETUP_TITLE = f"Halvex {ARGS.version} Setup"
        self.UNINSTALL_TITLE = f"Halvex {ARGS.version} Uninstall"
        if not os.environ.get("DISPLAY"):
            self.skipTest("no X display")
        os.makedirs(ARGS.screenshots, exist_ok=True)
        self.shots = []

    def windows(self, title):
        return window_ids(title)

    def wait_for(self, condition, what, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                time.sleep(0.5)  # let it paint
                return
            time.sleep(0.1)
        self.fail(f"timed out waiting for {what}")

    def shot(self, title, name):
        """The window (with any message box over it) saved as NAME.png; it
        must differ from the page before, or the page did not change."""
        _, geometry = self.windows(title)[-1]
        path = os.path.join(ARGS.screenshots, name + ".png")
        subprocess.run(["import", "-window", "root", "-crop", geometry, "+repage", path], check=True)
        pixels = subprocess.run(["convert", path, "rgb:-"], capture_output=True, check=True).stdout
        self.assertNotIn(pixels, self.shots, f"{name}: the same picture as a page before")
        self.shots.append(pixels)

    def keys(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "50", *keys], check=True)
        time.sleep(0.3)

    def go_through_pages(self, start_up_shot, *start_up_keys):
        """The installer from its first page to its last, pressing Enter on
        each (on the progress page until it is done); the start-up page
        saved as it is offered, then given these keys."""
        MACHINE.serve()
        installer = MACHINE.start(ARGS.installer)
        self.wait_for(lambda: self.windows(self.SETUP_TITLE), "the installer's window")
        self.assertTrue(focus(self.SETUP_TITLE), "the installer's window took the focus")
        self.keys("Return", "Return", "Return")  # licence, components, folder
        self.shot(self.SETUP_TITLE, start_up_shot)
        if start_up_keys:
            self.keys(*start_up_keys)
        deadline = time.monotonic() + 60
        while installer.poll() is None and time.monotonic() < deadline:
            self.keys("Return")
            time.sleep(0.7)
        self.assertEqual(installer.wait(timeout=10), 0)


class Resident(DrivenCase):
    """The start-up entry's Halvex stays for the session and keeps
    Halvex.exe in use. Installing over it, installing again with the
    start-up box unticked, and uninstalling each end it first, and leave no
    Halvex process and no file of the installer's behind."""

    def test_install_over_it(self):
        self.assertEqual(self.install("/S", "/CLOCK=183"), 0)
        running = self.start_startup_link(self.the_startup_link())
        self.assertEqual(self.install("/S", "/CLOCK=200"), 0)
        self.assert_ended(running)
        self.assert_installed(self.default_folder(), entry(200))

    def test_untick_the_start_up_box(self):
        self.assertEqual(self.install("/S", "/CLOCK=183"), 0)
        running = self.start_startup_link(self.the_startup_link())
        self.go_through_pages("start-up-over-the-running-entry", "alt+r")
        self.assert_ended(running)
        self.assertEqual(self.startup_links(), [])

    def test_uninstall(self):
        folder = self.default_folder()
        self.assertEqual(self.install("/S", "/CLOCK=183"), 0)
        running = self.start_startup_link(self.the_startup_link())
        self.assertEqual(self.uninstall_in_session(folder), 0)
        self.assert_ended(running)
        self.assertEqual(os.listdir(folder), ["Halvex.dll"])
        self.assertEqual(self.arp_entries(), {})


class Pages(DrivenCase):
    """Every page of the installer and the uninstaller as a user goes through
    them with the keyboard, each saved as a screenshot: the start-up page
    refuses a clock out of range and keeps the user on it, and what the pages
    chose is what gets installed."""

    def test_pages(self):
        folder = self.default_folder()
        startup = os.path.join(MACHINE.startup_folder(True), STARTUP_LINK)
        MACHINE.serve()
        installer = MACHINE.start(ARGS.installer)
        self.wait_for(lambda: self.windows(self.SETUP_TITLE), "the installer's window")
        self.assertTrue(focus(self.SETUP_TITLE), "the installer's window took the focus")
        self.shot(self.SETUP_TITLE, "01-licence")
        self.keys("Return")
        self.shot(self.SETUP_TITLE, "02-components")
        self.keys("Down", "space")  # the simulated boards, off unless chosen
        self.keys("Return")
        self.shot(self.SETUP_TITLE, "03-folder")
        self.keys("Return")
        self.shot(self.SETUP_TITLE, "04-start-up-as-offered")
        self.keys("alt+r", "alt+c", "ctrl+a", "BackSpace", "3", "0", "0", "Return")
        self.wait_for(lambda: len(self.windows(self.SETUP_TITLE)) == 2, "the message refusing 300 MHz")
        self.shot(self.SETUP_TITLE, "05-start-up-refused")
        self.keys("Return")
        self.assertEqual(len(self.windows(self.SETUP_TITLE)), 1)
        self.assertFalse(os.path.exists(folder), "refused, and nothing installed yet")
        self.keys("alt+c", "ctrl+a", "BackSpace", "1", "8", "3", "alt+o", "Tab", "2")
        self.shot(self.SETUP_TITLE, "06-start-up")
        self.keys("Return")
        self.wait_for(lambda: os.path.exists(os.path.join(MACHINE.start_menu(True), MENU_LINK))
                      and os.path.exists(startup), "the installation")
        time.sleep(1)
        self.shot(self.SETUP_TITLE, "07-installed")
        self.keys("Return")
        self.shot(self.SETUP_TITLE, "08-finish")
        self.keys("Return")
        self.assertEqual(installer.wait(timeout=60), 0)

        link = self.assert_installed(folder, entry(183, board=2), simulated=True)
        stand_in = os.path.join(folder, "simulated-boards", "Halvex.dll")
        self.assertTrue(filecmp.cmp(stand_in, ARGS.stand_in, shallow=False))
        self.assertEqual(sorted(os.listdir(os.path.dirname(stand_in))), ["Halvex.dll", "README.txt"])
        self.assertFalse(os.path.exists(os.path.join(folder, "Halvex.dll")), "never beside the program")
        code, boards = self.run_startup_link(link)
        self.assertEqual((code, boards), (0, [[INITIAL_PLL], [table_value(183)] * 2, [INITIAL_PLL] * 4]))

        # Installing again, every page as it comes: they offer what is
        # installed, so nothing changes.
        readme = os.path.join(folder, "README.txt")
        os.remove(readme)
        self.go_through_pages("09-start-up-again")
        self.assertTrue(os.path.exists(readme), "the files installed again")
        self.assert_installed(folder, entry(183, board=2), simulated=True)

        MACHINE.serve()
        uninstaller = MACHINE.start(MACHINE.windows_path(os.path.join(folder, "Uninstall.exe")))
        self.wait_for(lambda: self.windows(self.UNINSTALL_TITLE), "the uninstaller's window")
        self.assertTrue(focus(self.UNINSTALL_TITLE), "the uninstaller's window took the focus")
        self.shot(self.UNINSTALL_TITLE, "10-uninstall")
        self.keys("Return")
        self.wait_for(lambda: not os.path.exists(startup) and not os.path.exists(os.path.join(folder, "Halvex.exe")),
                      "the uninstallation")
        time.sleep(1)
        self.shot(self.UNINSTALL_TITLE, "11-uninstalled")
        self.keys("Return")
        self.wait_for(lambda: not self.windows(self.UNINSTALL_TITLE), "the uninstaller to close")
        uninstaller.wait(timeout=60)
        MACHINE.stop()
        self.assertEqual(self.arp_entries(), {})
        # The stand-in the test put beside the program is the user's.
        self.assertEqual(os.listdir(folder), ["Halvex.dll"])


def main():
    global ARGS, MACHINE
    parser = argparse.ArgumentParser()
    for option in ("--arch", "--prefix", "--installer", "--program", "--stand-in", "--version"):
        parser.add_argument(option, required=True)
    parser.add_argument("--make-prefix", action="store_true")
    parser.add_argument("--screenshots", default="installer-pages")
    parser.add_argument("cases", nargs="*")
    ARGS = parser.parse_args()
    MACHINE = Machine(ARGS.prefix, ARGS.arch)
    if ARGS.make_prefix:
        if not MACHINE.exists():
            MACHINE.create()
        MACHINE.prepare_for_screenshots()
        return 0
    if not MACHINE.exists():
        print(f"SKIP: no Wine prefix in {MACHINE.prefix}")
        return SKIP
    if ARGS.arch == "i386" and not MACHINE.has_32bit_part():
        print(f"SKIP: the Wine prefix {MACHINE.prefix} has no 32-bit part")
        return SKIP
    # Whatever ran in the prefix before ends: the tests read its registry files.
    MACHINE.stop()
    cases = ARGS.cases or ["BadSwitches", "SilentInstall", "InstallAgain", "Uninstall"]
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromName(name, sys.modules[__name__])
                               for name in cases)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    MACHINE.stop()
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
