"""The Scope tab in headless Chromium against `python3 -m zetmotion serve --sim`: a move
arms and fires the trigger, the capture holds the part before it, the cursors read what
the saved CSV says, and the saved PNG shows the channels; two captures overlaid and
exported together, their spectra, and the tuning aid's suggestion written."""

from __future__ import annotations

import csv
import shutil
import time
from pathlib import Path

import pytest

import test_browser
from test_browser import ARTEFACTS, Served, chromium, until
from served import settled

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

CHANNELS = ["command position (counts)", "actual position (counts)", "following error (counts)",
            "command velocity (counts/s)", "actual velocity (counts/s)", "output 3 (bit)"]
COLORS = {"command position": (0x25, 0x63, 0xeb), "actual position": (0x16, 0xa3, 0x4a),
          "following error": (0xdc, 0x26, 0x26), "actual velocity": (0xd9, 0x77, 0x06)}


served = test_browser.served   # the serve command's fixture, one for this module


def saved(folder: Path, suffix: str, timeout=10.0) -> Path:
    return until(lambda: next((p for p in folder.glob(f"*{suffix}")), None), timeout, f"a saved {suffix}")


def in_browser(served, tmp_path, steps) -> None:
    """Runs steps(browser, served, downloads) in a headless Chromium that saves downloads."""
    downloads = tmp_path / "downloads"
    downloads.mkdir()
    browser = chromium(tmp_path / "profile")
    browser.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    try:
        steps(browser, served, downloads)
    finally:
        browser.quit()


def test_scope_captures_a_move(served, tmp_path):
    in_browser(served, tmp_path, capture_a_move)


def set_value(browser, element_id: str, value: str) -> None:
    field = browser.find_element(By.ID, element_id)
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(value)


def press(browser, element_id: str) -> None:
    """Clicks a button, scrolled to the middle of the page (not under the sticky bar)."""
    button = browser.find_element(By.ID, element_id)
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", button)
    button.click()


def screenshot(browser, name: str = "dashboard-scope.png", height: int = 1080,
               top: str = "document.querySelector('.work')") -> None:
    """The Scope tab from the element ``top``, on a page ``height`` pixels tall, for the docs."""
    metrics = {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False}
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {**metrics, "height": height})
    browser.execute_script(f"{top}.scrollIntoView()")
    time.sleep(0.3)   # the charts follow the new size
    ARTEFACTS.mkdir(parents=True, exist_ok=True)
    browser.save_screenshot(str(ARTEFACTS / name))
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)


