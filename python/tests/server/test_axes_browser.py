"""Named axes in headless Chromium against `serve --sim --axis 1/1=X,1000,mm`: the bus
view and the drive view name drive 1 X and show it in mm, a move typed in mm is sent as
whole counts (and one that is no whole count is refused by name, nothing sent), the
scope and its CSV show mm, and drive 2 without an axis shows as before, in counts."""

from __future__ import annotations

import csv

import pytest

from served import Served, have_chromium, until
from test_scope_browser import in_browser, press, saved, set_value

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402


@pytest.fixture(scope="module")
def served():
    if not have_chromium():
        pytest.skip("chromium and chromium-driver are not installed")
    s = Served(options=("--sim", "--axis", "1/1=X,1000,mm"))
    yield s
    s.stop()


def test_the_page_and_the_scope_show_the_axis_in_its_unit(served, tmp_path):
    in_browser(served, tmp_path, named_axis)


def text(browser, selector: str) -> str:
    return browser.find_element(By.CSS_SELECTOR, selector).text


def named_axis(browser, served: Served, downloads) -> None:
    find = browser.find_element
    wait = WebDriverWait(browser, 10)
    browser.get(served.link)

    # The bus: drive 1 is X in mm, drive 2 has no axis and is in counts.
    wait.until(lambda b: text(b, '#bus-table tr[data-key="1/1"] .pos').count(".") == 1)
    assert text(browser, '#bus-table tr[data-key="1/1"] .axis-name') == "X"
    assert text(browser, '#bus-table tr[data-key="1/1"] .unit') == "mm"
    assert text(browser, '#bus-table tr[data-key="1/2"] .axis-name') == ""
    assert text(browser, '#bus-table tr[data-key="1/2"] .unit') == "counts"
    wait.until(lambda b: text(b, '#bus-table tr[data-key="1/2"] .pos').lstrip("-").isdigit())
    # Each column's heading stands over its cells.
    headings = [th.text for th in browser.find_elements(By.CSS_SELECTOR, "#bus-table thead th")]
    cells = [td.text for td in browser.find_elements(By.CSS_SELECTOR,
                                                     '#bus-table tr[data-key="1/1"] td')]
    assert len(headings) == len(cells)
    assert cells[headings.index("Axis")] == "X" and cells[headings.index("Unit")] == "mm"
    assert cells[headings.index("Drive")] == "1"

    # Drive 1's view: named, its readouts and fields in mm (the fields' counts converted).
    browser.get(served.base + "/#/drive/1/1")
    wait.until(lambda b: b.find_element(By.ID, "drive-title").text == "X (drive 1 on port 1)")
    assert find(By.ID, "crumb-drive").text == "X (drive 1 on port 1)"
    readouts = [e.text for e in browser.find_elements(By.CSS_SELECTOR, ".readouts span")]
    assert readouts == ["Actual position (mm)", "Command position (mm)", "Following error (mm)",
                        "Velocity (mm/s)"]
    assert [find(By.ID, f).get_attribute("value") for f in ("move-pos", "move-vel", "jog-speed")] \
        == ["10", "5", "2"]
    units = [e.text for e in browser.find_elements(By.CSS_SELECTOR, "#drive-view .controls .unit")]
    assert units == ["mm/s", "mm", "mm/s"]   # jog speed, position, velocity
    wait.until(lambda b: text(b, "#chart-position .u-title") == "Position (mm)")

    served.api("POST", "/drives/1/1/servo", {"on": True})
    start = served.status(1)["command"]
    # Not a whole count: refused with the field's name, nothing sent.
    set_value(browser, "move-pos", "12.3456")
    set_value(browser, "move-vel", "50")
    find(By.ID, "move-go").click()
    wait.until(lambda b: "Position: 12.3456 mm is 12345.6 counts, not a whole count"
               in b.find_element(By.ID, "notice").text)
    assert served.status(1)["command"] == start
    # Past the 32-bit range in counts: refused too.
    set_value(browser, "move-pos", "2147483.648")
    find(By.ID, "move-go").click()
    wait.until(lambda b: "Position: 2147483.648 mm is 2147483648 counts, out of range"
               in b.find_element(By.ID, "notice").text)
    # 12.5 mm at 50 mm/s: 12500 counts at 50000 counts/s.
    set_value(browser, "move-pos", "12.5")
    find(By.ID, "move-go").click()
    until(lambda: served.status(1)["command"] == 12500, 15.0, "the move to 12500 counts")
    wait.until(lambda b: b.find_element(By.ID, "ro-command").text == "12.500")

    # The scope: a move captured, its channels and CSV in mm beside the counts.
    find(By.CSS_SELECTOR, '#tabs button[data-tab="scope"]').click()
    find(By.ID, "scope-arm").click()
    state = find(By.ID, "scope-state")
    wait.until(lambda b: state.text == "armed: waiting for the trigger")
    set_value(browser, "move-pos", "2.5")
    find(By.ID, "move-go").click()
    WebDriverWait(browser, 20).until(lambda b: state.text == "capture complete")
    channels = [e.text for e in browser.find_elements(By.CSS_SELECTOR, "#scope-readout tbody td:first-child")]
    assert channels == ["command position (mm)", "actual position (mm)", "following error (mm)",
                        "actual velocity (mm/s)"]
    assert "actual position (mm)" in text(browser, "#scope-chart")   # its legend
    press(browser, "scope-csv")
    with open(saved(downloads, ".csv"), newline="") as f:
        rows = [r for r in csv.reader(f) if not r[0].startswith("#")]
    assert rows[0][:2] == ["time (s)", "command position (counts)"]
    assert rows[0][5:] == ["command position (mm)", "actual position (mm)",
                           "following error (mm)", "actual velocity (mm/s)"]
    assert float(rows[-1][5]) == int(rows[-1][1]) / 1000 == 2.5

    # A level trigger typed in mm: the server compares 5000 counts.
    Select(find(By.ID, "scope-source")).select_by_value("level")
    Select(find(By.ID, "scope-signal")).select_by_value("actual_pos")
    assert find(By.ID, "scope-level-unit").text == "mm"
    set_value(browser, "scope-level", "5")
    press(browser, "scope-arm")
    wait.until(lambda b: state.text == "armed: waiting for the trigger")
    assert served.api("GET", "/drives/1/1/scope")["settings"]["level"] == 5000
    set_value(browser, "move-pos", "8")
    find(By.ID, "move-go").click()
    WebDriverWait(browser, 20).until(lambda b: state.text == "capture complete")

    # Drive 2, without an axis: as before, in counts; the fields hold the same amounts.
    browser.get(served.base + "/#/drive/1/2")
    wait.until(lambda b: b.find_element(By.ID, "drive-title").text == "Drive 2 on port 1")
    assert find(By.ID, "crumb-drive").text == "port 1, drive 2"
    assert find(By.CSS_SELECTOR, ".readouts span").text == "Actual position (counts)"
    assert [find(By.ID, f).get_attribute("value") for f in ("move-pos", "move-vel")] \
        == ["8000", "50000"]
    wait.until(lambda b: b.find_element(By.CSS_SELECTOR, "#chart-position .u-title")
               .get_attribute("textContent") == "Position (counts)")   # on its tab, not shown
    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert not errors, errors
