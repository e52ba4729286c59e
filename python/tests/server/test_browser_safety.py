"""The dashboard's safety in headless Chromium, against a server on a simulated bus paced
at 115200 baud that the test can make deaf or refusing: stops that are confirmed, failed
stops that stay on screen, the latch, one operator per drive, a second server's login,
and fields that are blank."""

from __future__ import annotations

import socket
import time

import pytest

from conftest import logged_simulator
from served import Served, chromium, have_chromium, settled, until
from zetmotion.serve.line.control import CLAIM_IDLE_S
from zetmotion.sim import SimulatedBus

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.common.exceptions import StaleElementReferenceException  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402


@pytest.fixture(scope="module")
def bench(tmp_path_factory):
    """(simulator, its request log, the server on it, a browser)."""
    if not have_chromium():
        pytest.skip("chromium and chromium-driver are not installed")
    folder = tmp_path_factory.mktemp("browser-safety")
    program, log = logged_simulator(folder)
    with SimulatedBus(slaves=(1, 2), pace=True, program=program) as sim:
        served = Served(("--port", "1", "--device", sim.device, "--slaves", "1,2"))
        browser = chromium(folder / "profile")
        try:
            browser.get(served.link)
            yield sim, log, served, browser
        finally:
            browser.quit()
            served.stop()


@pytest.fixture
def page(bench):
    """The drive view of drive 1, live, with nothing latched, nothing held and both drives
    standing."""
    sim, log, served, browser = bench
    for slave in (1, 2):   # and no claim left by the test's own API calls
        sim.clear_faults(slave)
        served.reply("POST", f"/drives/1/{slave}/stop")
        served.reply("POST", f"/drives/1/{slave}/release")
    served.api("POST", "/emergency-stop/reset")
    for alarm in served.api("GET", "/alarms")["alarms"]:   # failed stops of earlier tests
        served.api("POST", f"/alarms/{alarm['id']}/acknowledge")
    browser.get(served.base + "/#/drive/1/1")
    wait = WebDriverWait(browser, 10, ignored_exceptions=(StaleElementReferenceException,))
    wait.until(lambda b: b.find_element(By.ID, "link-state").get_attribute("class") == "lamp on")
    wait.until(lambda b: b.find_element(By.ID, "ro-actual").text.lstrip("-").isdigit())
    # A claim an earlier test's page left (a jog whose release was lost) ends
    # once idle, like every claim: wait for that rather than meet it as a 409.
    until(lambda: all(served.status(slave)["claim"] is None for slave in (1, 2)),
          timeout=CLAIM_IDLE_S + 10, what="the claims of earlier tests to end")
    served.api("POST", "/drives/1/1/servo", {"on": True})
    return sim, log, served, browser, wait


def writes(log) -> int:
    """Write requests (functions 06 and 10) the simulator has received."""
    return sum(1 for r in log.requests() if r[3:5] in ("06", "10"))


def type_into(browser, field_id, text):
    field = browser.find_element(By.ID, field_id)
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(Keys.DELETE)
    if text:
        field.send_keys(text)


def test_a_stop_lost_on_release_is_sent_again_until_the_drive_stands(page):
    sim, log, served, browser, wait = page
    jog = browser.find_element(By.ID, "jog-plus")
    ActionChains(browser).click_and_hold(jog).perform()
    until(lambda: served.status(1)["flags"]["moving"], what="the jog to start")
    time.sleep(0.3)
    sim.set_fault(1, "silent")               # the release's stop frame is lost
    ActionChains(browser).release(jog).perform()
    time.sleep(0.5)
    sim.clear_faults(1)
    until(lambda: settled(served, 1), timeout=8, what="the drive to stand after the lost stop")
    browser.find_element(By.CSS_SELECTOR, '#tabs button[data-tab="events"]').click()
    row = wait.until(lambda b: next((r for r in b.find_elements(By.CSS_SELECTOR, "#event-table tr")
                                     if "stop (jog released" in r.text), None))
    assert "standing" in row.text and "sent" in row.text, row.text