def capture_a_move(browser, served: Served, downloads: Path) -> None:
    find = browser.find_element
    wait = WebDriverWait(browser, 10)
    # A softer axis than the simulated drive's stiff default, so the capture shows what a
    # scope is for: the ramps, a following error that rises and falls, the settling.
    for parameter, value in ((20, 200000), (21, 200000), (23, 60)):  # accel, decel, gain
        served.api("PUT", f"/drives/1/1/parameters/{parameter}", {"value": value})
    served.api("POST", "/drives/1/1/servo", {"on": True})
    served.api("PUT", "/drives/1/1/io/outputs/3", {"value": 1})
    start = served.status(1)["command"]
    browser.get(served.link)
    browser.get(served.base + "/#/drive/1/1")
    find(By.CSS_SELECTOR, '#tabs button[data-tab="scope"]').click()

    # A blank or fractional field is refused with its name: nothing is armed.
    for field, text, says in (("scope-period", "", "Period is blank"),
                              ("scope-bit", "2.5", 'Bit: "2.5" is not a whole number')):
        Select(find(By.ID, "scope-bit-kind")).select_by_value("input")
        set_value(browser, field, text if text else Keys.DELETE)
        find(By.ID, "scope-arm").click()
        wait.until(lambda b: says in b.find_element(By.ID, "notice").text)
        assert served.api("GET", "/drives/1/1/scope")["state"] != "armed"
        set_value(browser, field, "5" if field == "scope-period" else "0")
    Select(find(By.ID, "scope-bit-kind")).select_by_value("")

    # Six channels, 5 ms for 2 s, a quarter of it before a move starts; armed, then a move.
    find(By.ID, "scope-ch-command_vel").click()
    set_value(browser, "scope-length", "2")
    Select(find(By.ID, "scope-bit-kind")).select_by_value("output")
    set_value(browser, "scope-bit", "3")
    find(By.ID, "scope-arm").click()
    state = find(By.ID, "scope-state")
    wait.until(lambda b: state.text == "armed: waiting for the trigger")
    Select(find(By.ID, "move-kind")).select_by_value("inc")
    set_value(browser, "move-pos", "5000")
    set_value(browser, "move-vel", "20000")
    find(By.ID, "move-go").click()
    wait.until(lambda b: state.text == "capture complete")
    info = find(By.ID, "scope-info").text
    assert info.startswith("Capture 1: 400 samples") and "100 before the trigger (trigger: move)" in info, info

    # The CSV (the server's, after a comment line of what the capture was taken with):
    # names and units in the header; the part before the trigger stands still.
    press(browser, "scope-csv")
    with open(saved(downloads, ".csv"), newline="") as f:
        rows = [r for r in csv.reader(f) if not r[0].startswith("# capture 1: ")]
    assert rows[0] == ["time (s)"] + CHANNELS
    table = [[float(v) for v in row] for row in rows[1:]]
    assert len(table) == 400
    before = [r for r in table if r[0] < 0]
    assert len(before) == 100 and {r[1] for r in before} == {start} and before[0][0] < -0.45
    assert table[-1][1] == start + 5000 and {r[6] for r in table} == {1}

    # Cursors typed in: they snap to samples, and read the CSV's values and differences.
    set_value(browser, "scope-a", "-20\n")
    set_value(browser, "scope-b", "100\n")
    a, b = (float(find(By.ID, f"scope-{w}").get_attribute("value")) / 1000 for w in "ab")
    row_a = next(r for r in table if abs(r[0] - a) < 1e-6)
    row_b = next(r for r in table if abs(r[0] - b) < 1e-6)
    assert abs(a + 0.02) < 0.005 and abs(b - 0.1) < 0.005
    assert row_b[1] > row_a[1]                       # the command moved between them

    def cell(channel: str, which: str) -> float:
        return float(find(By.CSS_SELECTOR, f'#scope-readout td[data-channel="{channel}"][data-cursor="{which}"]').text)

    for i, name in enumerate(["command_pos", "actual_pos", "following_error", "command_vel", "actual_vel",
                              "output:3"], start=1):
        assert (cell(name, "a"), cell(name, "b")) == (row_a[i], row_b[i]), name
        assert cell(name, "d") == pytest.approx(row_b[i] - row_a[i], abs=1e-3), name
    assert find(By.ID, "scope-dt").text.startswith(f"{round((b - a) * 1000, 3):g} ms")

    # Cursor B dragged to the right along the chart.
    over = find(By.CSS_SELECTOR, "#scope-chart .u-over")
    width = over.size["width"]

    def x_of(t: float) -> float:
        """Pixels from the chart's centre to time t, for the time the chart shows."""
        shown = find(By.ID, "scope-chart")
        low, high = (float(shown.get_attribute(f"data-{end}")) for end in ("min", "max"))
        return (t - low) / (high - low) * width - width / 2

    def drag(t: float, pixels: int) -> None:
        ActionChains(browser).move_to_element_with_offset(over, round(x_of(t)), 0) \
            .click_and_hold().move_by_offset(pixels, 0).release().perform()

    drag(b, 80)
    dragged = float(find(By.ID, "scope-b").get_attribute("value")) / 1000
    assert dragged > b + 0.05 and any(abs(r[0] - dragged) < 1e-6 for r in table)

    # A box dragged over 50 to 200 ms zooms in: the same 30 pixels then move the cursor
    # about a sixth as far; "Whole capture" shows it all again.
    def moved_by_30_pixels() -> float:
        set_value(browser, "scope-b", "150\n")
        at = float(find(By.ID, "scope-b").get_attribute("value")) / 1000
        drag(at, 30)
        return float(find(By.ID, "scope-b").get_attribute("value")) / 1000 - at

    drag(0.05, round(x_of(0.2) - x_of(0.05)))
    zoomed = moved_by_30_pixels()
    press(browser, "scope-whole")
    whole = moved_by_30_pixels()
    assert 0 < zoomed < 0.3 * whole, (zoomed, whole)

    figures = {e.get_attribute("data-figure"): e.text for e in
               browser.find_elements(By.CSS_SELECTOR, "#scope-figures dd")}
    assert figures["peak_following_error"].endswith(" ms") and "counts at" in figures["peak_following_error"]
    assert figures["move_time"].endswith(" ms") and figures["settle_time"].endswith(" ms"), figures
    drag(-0.1, round(x_of(0.6) - x_of(-0.1)))   # the move and its settling, for the picture
    screenshot(browser)

    # The PNG: not blank, and every channel's line is drawn in its colour.
    press(browser, "scope-png")
    from PIL import Image
    png = saved(downloads, ".png")
    shutil.copy(png, ARTEFACTS / "dashboard-scope-saved.png")
    with Image.open(png) as image:
        pixels = image.convert("RGB")
        assert pixels.width >= 600 and pixels.height >= 400
        counts = {}
        for colour, n in pixels.getcolors(maxcolors=1 << 20):
            counts[n] = counts.get(n, 0) + colour
        white = counts.get((255, 255, 255), 0)
        assert white < 0.97 * pixels.width * pixels.height
        for name, rgb in COLORS.items():
            assert counts.get(rgb, 0) > 50, f"no {name} line in the PNG"
    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert not errors, errors


