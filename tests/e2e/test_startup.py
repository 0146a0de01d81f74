"""Start-up end to end: id sources, one launcher per id, early exits."""
import json
import unittest

from e2e.sandbox_case import EXIT_DELAY_MS, MINI_APP_ID, SandboxCase


class StartupTest(SandboxCase):
    def test_empty_command_line_exits_at_once(self):
        outcome = self.launched()
        self.assertEqual(0, outcome.result["exitCode"])
        self.assertIn(("TRACE", "Pennant"), [l[:2] for l in outcome.log_lines])
        self.assertEqual(["ParseCmdLine failed"], outcome.messages("wWinMain"))
        self.assertExitsAtOnce(outcome, outcome.logged_at("ParseCmdLine failed"), "no id")
        # Reported on entry, then why it ended.
        self.assertEqual([(0, "", 0), (1, "minappidEmpty", 0)], outcome.report_events)
        self.assertEqual("", outcome.jsonl("reports.jsonl")[0]["event"]["miniAppId"])

    def test_id_from_command_line_goes_on_to_the_launch(self):
        args = ["/miniappid=" + MINI_APP_ID, "/startfrom=link"]
        outcome = self.launched(args=args)
        self.assertEqual(0, outcome.result["exitCode"])
        self.assertExitDelay(outcome, outcome.calls("Func_uninitCef")[0]["atMs"], "the launch")
        self.assertEqual(["/miniappid=%s /startfrom=link" % MINI_APP_ID],
                         outcome.messages("MiniAppMisc::ParseCmdLine"))
        self.assertEqual([], outcome.messages("wWinMain"))
        self.assertIn("Pennant.exe", outcome.files)

    def test_second_launcher_for_the_same_id_exits_at_once(self):
        outcome = self.launched({"launcher": {"alreadyRunning": True}},
                                ["/miniappid=" + MINI_APP_ID])
        self.assertEqual(0, outcome.result["exitCode"])
        self.assertEqual(["process already exist"], outcome.messages("wWinMain"))
        self.assertExitsAtOnce(outcome, outcome.logged_at("process already exist"),
                               "another launcher holds the id")

    def test_launchers_for_other_ids_do_not_stop_this_one(self):
        outcome = self.launched({"launcher": {"runningIds": ["zzzzzzzzzzzzzzzzzz", ""]}},
                                ["/miniappid=" + MINI_APP_ID])
        self.assertExitDelay(outcome, outcome.calls("Func_uninitCef")[0]["atMs"], "the launch")
        self.assertEqual([], outcome.messages("wWinMain"))

    def test_id_from_the_file_name(self):
        world = {"launcher": {"fileName": "Pennant_%s##1.exe" % MINI_APP_ID}}
        outcome = self.launched(world)
        self.assertExitDelay(outcome, outcome.calls("Func_uninitCef")[0]["atMs"], "the launch")
        self.assertEqual([], outcome.messages("wWinMain"))
        # The id it took is the one another launcher holds.
        world["launcher"]["alreadyRunning"] = True
        second = self.launch(world, out_name="second")
        self.assertEqual(0, second.status, second.stderr)
        self.assertEqual(["process already exist"], second.messages("wWinMain"))

    def test_short_id_in_the_file_name_is_no_id(self):
        outcome = self.launched({"launcher": {"fileName": "Pennant_abc##1.exe"}})
        self.assertEqual(["ParseCmdLine failed"], outcome.messages("wWinMain"))
        self.assertExitsAtOnce(outcome, outcome.logged_at("ParseCmdLine failed"), "no id")

    def test_empty_id_is_one_launcher_too(self):
        # The empty id still takes its mutex, with nothing after the prefix.
        outcome = self.launched({"launcher": {"runningIds": [""]}})
        self.assertEqual(["process already exist"], outcome.messages("wWinMain"))

    def test_hostile_command_line_is_logged_as_text(self):
        args = ["/miniappid=%s%n%x", "/startfrom=%s%s%s%n"]
        outcome = self.launched(args=args)
        self.assertEqual(0, outcome.result["exitCode"])
        self.assertEqual(["/miniappid=%s%n%x /startfrom=%s%s%s%n"],
                         outcome.messages("MiniAppMisc::ParseCmdLine"))


