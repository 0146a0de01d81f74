"""Launches against a real launch page: a headless Chromium behind the stand-in
bridge, driven over DevTools, and the stand-in page served over HTTPS. The
page's own record (page.jsonl) says what it saw; the launcher's click has to
land on the page's button and the page has to ask Parley to start the game."""
import base64
import hashlib
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

from e2e.sandbox_case import LAUNCH_ARGS, MINI_APP_ID, ROOT, SandboxCase
from e2e.test_core import INIT_FAILED

LAUNCH_URL = ("https://minigame.parley.example/soft/launchMiniGame.html?mid=" + MINI_APP_ID)
CLICK = [("WM_LBUTTONDOWN", 150, 150, 1), ("WM_LBUTTONUP", 150, 150, 0)]


def real_page(**site):
    return {"page": {"engine": "chromium", "site": site}}


def button_messages(outcome):
    return [(c["message"], c["x"], c["y"], c["keys"]) for c in outcome.buttons]


def page_events(outcome, kind):
    return [e for e in outcome.jsonl("page.jsonl") if e["event"] == kind]


def png_size(data):
    """(width, height) from a PNG's header, or None for anything else."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


class RealPageCase(SandboxCase):
    def launch_real(self, world, out_name="out"):
        outcome = self.launch(world, LAUNCH_ARGS, out_name=out_name)
        self.assertEqual(0, outcome.status, outcome.stderr)
        self.assertFalse(outcome.result["timedOut"])
        self.assertEqual("chromium", outcome.result["page"]["engine"])
        self.assertPageProcessesEnded(outcome)
        return outcome

    def assertPageProcessesEnded(self, outcome):
        """Nothing the runner started for the page outlives the run: not the
        site, not the browser, not any of the browser's own processes."""
        page = outcome.result["page"]
        left = subprocess.run(["pgrep", "-f", page["profile"]], capture_output=True, text=True)
        self.assertEqual("", left.stdout, "browser processes outlived the run")
        for name, pid in page["processes"].items():
            alive = subprocess.run(["ps", "-o", "stat=", "-p", str(pid)], capture_output=True,
                                   text=True).stdout.strip()
            self.assertIn(alive, ("", "Z"), f"the {name} process {pid} outlived the run")

    def main_load_end(self, outcome, url=LAUNCH_URL):
        ends = [c for c in outcome.calls("OnLoadEnd") if c["url"] == url]
        self.assertEqual(1, len(ends), f"one load end of {url}")
        return ends[0]["atMs"]


class RealPageLaunchTest(RealPageCase):
    def test_the_click_lands_on_the_button_and_the_page_starts_the_game(self):
        outcome = self.launch_real(real_page())
        self.assertEqual(0, outcome.result["exitCode"])
        self.assertEqual(CLICK, button_messages(outcome))
        self.assertEqual(LAUNCH_URL, outcome.calls("OpenUrl")[0]["url"])
        load_end = self.main_load_end(outcome)
        # The page's load event comes first; the browser's load end follows it.
        (load,) = page_events(outcome, "load")
        self.assertEqual(LAUNCH_URL, load["url"])
        self.assertLessEqual(load["atMs"], load_end + 200)
        # The sign step really ran: the digest of the mini app's id.
        (signal,) = [e for e in page_events(outcome, "console") if e["signal"]]
        self.assertEqual(base64.b64encode(hashlib.sha256(MINI_APP_ID.encode()).digest()).decode(),
                         signal["sign"])
        self.assertEqual(["hashInBase64"], [c["text"] for c in outcome.calls("OnConsoleMessage")])
        # One click, at the launcher's point, on the button; then the start request.
        (click,) = page_events(outcome, "click")
        self.assertEqual((150, 150, 0, True), (click["x"], click["y"], click["button"], click["hit"]))
        self.assertGreaterEqual(click["atMs"], outcome.buttons[0]["atMs"] - 50)
        (request,) = page_events(outcome, "startRequest")
        self.assertEqual((MINI_APP_ID, 200, "started"),
                         (request["miniAppId"], request["status"], request["answer"]))
        self.assertEqual([("parley", "startMiniApp mid=" + MINI_APP_ID, "page")],
                         [(s["program"], s["arguments"], s["via"]) for s in outcome.started])
        # The page at the click: a 500 x 500 picture.
        self.assertEqual((500, 500), png_size((outcome.out / "page.png").read_bytes()))
        # The click's report, and the quit: 3 s after a click that the sign step
        # triggered, 10 s after a load end that triggered it. Which came last is
        # read from the launcher's own log: both are handled on its window's
        # thread, while the browser's records come from two threads.
        self.assertEqual(1, sum(1 for kind, _, _ in outcome.report_events if kind == 2))
        lines = outcome.jsonl("log.jsonl")
        signed = next(line["atMs"] for line in lines
                      if line["message"] == "SetSignUpdateComplete")
        loaded = next(line["atMs"] for line in lines if line["message"] == LAUNCH_URL
                      and line["function"].endswith("::OnLoadEnd"))
        start, interval = (outcome.buttons[0]["atMs"], 3000) if signed > loaded else (load_end, 10000)
        self.assertInterval(start, outcome.calls("Func_uninitCef")[0]["atMs"], interval, "the quit")

    def test_sign_step_slower_than_the_load(self):
        outcome = self.launch_real(real_page(signDelayMs=2500))
        self.assertEqual(CLICK, button_messages(outcome))
        load_end = self.main_load_end(outcome)
        console = outcome.calls("OnConsoleMessage")[0]["atMs"]
        click = outcome.buttons[0]["atMs"]
        self.assertLess(load_end, console)
        self.assertGreaterEqual(click, console)
        self.assertInterval(click, outcome.calls("Func_uninitCef")[0]["atMs"], 3000,
                            "quit 3 s after the click")
        self.assertEqual([True], [c["hit"] for c in page_events(outcome, "click")])

    def test_button_moved_away_the_click_misses(self):
        outcome = self.launch_real(real_page(button={"x": 300, "y": 300, "width": 80,
                                                     "height": 40}))
        self.assertEqual(CLICK, button_messages(outcome), "the launcher clicks all the same")
        (click,) = page_events(outcome, "click")
        self.assertEqual((150, 150, False), (click["x"], click["y"], click["hit"]))
        self.assertEqual([], page_events(outcome, "startRequest"))
        self.assertEqual([], outcome.started, "the page started no game")


