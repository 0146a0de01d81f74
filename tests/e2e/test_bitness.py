"""The shipped 32-bit file in the worlds only it can show: WOW64's registry
views, the 32-bit calling conventions at the bridge, a 32-bit Windows."""
import hashlib
import json
import unittest
from pathlib import Path

from e2e.sandbox_case import CATALOGUE_ID, CATALOGUE_SHORTCUT, ROOT, SandboxCase

ARGS = ["/miniappid=" + CATALOGUE_ID, "/startfrom=link"]
SHIPPED = ROOT / "build" / "x86" / "app" / "Pennant.exe"
QUICK = {"page": {"loadEndMs": 100, "signMs": 100}}
IE_32 = (9 << 48) | (11 << 32) | (19041 << 16) | 3636  # the world's, in the 32-bit view
SUITE = {"displayVersion": "13.6.20514.318", "versionString": "13.6.20514.318", "supplyId": 20261}
MACHINE_64 = "HKEY_LOCAL_MACHINE\\SOFTWARE\\"
UNINSTALL_64 = MACHINE_64 + "Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
# What a 64-bit program of the same names would have left in the 64-bit view.
DECOYS = [
    {"key": MACHINE_64 + "Orrin\\Wardex", "name": "InstallDir", "type": "sz",
     "value": "C:\\Decoy\\Wardex\\"},
    {"key": MACHINE_64 + "Orrin\\Wardex", "name": "SupplyID", "type": "dword", "value": 999},
    {"key": UNINSTALL_64 + "Wardex", "name": "DisplayVersion", "type": "sz", "value": "1.2.3.4"},
    {"key": UNINSTALL_64 + "Wardex", "name": "UninstallString", "type": "sz",
     "value": "\"C:\\Decoy\\Wardex\\uninst.exe\""},
    {"key": UNINSTALL_64 + "Parley", "name": "InstallLocation", "type": "sz",
     "value": "C:\\Decoy\\Parley\\"},
    {"key": UNINSTALL_64 + "Parley", "name": "DisplayVersion", "type": "sz", "value": "1.0.0.1"},
    {"key": MACHINE_64 + "Microsoft\\Internet Explorer", "name": "Version", "type": "sz",
     "value": "7.0.6002.18005"},
]


# SYSTEM_INFO's wProcessorArchitecture as Windows' headers define it (winnt.h):
# the common data's processor field carries the native system's.
PROCESSOR_ARCHITECTURE_INTEL = 0
PROCESSOR_ARCHITECTURE_AMD64 = 9


class ShippedFileTest(SandboxCase):
    def assert_whole_launch(self, outcome):
        self.assertEqual(0, outcome.result["exitCode"])
        self.assertEqual(1, len([b for b in outcome.buttons if b["message"] == "WM_LBUTTONDOWN"]))
        self.assertEqual([], outcome.prompts)

    def test_the_shipped_file_runs_and_reads_the_32_bit_views(self):
        outcome = self.launched(dict(QUICK, hostSuite=SUITE, rawRegistry=DECOYS), ARGS)
        ran = outcome.result["launcherFile"]
        self.assertEqual(("i386", str(SHIPPED.resolve())), (ran["machine"], ran["path"]))
        self.assertEqual(hashlib.sha256(SHIPPED.read_bytes()).hexdigest(), ran["sha256"])
        # The 32-bit bridge, whose calls back into the launcher check the stack
        # each this-call leaves (contract.jsonl, checked for every world).
        self.assertEqual([32], [c["bridgeBits"] for c in outcome.calls("Func_initCef")])
        self.assert_whole_launch(outcome)
        # Through WOW64: Parley (whose folder gives the core files: a launch),
        # the suite and IE as 32-bit programs see them.
        self.assertEqual([], [line for line in outcome.log_lines if "Decoy" in line[4]])
        first = outcome.jsonl("reports.jsonl")[0]
        event, common = first["event"], first["common"]
        self.assertEqual((SUITE["displayVersion"], IE_32),
                         (event["wardexVersion"], common["ieVersion"]))
        # The native system's processor, not the one WOW64 shows a 32-bit program.
        self.assertEqual(PROCESSOR_ARCHITECTURE_AMD64, common["processorArchitecture"])
        self.assertIsNotNone(json.loads((outcome.out / "registry.json").read_text()))

    def test_the_x86_64_build_reads_the_same_views(self):
        outcome = self.launched(dict(QUICK, hostSuite=SUITE, rawRegistry=DECOYS), ARGS,
                                launcher="x64")
        self.assertEqual("x86_64", outcome.result["launcherFile"]["machine"])
        self.assertEqual([64], [c["bridgeBits"] for c in outcome.calls("Func_initCef")])
        self.assert_whole_launch(outcome)
        first = outcome.jsonl("reports.jsonl")[0]
        event, common = first["event"], first["common"]
        self.assertEqual((SUITE["displayVersion"], IE_32),
                         (event["wardexVersion"], common["ieVersion"]))
        self.assertEqual(PROCESSOR_ARCHITECTURE_AMD64, common["processorArchitecture"])


class Windows32Test(SandboxCase):
    def test_launch_registration_and_shortcut_on_32_bit_windows(self):
        outcome = self.launched(dict(QUICK, windowsBitness=32, hostSuite=SUITE), ARGS)
        self.assertEqual((32, "i386"), (outcome.result["windowsBitness"],
                                        outcome.result["launcherFile"]["machine"]))
        self.assertEqual(0, outcome.result["exitCode"])
        self.assertEqual(1, len([b for b in outcome.buttons if b["message"] == "WM_LBUTTONDOWN"]))
        # The uninstall entry where a 32-bit Windows keeps it (no Wow6432Node there).
        entry = json.loads((outcome.out / "registry.json").read_text())
        self.assertEqual({"InstallLocation": "C:\\Games\\Pennant\\", "MainEXE": "Pennant.exe"},
                         {k: entry[k] for k in ("InstallLocation", "MainEXE")})
        link = json.loads((outcome.out / "shortcut.json").read_text())
        self.assertTrue(link["path"].endswith(CATALOGUE_SHORTCUT))
        self.assertEqual(("C:\\Games\\Pennant\\Pennant.exe",
                          "/miniappid=%s /startfrom=link" % CATALOGUE_ID),
                         (link["target"], link["arguments"]))
        reports = outcome.jsonl("reports.jsonl")
        self.assertEqual(SUITE["displayVersion"], reports[0]["event"]["wardexVersion"])
        self.assertEqual(PROCESSOR_ARCHITECTURE_INTEL, reports[0]["common"]["processorArchitecture"])

    def test_a_32_bit_windows_runs_no_64_bit_launcher(self):
        outcome = self.launch({"windowsBitness": 32}, ARGS, launcher="x64")
        self.assertEqual(2, outcome.status)
        self.assertIn("windowsBitness", outcome.stderr)


if __name__ == "__main__":
    unittest.main()