class DiscoveryTest(SandboxCase):
    def test_missing_and_overlong_registry_values(self):
        world = {
            "parley": {"displayVersion": "9." * 300},
            "hostSuite": {"installed": False, "logLibrary": "launcher"},
        }
        outcome = self.launched(world, ["/miniappid=" + MINI_APP_ID])
        self.assertEqual(0, outcome.result["exitCode"])
        self.assertEqual(["get parley DisplayVersion from reg failed"],
                         outcome.messages("MiniAppMisc::GetParleyInfo"))
        self.assertEqual(["wardex uninstall string is empty"],
                         outcome.messages("MiniAppMisc::GetWardexInfo"))

    def test_parley_not_installed(self):
        outcome = self.launched({"parley": {"installed": False}}, ["/miniappid=x"])
        self.assertEqual(["get parley installLocation from reg failed"],
                         outcome.messages("MiniAppMisc::GetParleyInfo"))


class BadWorldTest(SandboxCase):
    def test_refused_worlds_name_the_key(self):
        cases = [
            ({"nonsense": 1}, "nonsense"),
            ({"windows": "win95"}, "windows"),
            ({"parley": {"installed": "yes"}}, "parley.installed"),
            ({"launcher": {"fileName": "a\\b.exe"}}, "launcher.fileName"),
            ({"page": {"colour": 1}}, "page.colour"),
            ({"page": {"loadError": {"ms": 1}}}, "page.loadError"),
            ({"page": {"engine": "firefox"}}, "page.engine"),
            ({"page": {"site": {"status": 99}}}, "page.site.status"),
            ({"page": {"site": {"button": {"x": 1, "y": 1}}}}, "page.site.button"),
            ({"page": {"site": {"frames": 9}}}, "page.site.frames"),
            ({"launcher": {"shortcut": {"name": "x"}}}, "launcher.shortcut"),
            ({"hostSuite": {"reportSwitches": "xyz"}}, "hostSuite.reportSwitches"),
            ({"limitSeconds": -1}, "limitSeconds"),
            ([], "the world"),
        ]
        for world, key in cases:
            with self.subTest(key=key):
                outcome = self.launch(world, out_name="bad-" + key.replace(" ", "-"))
                self.assertEqual(2, outcome.status)
                self.assertIn(key, outcome.stderr)
                self.assertFalse((outcome.out / "result.json").exists())


class RealLaunchersTest(SandboxCase):
    """Launchers started together from one folder, as a double click might."""

    def companions(self, outcome):
        return [json.loads(line)
                for line in (outcome.out / "companions.jsonl").read_text().splitlines()]

    def test_same_id_only_one_goes_on(self):
        # A backslash cannot stand in an object's name: the guard holds all the same.
        for n, mini_app_id in enumerate((MINI_APP_ID, "abc\\defghijklmnopq")):
            with self.subTest(mini_app_id):
                args = ["/miniappid=" + mini_app_id]
                outcome = self.launch({"launcher": {"companions": [args] * 4}}, args,
                                      out_name=f"id{n}")
                self.assertEqual(0, outcome.status, outcome.stderr)
                everyone = [outcome.result] + self.companions(outcome)
                self.assertEqual([0] * 5, [r["exitCode"] for r in everyone])
                # Told by what they did, not by how long their start took under
                # load: four stop at once, one reports its entry and launches.
                self.assertEqual(4, outcome.messages("wWinMain").count("process already exist"))
                self.assertEqual(1, len([r for r in outcome.jsonl("reports.jsonl")
                                         if r["event"]["kind"] == 0]))
                self.assertEqual(1, len(outcome.calls("Func_initCef")))
                last_exit = max(r["startAtMs"] + r["elapsedMs"] for r in everyone)
                self.assertInterval(outcome.calls("Func_uninitCef")[0]["atMs"], last_exit,
                                    EXIT_DELAY_MS, "the one that went on: its exit delay")

    def test_different_ids_run_side_by_side(self):
        outcome = self.launched({"launcher": {"companions": [["/miniappid=zzzzzzzzzzzzzzzzzz"]]}},
                                ["/miniappid=" + MINI_APP_ID])
        other = self.companions(outcome)[0]
        # Each ends its exit delay after a core was stopped.
        exits = sorted(r["startAtMs"] + r["elapsedMs"] for r in (outcome.result, other))
        stops = sorted(c["atMs"] for c in outcome.calls("Func_uninitCef"))
        self.assertEqual(2, len(stops))
        for stopped, ended in zip(stops, exits):
            self.assertInterval(stopped, ended, EXIT_DELAY_MS, "each launch's exit delay")
        for result in (outcome.result, other):
            self.assertEqual(0, result["exitCode"])
        # Both were running at the same time.
        self.assertLess(max(outcome.result["startMs"], other["startMs"]),
                        min(outcome.result["endMs"], other["endMs"]))
        self.assertEqual([], outcome.messages("wWinMain"))


if __name__ == "__main__":
    unittest.main()