def test_a_failed_emergency_stop_stays_on_screen_and_the_drives_latch(page):
    sim, log, served, browser, wait = page
    served.api("POST", "/drives/1/2/servo", {"on": True})
    served.api("POST", "/drives/1/2/move", {"kind": "vel", "velocity": 3000, "direction": "+"})
    sim.set_fault(2, "exception", 2032, 2032, 4)   # drive 2 refuses every stop
    try:
        browser.find_element(By.ID, "estop").click()
        alarm = wait.until(lambda b: next(iter(alarm_items(b, "FAILED on drive 2")), None))
        assert "FAILED" in alarm.text and "keeps moving" in alarm.text
        banner = browser.find_element(By.ID, "latch-banner")
        wait.until(lambda b: banner.is_displayed() and "1/1" in banner.text and "1/2" in banner.text)
        wait.until(lambda b: not b.find_element(By.ID, "move-go").is_enabled())
        assert settled(served, 1) and served.status(2)["flags"]["moving"]
    finally:
        sim.clear_faults(2)
        served.api("POST", "/drives/1/2/stop")
    time.sleep(9)   # past the notice's time: the alarm is still there
    assert alarm.is_displayed()
    alarm.find_element(By.TAG_NAME, "button").click()
    wait.until(lambda b: not alarm_items(b, "drive 2"))
    browser.find_element(By.ID, "latch-reset").click()
    wait.until(lambda b: not banner.is_displayed() and b.find_element(By.ID, "move-go").is_enabled())


NO_WEBSOCKET = """window.WebSocket = class { constructor() { this.readyState = 0; }
                                  send() {} close() {} };"""


def script_errors(browser):
    """The console's errors, apart from the failed requests' own lines (a 502 is one)."""
    return [e["message"] for e in browser.get_log("browser")
            if e["level"] == "SEVERE" and "Failed to load resource" not in e["message"]]


def alarm_items(browser, words):
    return [a for a in browser.find_elements(By.CSS_SELECTOR, "#alarms li") if words in a.text]


def test_without_its_websocket_a_page_shows_a_failed_emergency_stop(page):
    """A page whose WebSocket never opens (a proxy that does not pass it) still shows the
    failed E-STOP it sent, and so does a page opened afterwards; acknowledging in one ends
    the alarm in both."""
    sim, log, served, browser, wait = page
    served.api("POST", "/drives/1/2/servo", {"on": True})
    served.api("POST", "/drives/1/2/move", {"kind": "vel", "velocity": 3000, "direction": "+"})
    stub = browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                   {"source": NO_WEBSOCKET})
    first = browser.current_window_handle
    try:
        browser.get(served.base + "/?without-websocket#/")   # a new document: the stub holds
        browser.get_log("browser")   # what came before this page
        assert browser.find_element(By.ID, "link-state").get_attribute("class") != "lamp on"
        sim.set_fault(2, "silent")
        browser.find_element(By.ID, "estop").click()
        long_wait = WebDriverWait(browser, 20,
                                  ignored_exceptions=(StaleElementReferenceException,))
        alarm = long_wait.until(lambda b: next(iter(alarm_items(b, "FAILED on drive 2")), None))
        assert "FAILED" in alarm.text and "lost" in alarm.text, alarm.text
        long_wait.until(lambda b: alarm_items(b, "STOP PENDING on drive 2"))
        assert script_errors(browser) == []
        browser.switch_to.new_window("tab")      # a page opened after the failure
        browser.get(served.base + "/#/")
        seen = wait.until(lambda b: next(iter(alarm_items(b, "FAILED on drive 2")), None))
        operator = '#bus-table tr[data-key="1/2"] .operator'   # its live view says it too
        wait.until(lambda b: b.find_element(By.CSS_SELECTOR, operator).text == "STOP PENDING")
        seen.find_element(By.TAG_NAME, "button").click()
        wait.until(lambda b: not alarm_items(b, "FAILED on drive 2"))
        browser.close()
        browser.switch_to.window(first)
        wait.until(lambda b: not alarm_items(b, "FAILED on drive 2"))   # acknowledged there
        events = served.api("GET", "/events")["events"]
        assert any(e["event"] == "stop-alarm-acknowledged" for e in events)
        # The drive answers again: the server sends the stop itself, the page sees it hold.
        sim.clear_faults(2)
        long_wait.until(lambda b: not alarm_items(b, "STOP PENDING on drive 2"))
        until(lambda: settled(served, 2), what="drive 2 to stand")
        assert script_errors(browser) == []
    finally:
        sim.clear_faults(2)
        browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                {"identifier": stub["identifier"]})
        if len(browser.window_handles) > 1:
            browser.switch_to.window(browser.window_handles[-1])
            browser.close()
            browser.switch_to.window(first)
        served.reply("POST", "/drives/1/2/stop")


