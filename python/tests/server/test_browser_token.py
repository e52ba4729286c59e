"""The page's access token in headless Chromium: only this server ever receives it.

Cookies ignore ports, so a cookie would go to every web server on 127.0.0.1; the
token lives in the tab's session storage and goes out as a header, the WebSocket
takes a ticket. Another server on another port of the same host, visited in the
same tab, must see none of it.
"""

from __future__ import annotations

import http.server
import threading

import pytest

from served import Served, chromium, have_chromium, settled, until

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402


class Recorder(http.server.BaseHTTPRequestHandler):
    """Another web server of the host: keeps every request line and header it gets."""

    seen: list[str] = []

    def do_GET(self) -> None:
        Recorder.seen.append(self.requestline + "\n" + str(self.headers))
        body = b"<html><body>another server</body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args) -> None:
        pass


@pytest.fixture
def other_server():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    Recorder.seen = []
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}"
    finally:
        server.shutdown()
        server.server_close()


def test_another_port_of_the_host_never_receives_the_token(other_server, tmp_path):
    if not have_chromium():
        pytest.skip("chromium and chromium-driver are not installed")
    served = Served()
    browser = chromium(tmp_path / "profile")
    try:
        wait = WebDriverWait(browser, 15)
        browser.get(served.link)
        wait.until(lambda b: b.find_element(By.ID, "link-state").get_attribute("class") == "lamp on")
        assert served.token not in browser.current_url   # taken out of the address at once
        assert not browser.get_cookies()
        # The page works on its token: a move started elsewhere, its E-STOP from the page.
        served.api("POST", "/drives/1/1/servo", {"on": True})
        served.api("POST", "/drives/1/1/move", {"kind": "vel", "velocity": 3000, "direction": "+"})
        browser.find_element(By.ID, "estop").click()
        wait.until(lambda b: "standing" in b.find_element(By.ID, "notice").text)
        assert served.status(1)["latched"]
        # The notice saying so leaves the latch's Reset E-STOP in sight, on a narrow window too.
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 800, "height": 700, "deviceScaleFactor": 1, "mobile": False})
        browser.execute_script("document.getElementById('notice').hidden = false")
        overlap = browser.execute_script("""
            const a = document.getElementById('notice').getBoundingClientRect();
            const b = document.getElementById('latch-reset').getBoundingClientRect();
            return b.width > 0 && !(a.right < b.left || b.right < a.left ||
                                    a.bottom < b.top || b.bottom < a.top);""")
        assert browser.find_element(By.ID, "latch-reset").is_displayed() and not overlap
        until(lambda: settled(served, 1), 10, "the drive standing")
        served.api("POST", "/emergency-stop/reset")
        # The other server, opened in the same tab (the page itself cannot reach it: its
        # Content-Security-Policy lets it connect to its own server only).
        browser.get(other_server + "/visited")
        until(lambda: any("/visited" in r for r in Recorder.seen), 10, "the visit")
        seen = "\n".join(Recorder.seen)
        assert served.token not in seen, seen
        assert "zetmotion" not in seen.lower(), seen
        # Back on the dashboard in that tab, the page still holds its token.
        browser.get(served.base + "/#/drive/1/1")
        wait.until(lambda b: b.find_element(By.ID, "link-state").get_attribute("class") == "lamp on")
        errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
        assert not errors, errors
    finally:
        browser.quit()
        served.stop()