class RealPageSignalTest(RealPageCase):
    def test_no_signal_no_click_quit_ten_seconds_after_the_load_end(self):
        cases = [
            ("never signs", {"signDelayMs": None}, []),
            ("not the signal", {"consoleText": "hash ready", "otherConsole": ["loading"]},
             ["loading", "hash ready"]),
        ]
        for name, site, texts in cases:
            with self.subTest(name):
                outcome = self.launch_real(real_page(**site), out_name=name.replace(" ", "-"))
                self.assertEqual([], outcome.buttons)
                self.assertEqual([], page_events(outcome, "click"))
                self.assertEqual(texts, [c["text"] for c in outcome.calls("OnConsoleMessage")])
                for text in texts:
                    self.assertIn(text, outcome.messages(
                        "skein::LoomCoreWebviewManager::OnConsoleMessage"))
                self.assertAbout(self.main_load_end(outcome) + 10000,
                                 outcome.calls("Func_uninitCef")[0]["atMs"],
                                 "quit 10 s after the load end")

    def test_a_redirected_page_gets_no_click(self):
        outcome = self.launch_real(real_page(redirect=True))
        target = "https://minigame.parley.example/soft/miniGame.html?mid=" + MINI_APP_ID
        self.assertEqual([target], [c["url"] for c in outcome.calls("OnLoadEnd")])
        self.assertEqual(["hashInBase64"], [c["text"] for c in outcome.calls("OnConsoleMessage")],
                         "the target page signs")
        self.assertEqual([], outcome.buttons)
        self.assertIn(target, outcome.messages("skein::ShellWindowDelegateView::OnLoadEnd"))
        self.assertAbout(self.main_load_end(outcome, target) + 10000,
                         outcome.calls("Func_uninitCef")[0]["atMs"], "quit 10 s after it")

    def test_frames_end_loading_with_their_own_urls_and_a_late_one_rearms_the_quit(self):
        outcome = self.launch_real(real_page(frames=2, lateFrameMs=1500))
        frame = "https://minigame.parley.example/soft/frame.html?n="
        urls = [c["url"] for c in outcome.calls("OnLoadEnd")]
        self.assertEqual(sorted([frame + "1", frame + "2", LAUNCH_URL, frame + "late"]),
                         sorted(urls))
        # The frames inside the page end before it; the late one after.
        self.assertEqual(frame + "late", urls[-1])
        self.assertEqual(LAUNCH_URL, urls[-2])
        self.assertEqual(CLICK, button_messages(outcome), "one click, whatever the frames")
        late = outcome.calls("OnLoadEnd")[-1]["atMs"]
        self.assertGreater(late, outcome.buttons[0]["atMs"], "the late frame ends after the click")
        self.assertAbout(late + 10000, outcome.calls("Func_uninitCef")[0]["atMs"],
                         "the late frame's load end re-arms the quit timer")