def test_scope_overlays_two_captures_draws_a_spectrum_and_tunes(served, tmp_path):
    in_browser(served, tmp_path, overlay_and_spectrum)


def overlay_and_spectrum(browser, served: Served, downloads: Path) -> None:
    find = browser.find_element
    wait = WebDriverWait(browser, 10)
    for parameter, value in ((20, 200000), (21, 200000), (25, 0)):  # accel, decel, no feed-forward
        served.api("PUT", f"/drives/1/1/parameters/{parameter}", {"value": value})
    served.api("POST", "/drives/1/1/servo", {"on": True})
    browser.get(served.link)
    browser.get(served.base + "/#/drive/1/1")
    find(By.CSS_SELECTOR, '#tabs button[data-tab="scope"]').click()
    set_value(browser, "scope-length", "1")
    state, info = find(By.ID, "scope-state"), find(By.ID, "scope-info")

    # The same move with two gains: a soft loop, then a stiffer one.
    numbers = []
    for gain in (40, 120):
        served.api("PUT", "/drives/1/1/parameters/23", {"value": gain})
        served.api("POST", "/drives/1/1/move", {"kind": "abs", "position": 0, "velocity": 40000})
        until(lambda: settled(served, 1), what="the drive to stand at the start")
        press(browser, "scope-arm")
        wait.until(lambda b: state.text == "armed: waiting for the trigger")
        served.api("POST", "/drives/1/1/move", {"kind": "abs", "position": 4000, "velocity": 20000})
        wait.until(lambda b: state.text == "capture complete" and info.text.startswith(f"Capture {numbers[-1] + 1 if numbers else ''}"))
        numbers.append(int(info.text.split(":")[0].split()[1]))
    first, second = numbers

    # The first is kept with the gain it was taken with, and lies over the second.
    overlay = Select(find(By.ID, "scope-overlay"))
    wait.until(lambda b: any(o.get_attribute("value") == str(first) for o in overlay.options))
    option = next(o for o in overlay.options if o.get_attribute("value") == str(first))
    assert "position gain 40" in option.text, option.text
    overlay.select_by_value(str(first))
    taken = find(By.ID, "scope-taken")
    wait.until(lambda b: f"#{first} taken with position gain 40" in taken.text)
    assert f"#{second} taken with position gain 120" in taken.text, taken.text
    legend = [e.text for e in browser.find_elements(By.CSS_SELECTOR, "#scope-chart .u-legend .u-label")]
    assert f"#{first} actual position (counts)" in legend and "actual position (counts)" in legend, legend

    # Both exported as one CSV, each capture's columns named with its number.
    press(browser, "scope-export")
    text = saved(downloads, ".csv").read_text()
    lines = text.splitlines()
    assert lines[0].startswith(f"# capture {second}:") and "position_gain 120" in lines[0]
    assert lines[1].startswith(f"# capture {first}:") and "position_gain 40" in lines[1]
    header = lines[2].split(",")
    assert header[0] == f"time (s) #{second}" and f"following error (counts) #{first}" in header
    assert len(lines) == 3 + 200

    # The spectrum of the following error, of both, as the server computes it.
    Select(find(By.ID, "scope-fft-channel")).select_by_value("following_error")
    press(browser, "scope-fft")
    fft_info = find(By.ID, "scope-fft-info")
    wait.until(lambda b: f"#{first} following error" in fft_info.text)
    assert f"#{second} following error: peak " in fft_info.text and "Hz" in fft_info.text, fft_info.text
    spectrum = served.api("GET", f"/drives/1/1/scope/captures/{second}/spectrum?channel=following_error")
    shown_peak = float(find(By.ID, "scope-fft-chart").get_attribute("data-peak"))
    assert shown_peak == pytest.approx(spectrum["peak_frequency"])
    assert browser.find_elements(By.CSS_SELECTOR, "#scope-fft-chart .u-over")
    fft_legend = [e.text for e in browser.find_elements(By.CSS_SELECTOR, "#scope-fft-chart .u-legend .u-label")]
    assert f"#{first} following error (counts)" in fft_legend, fft_legend

    # The tuning aid on the stiffer capture: its suggestion, predicted beside the measured
    # following error; written after one confirmation to the working parameter, the ROM
    # only after a second.
    rom_before = served.api("GET", "/drives/1/1/parameters/23")["rom"]
    Select(find(By.ID, "scope-tune-target")).select_by_value("no_overshoot")
    press(browser, "scope-suggest")
    tune_info = find(By.ID, "scope-tune-info")
    wait.until(lambda b: tune_info.text.startswith(f"Suggested for #{second}: position gain "))
    suggested = int(tune_info.text.split("position gain ")[1].split()[0])
    feed_forward = int(tune_info.text.split("feed-forward ")[1].split()[0])
    assert "Predicted: settle " in tune_info.text and "(now 120)" in tune_info.text, tune_info.text
    tune_legend = [e.text for e in browser.find_elements(By.CSS_SELECTOR, "#scope-tune-chart .u-legend .u-label")]
    assert "predicted, suggested settings (counts)" in tune_legend, tune_legend
    press(browser, "scope-tune-write")
    alert = wait.until(lambda b: b.switch_to.alert)
    assert "working parameters only" in alert.text and f"position gain {suggested} (parameter 23" in alert.text
    alert.accept()
    wait.until(lambda b: "Written to the working parameters" in tune_info.text)
    after = served.api("GET", "/drives/1/1/parameters/23")
    assert after == {"number": 23, "value": suggested, "rom": rom_before}
    assert served.api("GET", "/drives/1/1/parameters/25")["value"] == feed_forward
    press(browser, "scope-tune-rom")
    wait.until(lambda b: b.switch_to.alert).dismiss()   # refused: confirm() is false and nothing is sent
    assert served.api("GET", "/drives/1/1/parameters/23")["rom"] == rom_before
    press(browser, "scope-tune-rom")
    wait.until(lambda b: b.switch_to.alert).accept()
    wait.until(lambda b: tune_info.text.endswith("Saved to the ROM."))
    assert served.api("GET", "/drives/1/1/parameters/23")["rom"] == suggested

    screenshot(browser, "dashboard-scope-overlay.png", 2000)
    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert not errors, errors