def test_a_second_page_cannot_start_motion_on_a_held_drive(page):
    sim, log, served, browser, wait = page
    first = browser.current_window_handle
    type_into(browser, "move-pos", "900000")
    type_into(browser, "move-vel", "3000")
    browser.find_element(By.ID, "move-go").click()   # the move takes the drive's claim
    until(lambda: served.status(1)["claim"], what="the claim of the first page")
    holder = served.status(1)["claim"]["by"]
    browser.switch_to.new_window("tab")
    try:
        browser.get(served.base + "/#/drive/1/1")
        claim = wait.until(lambda b: b.find_element(By.ID, "claim"))
        wait.until(lambda b: f"Held by {holder}" in claim.text)
        for control in ("move-go", "jog-plus", "jog-minus", "servo-off", "home"):
            assert not browser.find_element(By.ID, control).is_enabled(), control
        assert browser.find_element(By.ID, "stop").is_enabled()
        # The server refuses the second page's motion too, whatever its buttons say.
        refused = browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch('/api/v1/drives/1/1/move', {method: 'POST', headers: {'Content-Type':
              'application/json', 'X-Zetmotion-Client': 'page-second-tab',
              'Authorization': 'Bearer ' + sessionStorage.getItem('zetmotion-token')},
              body: JSON.stringify(
              {kind: 'vel', velocity: 100, direction: '-'})}).then(r => r.json().then(b =>
              done([r.status, b.error.message])));""")
        assert refused[0] == 409 and f"held by {holder}" in refused[1]
        # Stop is for everyone; the page that held it goes away, and the claim with it.
        browser.find_element(By.ID, "stop").click()
        until(lambda: settled(served, 1), what="the second page's stop")
        browser.switch_to.window(first)
        browser.close()
        browser.switch_to.window(browser.window_handles[0])
        browser.get(served.base + "/#/drive/1/1")
        wait.until(lambda b: b.find_element(By.ID, "move-go").is_enabled())
        assert served.status(1)["claim"] is None
    finally:
        if len(browser.window_handles) > 1:
            browser.close()
            browser.switch_to.window(browser.window_handles[0])


def test_the_page_shows_the_servers_refusals(page):
    sim, log, served, browser, wait = page
    sim.set_fault(1, "exception", 2012, 2015, 4)   # the drive refuses velocity moves
    try:
        jog = browser.find_element(By.ID, "jog-plus")
        ActionChains(browser).click_and_hold(jog).perform()
        notice = browser.find_element(By.ID, "notice")
        wait.until(lambda b: "jog refused by the drive" in notice.text)
        ActionChains(browser).release(jog).perform()
    finally:
        sim.clear_faults(1)


def test_a_jog_released_off_its_button_stops_and_the_next_press_counts(page):
    """The claim's line shows up under a press without moving the button held, and a
    release wherever the pointer is (here beside the button) ends the hold: the drive
    stops and the next press is the page's again."""
    sim, log, served, browser, wait = page
    jog = browser.find_element(By.ID, "jog-plus")
    where = jog.rect
    after = max([e["id"] for e in served.api("GET", "/events")["events"]], default=0)
    ActionChains(browser).click_and_hold(jog).perform()
    until(lambda: served.status(1)["flags"]["moving"], what="the jog to start")
    wait.until(lambda b: "You hold this drive" in b.find_element(By.ID, "claim").text)
    assert jog.rect == where
    ActionChains(browser).move_by_offset(0, where["height"]).release().perform()
    until(lambda: settled(served, 1), what="the jog to stop on a release beside its button")
    stops = [e for e in served.api("GET", f"/events?after={after}")["events"]
             if e["event"] == "stop" and e["slave"] == 1]
    assert [s["reason"] for s in stops] == ["jog released"], stops
    type_into(browser, "jog-speed", "0")
    try:
        ActionChains(browser).click_and_hold(jog).release().perform()
        wait.until(lambda b: "Jog speed: 0 is out of range" in b.find_element(By.ID, "notice").text)
    finally:
        type_into(browser, "jog-speed", "2000")


@pytest.mark.parametrize("field, text, words", [
    ("move-pos", "", "Position is blank"),
    ("move-vel", "0", "Velocity: 0 is out of range"),
    ("jog-speed", "-500", "Jog speed: -500 is out of range"),
    ("jog-speed", "", "Jog speed is blank"),
    ("jog-speed", "abc", "Jog speed"),
])
def test_blank_and_malformed_fields_send_nothing(page, field, text, words):
    sim, log, served, browser, wait = page
    before, position = writes(log), served.status(1)["actual"]
    type_into(browser, field, text)
    try:
        if field == "jog-speed":
            jog = browser.find_element(By.ID, "jog-plus")
            ActionChains(browser).click_and_hold(jog).perform()
            time.sleep(0.3)
            ActionChains(browser).release(jog).perform()
        else:
            browser.find_element(By.ID, "move-go").click()
        wait.until(lambda b: words in b.find_element(By.ID, "notice").text)
        time.sleep(0.3)
        assert writes(log) == before and served.status(1)["actual"] == position
    finally:
        type_into(browser, field, {"move-pos": "10000", "move-vel": "5000"}.get(field, "2000"))


