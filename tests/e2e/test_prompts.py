"""What the user is asked and told, end to end, with the answers they give."""
import unittest
from pathlib import Path

from e2e.sandbox_case import BUILD, EXIT_DELAY_MS, LAUNCH_ARGS, SandboxCase

CAPTION = "温馨提示"
INSTALL = "使用Parley小游戏需要先安装Parley，是否现在安装？"
LOGIN = "使用Parley小游戏需要先登录Parley，是否拉起Parley登陆？"
UPGRADE = "已为你自动升级Parley，请勿关闭" + " " * 35 + "\n升级后即可畅玩小游戏"
XP = "暂不支持Windows XP及更老的系统"
MANAGER_ARGS = "/action=download /page=taskmgr /parent=user9989 /softdetailid=11488"
NOT_INSTALLED = {"parley": {"packedVersion": None}}
SW_SHOWNORMAL = 1


class PromptCase(SandboxCase):
    def assertSingleButtonBox(self, outcome, text):
        """The first box of a world that watched its buttons (watchBoxButtons)."""
        prompt = outcome.prompts[0]
        self.assertEqual(CAPTION, prompt["caption"])
        self.assertEqual(text, prompt["text"].replace("\r\n", "\n"))
        visible = [b for b in prompt["buttons"] if b["visible"]]
        # One OK button; Cancel is there but hidden.
        self.assertEqual([1], [b["id"] for b in visible])
        self.assertIn(2, [b["id"] for b in prompt["buttons"] if not b["visible"]])
        # As the box was activated, OK took Cancel's place, width and height,
        # in the box's client coordinates, and Cancel was hidden. That is where
        # Windows leaves it; Wine lays the box out once more afterwards and
        # centres the one visible button, so only the buttons' own record of
        # their changes shows the launcher's work.
        changes = [(c["id"], c["change"], c["rect"])
                   for c in outcome.jsonl("box-buttons.jsonl") if c["box"] == 1]
        hidden = [i for i, (button, change, _) in enumerate(changes)
                  if (button, change) == (2, "hidden")]
        self.assertEqual(1, len(hidden), f"Cancel hidden once: {changes}")
        cancel = changes[hidden[0]][2]
        ok_before = [rect for button, _, rect in changes[:hidden[0]] if button == 1]
        self.assertTrue(ok_before, f"OK was there before: {changes}")
        self.assertNotEqual(cancel, ok_before[-1], "OK stood somewhere else first")
        ok_after = [(change, rect) for button, change, rect in changes[hidden[0] + 1:]
                    if button == 1]
        self.assertEqual(("moved", cancel), ok_after[0] if ok_after else None,
                         f"OK to where Cancel was: {changes}")

    def manager_starts(self, outcome):
        return [s for s in outcome.started if s["program"] == "wardexsoftmgr.exe"]


class InstallPromptTest(PromptCase):
    def test_ok_asks_the_software_manager(self):
        outcome = self.launched(dict(NOT_INSTALLED, prompts=["ok"], watchBoxButtons=True),
                                LAUNCH_ARGS)
        self.assertEqual(1, len(outcome.prompts))
        self.assertSingleButtonBox(outcome, INSTALL)
        starts = self.manager_starts(outcome)
        self.assertEqual([MANAGER_ARGS], [s["arguments"] for s in starts])
        self.assertEqual("launcher", starts[0]["via"])
        self.assertEqual(SW_SHOWNORMAL, starts[0]["show"], "asked to show itself normally")
        self.assertEqual(0, outcome.result["exitCode"])
        self.assertEqual([], outcome.browser)
        self.assertEqual([(0, "link", 0), (1, "OldParleyVer", 0), (3, "OldParleyVer", 1)],
                         outcome.report_events)

    def test_declining_in_every_way_asks_nobody(self):
        for answer in ("cancel", "close", "escape"):
            with self.subTest(answer):
                outcome = self.launch(dict(NOT_INSTALLED, prompts=[answer]), LAUNCH_ARGS,
                                      out_name=answer)
                self.assertEqual(0, outcome.status, outcome.stderr)
                self.assertEqual(1, len(outcome.prompts))
                self.assertEqual([], self.manager_starts(outcome))
                self.assertFalse(outcome.result["timedOut"])
                self.assertExitDelay(outcome, outcome.prompts[0]["atMs"], "declined")

    def test_without_the_suite_nothing_is_asked_for(self):
        world = {"parley": {"packedVersion": None}, "hostSuite": {"installed": False,
                                                                  "logLibrary": "launcher"}}
        outcome = self.launched(dict(world, prompts=["ok"]), LAUNCH_ARGS)
        self.assertEqual([], self.manager_starts(outcome))