def test_scope_measures_the_frequency_response(served, tmp_path):
    in_browser(served, tmp_path, frequency_response)


SERVO_VELOCITY_LOOP = 2000   # rad/s, serve --sim's servo profile


def frequency_response(browser, served: Served, downloads: Path) -> None:
    from zetmotion import frequency_response as fr

    find = browser.find_element
    wait = WebDriverWait(browser, 90)
    # Ramps steep enough for the sines, no S-curve, a soft loop whose corner is in the sweep.
    for parameter, value in ((20, 10_000_000), (21, 10_000_000), (28, 0), (25, 0), (23, 40)):
        served.api("PUT", f"/drives/1/1/parameters/{parameter}", {"value": value})
    served.api("POST", "/drives/1/1/servo", {"on": True})
    browser.get(served.link)
    browser.get(served.base + "/#/drive/1/1")
    find(By.CSS_SELECTOR, '#tabs button[data-tab="scope"]').click()
    for field, value in (("amplitude", "200"), ("from", "2"), ("to", "8"), ("count", "3"), ("periods", "4")):
        set_value(browser, f"scope-bode-{field}", value)
    state = find(By.ID, "scope-bode-state")
    # The sweep is motion: refused, and said so beside the button, while the earlier
    # tests' moves from the API still hold the drive; measured once they let it go.
    served.api("POST", "/drives/1/1/move", {"kind": "inc", "position": 0, "velocity": 1000})
    press(browser, "scope-bode-run")
    wait.until(lambda b: state.text.startswith("refused: "))
    assert "is held by an API client" in state.text, state.text
    served.api("POST", "/drives/1/1/release")
    press(browser, "scope-bode-run")
    deadline = time.monotonic() + 90
    while not state.text.startswith(("done", "failed", "stopped")):
        assert time.monotonic() < deadline, (served.api("GET", "/drives/1/1/scope/bode"), state.text,
                                             find(By.ID, "notice").text)
        time.sleep(0.1)
    assert state.text.startswith("done: 3 frequencies, an update every "), state.text

    # The page shows what the model of the loop predicts, and draws both charts.
    rows = [[float(td.text) for td in tr.find_elements(By.TAG_NAME, "td")]
            for tr in find(By.ID, "scope-bode-table").find_elements(By.CSS_SELECTOR, "tbody tr")]
    assert [r[0] for r in rows] == [2, 4, 8]
    for f, gain, phase, _ in rows:
        want_gain, want_phase = fr.predicted(40, 0, SERVO_VELOCITY_LOOP, f)
        # Stated tolerance, in real time through the server: 1 dB and 5 degrees.
        assert gain == pytest.approx(want_gain, abs=1) and phase == pytest.approx(want_phase, abs=5), (f, gain, phase)
    assert len(browser.find_elements(By.CSS_SELECTOR, "#scope-bode-chart .u-over")) == 2
    labels = [e.text for e in browser.find_elements(By.CSS_SELECTOR, "#scope-bode-chart .u-legend .u-label")]
    assert "gain (dB)" in labels and "phase (degrees)" in labels, labels
    screenshot(browser, "dashboard-scope-bode.png", 2400)

    # A long sweep, stopped from the page: it ends at once and the drive stands.
    set_value(browser, "scope-bode-from", "0.5")
    set_value(browser, "scope-bode-periods", "20")
    press(browser, "scope-bode-run")
    wait.until(lambda b: state.text.startswith("measuring: 0 of 3"))
    until(lambda: served.status(1)["flags"]["moving"], what="the sweep to move the drive")
    press(browser, "scope-bode-stop")
    wait.until(lambda b: state.text.startswith("stopped: stop by "))
    until(lambda: settled(served, 1), what="the drive to stand after the stop")
    assert served.api("GET", "/drives/1/1/scope/bode")["state"] == "stopped"
    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"
              and "scope/bode - Failed to load resource: the server responded with a status of 409" not in e["message"]]
    assert not errors, errors   # but the refusal asked for above


def test_the_charts_csv_is_one_the_package_reads(served, tmp_path):
    in_browser(served, tmp_path, chart_csv)


def chart_csv(browser, served: Served, downloads: Path) -> None:
    from zetmotion.trace import Trace

    served.api("POST", "/drives/1/2/servo", {"on": True})
    start = served.status(2)["command"]
    browser.get(served.link)
    browser.get(served.base + "/#/drive/1/2")
    browser.find_element(By.CSS_SELECTOR, '#tabs button[data-tab="chart"]').click()
    served.api("POST", "/drives/1/2/move", {"kind": "abs", "position": start + 3000, "velocity": 10000})
    until(lambda: settled(served, 2), what="the move to end")
    press(browser, "chart-csv")
    path = saved(downloads, ".csv")
    assert path.read_text().splitlines()[0] == "t,command,actual,following_error,velocity"
    trace = Trace.from_csv(path)
    assert trace.signals == ("command_pos", "actual_pos", "position_error", "velocity")
    assert len(trace.times) > 10 and trace.times == sorted(trace.times)
    command = trace.samples["command_pos"]
    assert command[-1] == start + 3000 and min(command) >= start - 1
    assert max(trace.samples["velocity"]) > 0