def test_a_blank_parameter_is_not_written(page):
    sim, log, served, browser, wait = page
    browser.find_element(By.CSS_SELECTOR, '#tabs button[data-tab="params"]').click()
    browser.find_element(By.ID, "param-read").click()
    cell = wait.until(lambda b: b.find_element(By.CSS_SELECTOR, 'input[data-param="5"]'))
    before = writes(log)
    cell.send_keys(Keys.CONTROL, "a")
    cell.send_keys(Keys.DELETE, Keys.ENTER)
    wait.until(lambda b: "parameter 5 is blank" in b.find_element(By.ID, "notice").text)
    assert writes(log) == before


def test_a_second_servers_login_leaves_the_first_pages_estop_working(page, tmp_path):
    sim, log, served, browser, wait = page
    first = browser.current_window_handle
    other = Served()
    try:
        browser.switch_to.new_window("tab")
        browser.get(other.link)
        wait.until(lambda b: b.find_element(By.ID, "link-state").get_attribute("class") == "lamp on")
        browser.close()
        browser.switch_to.window(first)
        served.api("POST", "/drives/1/1/move", {"kind": "vel", "velocity": 3000, "direction": "+"})
        browser.find_element(By.ID, "estop").click()
        wait.until(lambda b: "2 drive(s) standing" in b.find_element(By.ID, "notice").text)
        assert served.status(1)["latched"] and settled(served, 1)
        assert not other.status(1)["latched"]
    finally:
        other.stop()


def test_a_page_says_when_its_server_is_gone_and_when_a_new_one_refuses_it(bench):
    sim, log, served, browser = bench
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    wait = WebDriverWait(browser, 15)
    old = Served(listen=f"127.0.0.1:{port}")
    try:
        browser.get(old.link)
        browser.get(old.base + "/#/drive/1/1")
        wait.until(lambda b: b.find_element(By.ID, "ro-actual").text.lstrip("-").isdigit())
    finally:
        old.stop()
    banner = browser.find_element(By.ID, "link-banner")
    wait.until(lambda b: "does not answer" in banner.text)
    wait.until(lambda b: "stale" in b.find_element(By.TAG_NAME, "body").get_attribute("class"))
    wait.until(lambda b: "no longer known" in b.find_element(By.ID, "ro-age").text)
    new = Served(listen=f"127.0.0.1:{port}")
    try:
        wait.until(lambda b: "was restarted" in banner.text and "printed" in banner.text)
    finally:
        new.stop()
    browser.get(served.link)


def test_a_slow_device_keeps_its_jog_alive_and_releases_it_in_time(page):
    sim, log, served, browser, wait = page
    from selenium.webdriver.support.ui import Select
    Select(browser.find_element(By.ID, "live-rate")).select_by_visible_text("50")
    browser.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": 4})
    try:
        time.sleep(1.0)                       # the chart drawing at 50 updates per second
        after = max([e["id"] for e in served.api("GET", "/events")["events"]], default=0)
        jog = browser.find_element(By.ID, "jog-plus")
        ActionChains(browser).click_and_hold(jog).perform()
        until(lambda: served.status(1)["flags"]["moving"], what="the jog to start")
        time.sleep(2.0)
        assert served.status(1)["flags"]["moving"], "the jog ended while held"
        released = time.time()
        ActionChains(browser).release(jog).perform()
        until(lambda: settled(served, 1), what="the jog to stop on release")
    finally:
        browser.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": 1})
    stops = [e for e in served.api("GET", f"/events?after={after}")["events"]
             if e["event"] == "stop" and e["slave"] == 1]
    assert [s["reason"] for s in stops] == ["jog released"], stops
    stop_sent = stops[0]["time"] - stops[0]["ms"] / 1000
    chart_rate = browser.find_element(By.ID, "tab-chart").get_attribute("data-draw-rate")
    print(f"\nCPU throttled 4 times, live status at 50/s: jog held 2 s without a gap; its stop "
          f"sent {1000 * (stop_sent - released):.0f} ms after the release was given to the "
          f"browser; chart drawn at {chart_rate}/s")   # printed: a figure, not a pass mark