class UpgradePromptTest(PromptCase):
    # The notice comes forward 0.8 s after it is announced: other worlds
    # starting beside it stretched that by over half a second on two cores.
    RUN_ALONE = True

    def test_notice_comes_forward_and_closes_itself(self):
        # The box is left open under another program's window.
        world = {"parley": {"packedVersion": 0x63010000}, "prompts": ["cover"],
                 "watchBoxButtons": True}
        outcome = self.launched(world, LAUNCH_ARGS)
        self.assertEqual(1, len(outcome.prompts))
        self.assertSingleButtonBox(outcome, UPGRADE)
        starts = self.manager_starts(outcome)
        self.assertEqual([MANAGER_ARGS], [s["arguments"] for s in starts])
        self.assertEqual([(0, "link", 0), (1, "OldParleyVer", 0), (6, "OldParleyVer", 0)],
                         outcome.report_events)
        # Two seconds after asking for the upgrade, the notice: brought to the
        # front 0.8 s after it is announced, closed 5 s later; then the exit delay.
        upgrade = outcome.reported_at(6)
        self.assertInterval(starts[0]["atMs"], upgrade, 2000, "the wait after the download")
        covered = outcome.jsonl("covered.jsonl")
        self.assertEqual(1, len(covered))
        self.assertIsNotNone(covered[0]["coveredAtMs"], "the world could not cover the box")
        self.assertIsNotNone(covered[0]["forwardAtMs"], "the box never came to the front")
        self.assertLess(covered[0]["coveredAtMs"], covered[0]["forwardAtMs"])
        # Brought to the front 0.8 s after the announcement; where the box itself
        # came up later than that (an emulated launcher on a loaded machine),
        # the timer is due by then and the box comes forward as soon as it is up.
        due = max(upgrade + 800, outcome.prompts[0]["seenAtMs"])
        self.assertInterval(due - 800, covered[0]["forwardAtMs"], 800, "brought to the front")
        self.assertInterval(covered[0]["forwardAtMs"], covered[0]["closedAtMs"], 5000,
                            "closed after the front")
        self.assertEqual(["ontimer quit"], outcome.messages("WndProc"))
        self.assertInterval(outcome.logged_at("ontimer quit"), outcome.exit_ms, EXIT_DELAY_MS,
                            "exit delay")


class VersionLimitTest(PromptCase):
    # Times nothing: it runs beside the others, not in the upgrade notice's quiet.
    def test_one_above_the_limit_is_new_enough(self):
        outcome = self.launched({"parley": {"packedVersion": 0x63010001}}, LAUNCH_ARGS)
        self.assertEqual([], outcome.prompts)
        self.assertEqual(1, len(outcome.calls("Func_initCef")))