class RealPageFailureTest(RealPageCase):
    def test_load_errors_close_the_launcher(self):
        cases = [
            ("status 500", {"status": 500}, -379),
            ("host refuses", {"refuse": True}, -102),
            ("browser dies", {"browserDies": True}, -2),
        ]
        for name, site, code in cases:
            with self.subTest(name):
                outcome = self.launch_real(real_page(**site), out_name=name.replace(" ", "-"))
                (error,) = outcome.calls("OnLoadError")
                self.assertEqual((LAUNCH_URL, code), (error["url"], error["code"]))
                self.assertEqual([], outcome.calls("OnLoadEnd"))
                self.assertEqual([], outcome.buttons)
                self.assertIn(f"url={LAUNCH_URL}, errorcode={code}", outcome.messages())
                self.assertIn("quit app",
                              outcome.messages("skein::ShellWindowDelegateView::QuitApp"))
                self.assertAbout(error["atMs"], outcome.calls("Func_uninitCef")[0]["atMs"],
                                 "close on the error", 1000)
                self.assertIn((1, "OnLoadError", 0), outcome.report_events)

    def test_a_devtools_port_that_never_answers_fails_the_core_start(self):
        outcome = self.launch_real(real_page(devtools="silent"))
        (init,) = outcome.calls("Func_initCef")
        self.assertEqual((0, "no handshake answer within the time limit"),
                         (init["result"], init["failure"]))
        self.assertEqual([INIT_FAILED], outcome.messages("InitInstance"))
        self.assertEqual([], outcome.calls("Func_createBrowser"))
        self.assertEqual([], outcome.calls("Func_uninitCef"), "no uninit after a failed init")
        self.assertIn((1, "LoomInitFailed", 0), outcome.report_events)

    def test_a_launcher_stopped_at_the_time_limit_leaves_no_browser_behind(self):
        # The page never signs, so the launcher would quit 10 s after the load
        # end, which comes 2 s after its start at the very earliest (the URL
        # waits 1 s for the view, then Chromium loads it): the world stops it
        # first, and a busy machine still has 12 s to bring the page up.
        world = real_page(signDelayMs=None)
        world["limitSeconds"] = 12
        outcome = self.launch(world, LAUNCH_ARGS)
        self.assertEqual(0, outcome.status, outcome.stderr)
        self.assertTrue(outcome.result["timedOut"])
        self.assertEqual(1, len(page_events(outcome, "load")), "the page was up")
        self.assertPageProcessesEnded(outcome)


def _gone(pid):
    """Whether no live process has the id (a zombie counts as gone)."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


class RealPageStopTest(unittest.TestCase):
    """The runner ends the browser and the site by their process groups. A
    group's id is another's once its first process has been reaped, so it is
    signalled only before that, however often the runner stops the page."""

    def test_each_group_is_ended_once_and_never_after_it_was_reaped(self):
        sys.path.insert(0, str(ROOT))
        from sandbox.runner.real_page import RealPage
        with tempfile.TemporaryDirectory() as folder:
            # Each stands for a leader with a child of its group, as Chromium has.
            processes = {}
            children = {}
            for name in ("site", "chromium"):
                child_file = Path(folder, name)
                processes[name] = subprocess.Popen(
                    ["sh", "-c", f"sleep 60 & echo $! > {child_file}; exec sleep 60"],
                    start_new_session=True)
                while not child_file.exists() or not child_file.read_text().strip():
                    time.sleep(0.01)
                children[name] = int(child_file.read_text())
            page = RealPage.__new__(RealPage)
            page.processes = processes
            signalled = []
            real_killpg = os.killpg

            def killpg(group, number):
                signalled.append(group)
                real_killpg(group, number)
            with mock.patch("os.killpg", killpg):
                page.stop()
                deadline = time.monotonic() + 10
                while not all(_gone(pid) for pid in children.values()) and time.monotonic() < deadline:
                    time.sleep(0.05)
                page.stop()
        self.assertEqual(sorted(p.pid for p in processes.values()), sorted(signalled))
        self.assertEqual([-signal.SIGKILL] * 2, [p.returncode for p in processes.values()])
        self.assertTrue(all(_gone(pid) for pid in children.values()), "the groups' other processes")


if __name__ == "__main__":
    unittest.main()
