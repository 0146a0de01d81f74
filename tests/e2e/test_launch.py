"""A logged-in user's launch, end to end: the page, the click, the quit."""
import unittest

from e2e.sandbox_case import EXIT_DELAY_MS, LAUNCH_ARGS, MINI_APP_ID, SandboxCase

CLICK = [("WM_LBUTTONDOWN", 150, 150, 1), ("WM_LBUTTONUP", 150, 150, 0)]


def button_messages(outcome):
    return [(c["message"], c["x"], c["y"], c["keys"]) for c in outcome.buttons]


class LaunchTest(SandboxCase):
    def launch_page(self, page, **extra):
        world = {"page": page}
        world.update(extra)
        outcome = self.launched(world, LAUNCH_ARGS)
        self.assertEqual(0, outcome.result["exitCode"])
        return outcome

    def test_load_then_signal_clicks_once_and_quits_three_seconds_later(self):
        outcome = self.launch_page({"loadEndMs": 500, "signMs": 800})
        self.assertEqual(CLICK, button_messages(outcome))
        click = outcome.buttons[0]["atMs"]
        open_url = outcome.calls("OpenUrl")[0]
        self.assertFalse(open_url["onWindowThread"], "OpenUrl runs on the view's worker")
        self.assertEqual("https://minigame.parley.example/soft/launchMiniGame.html?mid="
                         "abcdefghijklmnopqr", open_url["url"])
        self.assertAbout(open_url["atMs"] + 800, click, "click after the signal", 700)
        # The view's worker waits one second after the view is created.
        self.assertInterval(outcome.calls("OnAfterCreated")[0]["atMs"], open_url["atMs"], 1000,
                            "URL opened a second after the view")
        uninit = outcome.calls("Func_uninitCef")
        self.assertEqual(1, len(uninit), "the core is stopped once")
        self.assertInterval(click, uninit[0]["atMs"], 3000, "quit after the click")
        self.assertInterval(uninit[0]["atMs"], outcome.exit_ms, EXIT_DELAY_MS, "exit delay")
        # Every process stamps its records on the machine's monotonic clock,
        # the one the launcher's timers run on: a wall clock stepped mid-run
        # would bend every interval above.
        before, after = outcome.clock_window
        stamps = ([outcome.result["startAtMs"], outcome.exit_ms]
                  + [r["atMs"] for name in ("log.jsonl", "browser.jsonl", "clicks.jsonl",
                                             "reports.jsonl") for r in outcome.jsonl(name)])
        self.assertEqual([], [s for s in stamps if not before <= s <= after])
        # The whole log of a launch, line by line: level, function, text.
        url = open_url["url"]
        view = "skein::ShellWindowDelegateView::"
        lines = [(level, function, text) for level, _, _, function, text in outcome.log_lines]
        lines = [(l, f, "GUID" if t.startswith("InitCommonData, Guid=") else t)
                 for l, f, t in lines]
        self.assertEqual([
            ("TRACE", "MiniAppMisc::ParseCmdLine", " ".join(LAUNCH_ARGS)),
            # The entry is written once the shortcut step is done.
            ("ERROR", "MiniAppMisc::CreateShortcut",
             MINI_APP_ID + " there is no icon res , will not create lnk"),
            ("INFO", "MiniAppMisc::UpdateRegInfo",
             "will update reg info installPath:, curPath:C:\\Games\\Pennant\\"),
            ("INFO", "MiniAppMisc::UpdateRegInfo",
             "will update reg info installExe:, CurExeName:Pennant.exe"),
            ("TRACE", "WdReportMgr::CReportManager::SetProductVersion",
             "SetProductVersion, ProductID=3, ClientVersion=1001"),
            ("TRACE", "DataReporter::ReportOnEntry", "start report"),
            ("INFO", "DataReporter::ReportOnEntry", "ReportOnEntry startfrom=link"),
            ("TRACE", "WdReportMgr::CReportManager::InitCommonData",
             "InitCommonData, LogonedNatter=0"),
            ("TRACE", "WdReportMgr::CReportManager::InitCommonData", "GUID"),
            ("TRACE", "WdReportMgr::CReportManager::FillSysInfo",
             "Windows version: 10.0.18362 (sp 0)"),
            ("TRACE", "skein::LoomCoreWebviewManager::isParleyLogin", "127.0.0.1"),
            ("TRACE", "skein::LoomCoreWebviewManager::isParleyLogin", "bHaveLocalIP = 1"),
            ("TRACE", view + "OnAfterCreated", "will call async load url"),
            ("TRACE", view + "LoadUrl", url),
            ("TRACE", view + "OnLoadEnd", url),
            ("TRACE", view + "TriggerClickMiniApp", "TriggerClickMiniApp m_bIsClick=0 m_bisLoadEnd=1"),
            ("TRACE", "skein::LoomCoreWebviewManager::OnConsoleMessage", "hashInBase64"),
            ("TRACE", view + "SetSignUpdateComplete", "SetSignUpdateComplete"),
            ("TRACE", view + "TriggerClickMiniApp", "TriggerClickMiniApp m_bIsClick=0 m_bisLoadEnd=1"),
            ("TRACE", "skein::ClickParleyAppButton", "Found Chrome_WidgetWin_0 and send click msg"),
            ("TRACE", "WndProc", "ontimer quit"),
        ], lines)
        # The browser window is moved to 500 x 500 after the URL is opened.
        self.assertIn({"x": 0, "y": 0, "width": 500, "height": 500},
                      [{k: m[k] for k in ("x", "y", "width", "height")}
                       for m in outcome.calls("SetWindowPos")])
        init = outcome.calls("Func_initCef")[0]
        self.assertEqual(("cn-ZH", "C:\\Games\\Pennant\\cefresources\\", "",
                          "C:\\Games\\Pennant\\cef.log", 0),
                         (init["locale"], init["resources"], init["reserved"], init["logFile"],
                          init["flags"]))
        self.assertEqual("Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
                         "Chrome/53.0.2875.116 Safari/537.36 Chatterbox/6.5.2.501 NetType/WIFI "
                         "WindowsParley", init["userAgent"])
        created = outcome.calls("Func_createBrowser")[0]
        self.assertEqual(("PENNANT", 0), (created["parentClass"], created["flags"]))
        # Read from the live process: a launcher of a few seconds always has figures.
        for key in ("peakWorkingSetBytes", "peakCommitBytes"):
            self.assertIsNotNone(outcome.result[key], key)
            self.assertGreater(outcome.result[key], 1 << 20, key)

    def test_signal_before_load_end_clicks_at_the_load_end(self):
        outcome = self.launch_page({"loadEndMs": 1500, "signMs": 300})
        self.assertEqual(CLICK, button_messages(outcome))
        load_end = outcome.calls("OnLoadEnd")[0]["atMs"]
        self.assertAbout(load_end, outcome.buttons[0]["atMs"], "click at the load end", 500)
        self.assertInterval(load_end, outcome.calls("Func_uninitCef")[0]["atMs"], 10000,
                            "quit 10 s after the load end")

    def test_load_end_without_signal_quits_after_ten_seconds(self):
        outcome = self.launch_page({"loadEndMs": 500, "signMs": None})
        self.assertEqual([], outcome.buttons)
        load_end = outcome.calls("OnLoadEnd")[0]["atMs"]
        self.assertInterval(load_end, outcome.calls("Func_uninitCef")[0]["atMs"], 10000,
                            "quit 10 s after the load end")

    def test_redirect_gets_no_click(self):
        outcome = self.launch_page({
            "loadEndMs": None, "signMs": 800,
            "otherLoadEnds": [{"url": "https://minigame.parley.example/other.html", "ms": 500}]})
        self.assertEqual([], outcome.buttons)
        other = outcome.calls("OnLoadEnd")[0]["atMs"]
        self.assertInterval(other, outcome.calls("Func_uninitCef")[0]["atMs"], 10000,
                            "another URL's load end still arms the quit timer")

    def test_two_render_windows_two_clicks(self):
        outcome = self.launch_page({"renderWindows": 2})
        for window in (0, 1):
            self.assertEqual(CLICK, [(c["message"], c["x"], c["y"], c["keys"])
                                     for c in outcome.buttons if c["window"] == window])

    def test_clicks_stay_inside_the_browser(self):
        # Another program shows top-level render windows the whole time; a
        # browser that answers no window gets no click, and nothing else does.
        others = ["Chrome_WidgetWin_0", "chrome_widgetwin_0"]
        for answers_window in (True, False):
            with self.subTest(answers_window=answers_window):
                world = {"page": {"loadEndMs": 300, "signMs": 300,
                                  "noBrowserWindow": not answers_window},
                         "otherWindows": others}
                outcome = self.launch(world, LAUNCH_ARGS, out_name=f"window{answers_window}")
                self.assertEqual(0, outcome.status, outcome.stderr)
                self.assertEqual(0, outcome.result["exitCode"])
                self.assertEqual([], [c for c in outcome.buttons if c["window"] == "other"])
                self.assertEqual(CLICK if answers_window else [],
                                 [(c["message"], c["x"], c["y"], c["keys"])
                                  for c in outcome.buttons if c["window"] != "other"])

    def test_second_signal_sends_no_second_click(self):
        outcome = self.launch_page({"loadEndMs": 500, "signMs": 800,
                                    "otherConsole": [{"text": "Base64", "ms": 1500}]})
        self.assertEqual(2, len(outcome.calls("OnConsoleMessage")))
        self.assertEqual(CLICK, button_messages(outcome))

    def test_load_error_closes_at_once(self):
        outcome = self.launch_page({"loadEndMs": None, "signMs": None,
                                    "loadError": {"ms": 400, "code": -105}})
        error = outcome.calls("OnLoadError")[0]["atMs"]
        self.assertAbout(error, outcome.calls("Func_uninitCef")[0]["atMs"], "close on error", 700)
        self.assertIn("url=https://minigame.parley.example/soft/launchMiniGame.html?mid="
                      "abcdefghijklmnopqr, errorcode=-105", outcome.messages())
        self.assertIn("quit app", outcome.messages("skein::ShellWindowDelegateView::QuitApp"))
        self.assertEqual([(0, "link", 0), (1, "OnLoadError", 0)], outcome.report_events)

    def test_load_error_after_the_click_still_closes_at_once(self):
        outcome = self.launch_page({"loadEndMs": 300, "signMs": 500,
                                    "loadError": {"ms": 1500, "code": -3}})
        self.assertEqual(CLICK, button_messages(outcome))
        error = outcome.calls("OnLoadError")[0]["atMs"]
        self.assertAbout(error, outcome.calls("Func_uninitCef")[0]["atMs"], "close on error", 700)

    def test_console_texts_and_urls_are_logged_as_text(self):
        outcome = self.launch_page({"consoleText": "%s%n%x hashInBase64"})
        self.assertEqual([], outcome.buttons, "the text is not inside the word")
        self.assertIn("%s%n%x hashInBase64",
                      outcome.messages("skein::LoomCoreWebviewManager::OnConsoleMessage"))


class TimeoutTest(SandboxCase):
    # Two minutes of a world waiting for the launcher's overall time-out.
    MOSTLY_WAITS = True

    def test_page_that_never_loads_ends_after_two_minutes(self):
        outcome = self.launched({"page": {"loadEndMs": None, "signMs": None}}, LAUNCH_ARGS)
        created = outcome.calls("Func_createBrowser")[0]["atMs"]
        self.assertInterval(created, outcome.calls("Func_uninitCef")[0]["atMs"], 120000,
                            "overall time-out", 2500)
        self.assertEqual([0, 1], [r["event"]["kind"] for r in outcome.jsonl("reports.jsonl")])
        self.assertEqual("ALLTimeout", outcome.jsonl("reports.jsonl")[-1]["event"]["detail"])


if __name__ == "__main__":
    unittest.main()