class WindowsVersionTest(PromptCase):
    def test_xp_and_older_refused_vista_and_newer_go_on(self):
        # As the launcher sees it with its own manifest; the version Wine
        # reports is in the log's system line.
        cases = [("winxp", "5.2.", True), ("vista", "6.0.", False), ("win7", "6.1.", False)]
        for windows, version, refused in cases:
            with self.subTest(windows):
                outcome = self.launch({"windows": windows, "prompts": ["ok"]}, LAUNCH_ARGS,
                                      out_name=windows)
                self.assertEqual(0, outcome.status, outcome.stderr)
                self.assertFalse(outcome.result["timedOut"])
                system = outcome.messages("WdReportMgr::CReportManager::FillSysInfo")
                self.assertEqual(1, len(system))
                self.assertTrue(system[0].startswith("Windows version: " + version), system[0])
                if refused:
                    self.assertEqual(1, len(outcome.prompts))
                    box = outcome.prompts[0]
                    self.assertEqual((CAPTION, XP), (box["caption"], box["text"]))
                    self.assertEqual([(1, True)],
                                     [(b["id"], b["visible"]) for b in box["buttons"]])
                    self.assertEqual(["windows version before vista"],
                                     outcome.messages("InitInstance"))
                    self.assertEqual([(0, "link", 0), (1, "NotSupportXP", 0)],
                                     outcome.report_events)
                    self.assertEqual([], outcome.browser)
                else:
                    self.assertEqual([], outcome.prompts)
                    self.assertEqual([], outcome.messages("InitInstance"))
                    self.assertEqual(1, len(outcome.buttons) // 2, "the launch goes on to the click")

    def test_xp_loader_refuses_a_file_that_imports_what_xp_lacks(self):
        # The shipped file with one import renamed to a Vista function, as a
        # build that called it directly would be.
        x86 = BUILD.parent / "x86"
        image = (x86 / "app" / "Pennant.exe").read_bytes()
        old_name = b"QueryPerformanceCounter\0"
        self.assertEqual(1, image.count(old_name))
        new_name = b"GetTickCount64\0".ljust(len(old_name), b"\0")
        build = Path(self._out_root) / "vista-import-build"
        (build / "app").mkdir(parents=True)
        (build / "app" / "Pennant.exe").write_bytes(image.replace(old_name, new_name))
        (build / "sandbox").symlink_to(x86 / "sandbox")
        outcome = self.launch({"windows": "winxp", "prompts": ["ok"]}, LAUNCH_ARGS,
                              out_name="refused", x86_build=build)
        self.assertEqual(0, outcome.status, outcome.stderr)
        self.assertEqual(("STATUS_ENTRYPOINT_NOT_FOUND", 0xC0000139),
                         (outcome.result["loaderStatus"], outcome.result["exitCode"]))
        self.assertEqual(["KERNEL32.dll!GetTickCount64"], outcome.result["refusedImports"])
        self.assertEqual(([], []), (outcome.log_lines, outcome.prompts))


    def test_xp_loader_refuses_headers_above_xp_and_libraries_it_lacks(self):
        # The shipped file as a toolchain or a flag (-Wl,--subsystem,windows:6.0)
        # could have made it, and with a library XP does not have; the header
        # fields are read where the PE format puts them, not by our reader.
        x86 = BUILD.parent / "x86"
        image = bytearray((x86 / "app" / "Pennant.exe").read_bytes())
        optional = int.from_bytes(image[0x3C:0x40], "little") + 24
        raised_subsystem = bytearray(image)
        raised_subsystem[optional + 48:optional + 50] = (6).to_bytes(2, "little")
        raised_system = bytearray(image)
        raised_system[optional + 40:optional + 42] = (6).to_bytes(2, "little")
        other_library = bytes(image).replace(b"PSAPI.DLL\0", b"PSAPX.DLL\0")
        cases = [("subsystem", bytes(raised_subsystem), "STATUS_INVALID_IMAGE_FORMAT", 0xC000007B),
                 ("system", bytes(raised_system), "STATUS_INVALID_IMAGE_FORMAT", 0xC000007B),
                 ("library", other_library, "STATUS_DLL_NOT_FOUND", 0xC0000135)]
        for name, changed, status, code in cases:
            with self.subTest(name):
                self.assertNotEqual(image, changed)
                build = Path(self._out_root) / f"xp-{name}-build"
                (build / "app").mkdir(parents=True)
                (build / "app" / "Pennant.exe").write_bytes(changed)
                (build / "sandbox").symlink_to(x86 / "sandbox")
                outcome = self.launch({"windows": "winxp", "prompts": ["ok"]}, LAUNCH_ARGS,
                                      out_name=f"refused-{name}", x86_build=build)
                self.assertEqual(0, outcome.status, outcome.stderr)
                self.assertEqual((status, code),
                                 (outcome.result["loaderStatus"], outcome.result["exitCode"]))
                self.assertEqual(([], []), (outcome.log_lines, outcome.prompts))


class LoginPromptTest(PromptCase):
    def test_ok_starts_parley_and_the_polls_find_the_login(self):
        world = {"parley": {"running": False, "loggedIn": False, "loginAfterSeconds": 4},
                 "prompts": ["ok"], "watchBoxButtons": True}
        outcome = self.launched(world, LAUNCH_ARGS)
        self.assertSingleButtonBox(outcome, LOGIN)
        parley = [s for s in outcome.started if s["program"] == "parley.exe"]
        self.assertEqual(["explorer"], [s["via"] for s in parley])
        # Polls 3 s after Parley is asked to start (just after the answer is
        # reported: not logged in yet) and 5 s later (logged in).
        answered = outcome.reported_at(5)
        first_poll = outcome.logged_at("check parley login retry time:2")
        self.assertInterval(answered, first_poll, 3000, "first poll")
        self.assertEqual(1, len(outcome.buttons) // 2, "the launch goes on to the click")
        # The second poll's probe finds the login (timed from the first poll's
        # line, logged as its timer is armed again), and the core starts after it.
        found = outcome.logged_at("bHaveLocalIP = 1")
        self.assertInterval(first_poll, found, 5000, "the second poll finds the login")
        self.assertLess(found, outcome.calls("Func_initCef")[0]["atMs"])

    def test_core_that_cannot_start_after_the_login_closes_at_once(self):
        world = {"parley": {"running": False, "loggedIn": False, "loginAfterSeconds": 4},
                 "prompts": ["ok"], "page": {"initFails": True}}
        outcome = self.launched(world, LAUNCH_ARGS)
        failed = outcome.logged_at("LoomCoreWebviewManager::Initialize failed")
        self.assertIsNotNone(failed)
        self.assertEqual([], outcome.buttons)
        # Closed at once (no view, no time-out to wait for), then the exit delay.
        self.assertInterval(failed, outcome.exit_ms, EXIT_DELAY_MS, "closed at once")

    def test_login_that_never_comes(self):
        world = {"parley": {"running": False, "loggedIn": False}, "prompts": ["ok"]}
        outcome = self.launched(world, LAUNCH_ARGS)
        polls = [m for m in outcome.messages("WndProc") if m.startswith("check parley login")]
        self.assertEqual([f"check parley login retry time:{n}" for n in range(2, 9)], polls)
        self.assertEqual(["LaunchParleyFailed retry time:9"],
                         [m for m in outcome.messages("WndProc") if m.startswith("Launch")])
        # 3 s after the start, then every 5 s; the eighth expiry gives up.
        expiries = ([outcome.reported_at(5)] + outcome.logged_times("check parley login")
                    + [outcome.logged_at("LaunchParleyFailed")])
        for number, (before, after) in enumerate(zip(expiries, expiries[1:]), 1):
            self.assertInterval(before, after, 3000 if number == 1 else 5000,
                                f"expiry {number} of the login poll")
        self.assertEqual([(0, "link"), (5, "link"), (1, "LaunchParleyFailed")],
                         [(r["event"]["kind"], r["event"]["detail"])
                          for r in outcome.jsonl("reports.jsonl")])
        self.assertEqual([], outcome.browser)
        self.assertInterval(outcome.logged_at("LaunchParleyFailed"), outcome.exit_ms,
                            EXIT_DELAY_MS, "exit delay")

    def test_cancel_ends_the_launch(self):
        world = {"parley": {"running": False, "loggedIn": False}, "prompts": ["cancel"]}
        outcome = self.launched(world, LAUNCH_ARGS)
        self.assertEqual([], outcome.started)
        self.assertExitDelay(outcome, outcome.prompts[0]["atMs"], "cancelled")


class WindowTest(PromptCase):
    def test_shown_window_opens_about_from_keys_and_menu(self):
        world = {"ui": ["altSlash", "menuAbout"], "prompts": ["ok", "ok"],
                 "page": {"signMs": None}}
        outcome = self.launched(world, LAUNCH_ARGS + ["/showui=true"])
        ui = outcome.jsonl("ui.jsonl")
        self.assertEqual({"action": "window", "exists": True, "visible": True, "title": "Pennant"},
                         ui[0])
        self.assertEqual([("altSlash", True), ("menuAbout", True)],
                         [(u["action"], u["aboutOpened"]) for u in ui[1:]])
        self.assertEqual(["About Pennant"] * 2, [p["caption"] for p in outcome.prompts])
        self.assertEqual([[(1, "OK", True)]] * 2,
                         [[(b["id"], b["text"], b["visible"]) for b in p["buttons"]]
                          for p in outcome.prompts])

    def test_window_stays_hidden_without_showui(self):
        for args in ([], ["/showui=TRUE"], ["/showui=1"]):
            with self.subTest(args):
                outcome = self.launch({"ui": ["altSlash"]}, LAUNCH_ARGS + args,
                                      out_name="hidden" + "".join(a[8:] for a in args))
                self.assertEqual(0, outcome.status, outcome.stderr)
                self.assertEqual([{"action": "window", "exists": True, "visible": False,
                                   "title": "Pennant"}], outcome.jsonl("ui.jsonl"))
                self.assertEqual([], outcome.prompts)


if __name__ == "__main__":
    unittest.main()
