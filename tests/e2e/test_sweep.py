"""Faults and bad input: each leaves nothing lost and nothing written where it must not be."""
import json
import subprocess
import sys
import unittest
from pathlib import Path

from e2e.sandbox_case import BUILD, EXIT_DELAY_MS, LAUNCH_ARGS, MINI_APP_ID, SandboxCase

QUICK = {"page": {"loadEndMs": 100, "signMs": 100}}
FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"
LAUNCHER_FILES = {"Pennant.exe", "LoomBridge.dll", "d3dcompiler_47.dll", "libEGL.dll",
                  "libGLESv2.dll", "loomcore.dll", "icudtl.dat", "natives_blob.bin",
                  "snapshot_blob.bin", "parleyweb.exe", "CefResources.data"}


class HostileArchiveTest(SandboxCase):
    def setUp(self):
        super().setUp()
        self.archives = self._out_root / "archives"
        subprocess.run([sys.executable, str(FIXTURES / "make_zip_fixtures.py"), str(self.archives),
                        "--basic"],
                       check=True, capture_output=True)

    def test_archives_stay_inside_the_resources_folder(self):
        cases = [("hostile.zip", ["cefresources\\good.txt"]),
                 ("longname.zip", ["cefresources\\short.txt"]),
                 ("bomb.zip", []),
                 ("nofolders.zip", [])]
        for archive, extracted in cases:
            with self.subTest(archive):
                world = dict(QUICK, launcher={"coreResources": str(self.archives / archive)})
                outcome = self.launch(world, LAUNCH_ARGS, out_name=archive)
                self.assertEqual(0, outcome.status, outcome.stderr)
                files = set(outcome.files)
                self.assertEqual(set(extracted), files - LAUNCHER_FILES,
                                 "nothing but the good entries, and nothing outside")
                # Extraction failing does not stop the launch.
                self.assertEqual(2, len(outcome.buttons))


class ManyLaunchersTest(SandboxCase):
    def test_twenty_for_one_id_one_goes_on(self):
        args = ["/miniappid=" + MINI_APP_ID]
        outcome = self.launched(dict(QUICK, launcher={"companions": [args] * 19}), args)
        everyone = [outcome.result] + [json.loads(l) for l in
                                       (outcome.out / "companions.jsonl").read_text().splitlines()]
        self.assertEqual([0] * 20, [r["exitCode"] for r in everyone])
        # One at a time goes on: it starts the browser and lives through its
        # one-second wait and its three-second quit timer; the others stop at
        # once. Emulated starts are slow, and one that reaches its guard only
        # after the first has ended goes on in turn, never beside it.
        went_on = len(outcome.calls("Func_initCef"))
        self.assertGreaterEqual(went_on, 1)
        self.assertEqual(20 - went_on, outcome.messages("wWinMain").count("process already exist"))
        # The one that started a browser lives through the wait, the quit
        # timer and the exit delay.
        ended_at = {r["processId"]: r["startAtMs"] + r["elapsedMs"] for r in everyone}
        started = sorted((c["atMs"], c["processId"]) for c in outcome.calls("Func_initCef"))
        inits = [began for began, _ in started]
        ends = [ended_at[process] for _, process in started]
        for began, ended in zip(inits, ends):
            self.assertGreaterEqual(ended - began, 1000 + 3000 + EXIT_DELAY_MS)
        # Each later launch starts its browser only after the one before it has ended.
        for ended, began in zip(ends, inits[1:]):
            self.assertLess(ended, began, "two launchers for one id ran at once")
        # Those that stop at once send no report: one entry report per launch.
        self.assertEqual(went_on, len([r for r in outcome.jsonl("reports.jsonl")
                                       if r["event"]["kind"] == 0]))

    def test_five_ids_all_run(self):
        ids = ["/miniappid=%018d" % n for n in range(1, 5)]
        outcome = self.launched(dict(QUICK, launcher={"companions": [[i] for i in ids]}),
                                ["/miniappid=" + MINI_APP_ID])
        self.assertEqual([], outcome.messages("wWinMain"))
        self.assertEqual(5, len([r for r in outcome.jsonl("reports.jsonl")
                                 if r["event"]["kind"] == 0]))


class HostileRegistryTest(SandboxCase):
    def test_overlong_and_odd_values(self):
        # Parley's folder: 606 characters, too long to be read back whole.
        # Parley cannot run from there: the launcher asks for the login, which is declined.
        world = dict(QUICK, prompts=["cancel"],
                     parley={"folder": "C:\\" + ("p" * 100 + "\\") * 6, "running": False},
                     hostSuite={"displayVersion": "1." * 400, "logLibrary": "launcher"},
                     launcher={"registered": {"InstallLocation": "x" * 2000, "MainEXE": "%s%n"}})
        outcome = self.launched(world, LAUNCH_ARGS)
        self.assertEqual(0, outcome.result["exitCode"])
        self.assertEqual(["get parley installLocation from reg failed"],
                         outcome.messages("MiniAppMisc::GetParleyInfo"))
        self.assertEqual(["wardex DisplayVersion string is empty"],
                         outcome.messages("MiniAppMisc::GetWardexInfo"))
        self.assertEqual(["will update reg info installPath:, curPath:C:\\Games\\Pennant\\",
                          "will update reg info installExe:%s%n, CurExeName:Pennant.exe"],
                         outcome.messages("MiniAppMisc::UpdateRegInfo"))


    def test_wrong_types_on_every_value_read(self):
        uninstall = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
        suite_keys = ["HKEY_LOCAL_MACHINE\\SOFTWARE\\Orrin\\Wardex",
                      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Orrin\\Wardex"]
        raw = [
            {"key": uninstall + "Wardex", "name": "UninstallString", "type": "dword", "value": 7},
            {"key": uninstall + "Wardex", "name": "DisplayVersion", "type": "binary", "value": "00ff"},
            {"key": uninstall + "MiniAPP_" + MINI_APP_ID, "name": "InstallLocation",
             "type": "dword", "value": 1},
            {"key": uninstall + "MiniAPP_" + MINI_APP_ID, "name": "MainEXE", "type": "binary",
             "value": "41004200"},
            {"key": "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Internet Explorer",
             "name": "Version", "type": "dword", "value": 11},
        ] + [{"key": key, "name": "SupplyID", "type": "sz", "value": "%n%n%n%n"} for key in suite_keys]
        # Parley's own values of the wrong type: the version as text.
        raw.append({"key": "HKEY_CURRENT_USER\\SOFTWARE\\Orrin\\Parley", "name": "Version",
                    "type": "sz", "value": "1661009921"})
        world = dict(QUICK, rawRegistry=raw, prompts=["cancel"],
                     hostSuite={"logLibrary": "launcher", "commonLibrary": "launcher",
                                "reportLibrary": "launcher"})
        outcome = self.launched(world, LAUNCH_ARGS)
        self.assertEqual(0, outcome.result["exitCode"])
        # The suite's folder and version are unknown; Parley's version too: the install offer.
        self.assertEqual(["wardex uninstall string is empty"],
                         outcome.messages("MiniAppMisc::GetWardexInfo"))
        self.assertEqual(1, len(outcome.prompts))
        self.assertEqual(2, len(outcome.messages("MiniAppMisc::UpdateRegInfo")))
        reports = outcome.jsonl("reports.jsonl")
        self.assertEqual((0, 0), (reports[0]["common"]["supplyId"], reports[0]["common"]["ieVersion"]))
        self.assertEqual("", reports[0]["event"]["wardexVersion"])


if __name__ == "__main__":
    unittest.main()
