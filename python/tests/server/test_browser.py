"""The dashboard in headless Chromium against `python3 -m zetmotion serve --sim`: one
browser session for the whole flow, checked through the API."""

from __future__ import annotations

import json
import time
from pathlib import Path

import pytest

from served import ARTEFACTS, Served, chromium, have_chromium, settled, until
from zetmotion.serve.support.presence import presence_folder

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402


@pytest.fixture(scope="module")
def served():
    if not have_chromium():
        pytest.skip("chromium and chromium-driver are not installed")
    s = Served()
    yield s
    s.stop()
    assert not presence_file(s).exists(), "the presence file outlived the server"


def presence_file(served: Served) -> Path:
    return presence_folder() / f"server-{served.process.pid}.json"


def test_presence_file_while_serving(served):
    """What zet reads to name the server that holds a port: the address, never the token."""
    text = presence_file(served).read_text()
    assert served.token not in text
    device = served.api("GET", "/ports")["ports"][0]["device"]
    assert json.loads(text) == {"pid": served.process.pid, "url": served.base + "/",
                                "ports": [{"port": 1, "device": device}]}


def test_dashboard_flow(served, tmp_path):
    browser = chromium(tmp_path / "profile")
    try:
        flow(browser, served)
    finally:
        browser.quit()


def flow(browser, served: Served) -> None:
    find = browser.find_element
    wait = WebDriverWait(browser, 10)

    # The printed link: the page loads, with no console error, and lists both drives.
    browser.get(served.link)
    wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, "#bus-table tbody tr")) == 2)
    wait.until(lambda b: b.find_element(By.CSS_SELECTOR, '#bus-table tr[data-key="1/2"] .pos')
               .text.lstrip("-").isdigit())
    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert not errors, errors

    # A scan probes the port and finds the same two drives.
    find(By.ID, "scan-1").click()
    wait.until(lambda b: "2 drive(s) found" in b.find_element(By.ID, "notice").text)

    # A move updates the live position; the emergency stop ends it.
    find(By.CSS_SELECTOR, '#bus-table tr[data-key="1/1"] a').click()
    wait.until(lambda b: b.find_element(By.ID, "drive-view").is_displayed())
    find(By.ID, "servo-on").click()
    until(lambda: served.status(1)["flags"]["servo"], what="servo on")
    for field, value in (("move-pos", "400000"), ("move-vel", "20000")):
        find(By.ID, field).clear()
        find(By.ID, field).send_keys(value)
    find(By.ID, "move-go").click()
    readout = find(By.ID, "ro-actual")
    first = until(lambda: readout.text.lstrip("-").isdigit() and readout.text, what="a position")
    until(lambda: readout.text != first, what="the live position to change")
    time.sleep(1.0)   # a second of the move in the chart for the screenshot
    ARTEFACTS.mkdir(parents=True, exist_ok=True)
    browser.save_screenshot(str(ARTEFACTS / "dashboard-drive-view.png"))
    find(By.ID, "estop").click()
    until(lambda: settled(served, 1), what="the emergency stop to end the move")
    assert served.status(1)["actual"] < 400000
    wait.until(lambda b: "2 drive(s) standing" in b.find_element(By.ID, "notice").text)

    # The emergency stop latches: shown, motion refused, until the page resets it.
    banner = find(By.ID, "latch-banner")
    wait.until(lambda b: banner.is_displayed() and "1/1" in banner.text)
    wait.until(lambda b: not b.find_element(By.ID, "move-go").is_enabled())
    find(By.ID, "latch-reset").click()
    wait.until(lambda b: not banner.is_displayed())
    wait.until(lambda b: b.find_element(By.ID, "move-go").is_enabled())

    # A parameter edited in the page reads back through the API.
    find(By.CSS_SELECTOR, '#tabs button[data-tab="params"]').click()
    find(By.ID, "param-read").click()
    cell = wait.until(lambda b: b.find_element(By.CSS_SELECTOR, 'input[data-param="5"]'))
    cell.clear()
    cell.send_keys("-1234", Keys.ENTER)
    until(lambda: served.api("GET", "/drives/1/1/parameters/5")["value"] == -1234,
          what="the parameter to reach the drive")

    # An output switched in the page shows in the drive's outputs.
    find(By.CSS_SELECTOR, '#tabs button[data-tab="io"]').click()
    find(By.CSS_SELECTOR, 'input[data-out="3"]').click()
    until(lambda: served.api("GET", "/drives/1/1/io")["outputs"] & 0b1000, what="output 3 to be on")

    # Releasing jog stops the drive.
    jog = find(By.ID, "jog-plus")
    ActionChains(browser).click_and_hold(jog).perform()
    until(lambda: served.status(1)["flags"]["moving"], what="the jog to start")
    time.sleep(0.5)
    ActionChains(browser).release(jog).perform()
    until(lambda: settled(served, 1), what="the jog to stop on release")

    # Escape stops the drive on screen.
    find(By.ID, "move-go").click()
    until(lambda: served.status(1)["flags"]["moving"], what="the move to start")
    find(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
    until(lambda: settled(served, 1), what="Escape to stop the drive")

    # A move with the servo off raises the alarm: its text shows, and the page resets it.
    find(By.ID, "servo-off").click()
    find(By.ID, "move-go").click()
    alarm = wait.until(lambda b: b.find_element(By.ID, "alarm-text"))
    wait.until(lambda b: "servo off" in alarm.text)
    find(By.ID, "alarm-reset").click()
    until(lambda: not served.status(1)["flags"]["alarm"], what="the alarm reset")
    wait.until(lambda b: not b.find_element(By.ID, "alarm").is_displayed())

    # Closing the page while jogging stops the drive.
    home = browser.current_window_handle
    browser.switch_to.new_window("tab")
    browser.get(served.base + "/#/drive/1/2")
    served.api("POST", "/drives/1/2/servo", {"on": True})
    jog = wait.until(lambda b: b.find_element(By.ID, "jog-minus"))
    wait.until(lambda b: b.find_element(By.ID, "link-state").get_attribute("class") == "lamp on")
    # The motion controls come on once the page has the drive's status and rules.
    wait.until(lambda b: jog.is_enabled())
    ActionChains(browser).click_and_hold(jog).perform()
    deadline = time.monotonic() + 15
    while not served.status(2)["flags"]["moving"] and time.monotonic() < deadline:
        time.sleep(0.05)
    # What the page showed, should the jog not have started.
    assert served.status(2)["flags"]["moving"], {
        "notice": find(By.ID, "notice").text, "claim": find(By.ID, "claim").text,
        "jog held": "held" in (jog.get_attribute("class") or ""),
        "jog disabled": jog.get_attribute("disabled"), "drive 2": served.status(2),
        "console": browser.get_log("browser")}
    browser.close()
    browser.switch_to.window(home)
    until(lambda: settled(served, 2), what="the jog to stop when its page closed")

    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert not errors, errors
