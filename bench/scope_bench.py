"""The scope's figures, against two simulated drives paced at 115200 baud:

- the period a capture achieves at the shortest period the line allows;
- stop latency, from the stop request to the stop frame in the simulator's request
  log, with no capture running and with one sampling the same port at that period
  (a stop waits at most for the status read already on the line).

    scope_bench.py BUILD_DIR [--smoke]
"""

from __future__ import annotations

import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from dashboard_bench import BAUD, STOP_FRAME, LoggedSimulator, latency_summary, serving  # noqa: E402

SCOPE = "/drives/1/1/scope"


def capture_period(server, seconds: float) -> dict:
    period = server.api("GET", SCOPE)["min_period_ms"]
    armed = server.api("POST", SCOPE + "/arm", {"channels": ["actual_pos"], "period_ms": period,
                                               "duration_s": seconds, "pre_trigger": 0,
                                               "trigger": {"source": "manual"}})
    server.api("POST", SCOPE + "/trigger")
    deadline = time.monotonic() + seconds + 10
    while time.monotonic() < deadline:
        reply = server.api("GET", f"{SCOPE}/capture?after={armed['number']}&wait=5")
        if reply["capture"]:
            return {"samples": len(reply["capture"]["times"]), **reply["capture"]["period"]}
    raise RuntimeError("no capture came")


def stop_latencies(server, sim: LoggedSimulator, stops: int) -> list[float]:
    server.api("POST", "/drives/1/1/servo", {"on": True})
    latencies = []
    for i in range(stops):
        server.api("POST", "/drives/1/1/move",
                   {"kind": "abs", "position": 10**7 * (1 if i % 2 else -1), "velocity": 50000})
        time.sleep(0.1)
        sent = time.time()
        server.api("POST", "/drives/1/1/stop")
        frame = sim.first_after(sent - 0.001, STOP_FRAME)
        if frame is not None:
            latencies.append((frame - sent) * 1000)
    return latencies


def main() -> int:
    build = Path(sys.argv[1]).resolve()
    smoke = "--smoke" in sys.argv
    stops = 5 if smoke else 40
    with serving(build) as (server, sim):
        print(f"scope, two simulated drives paced at {BAUD} baud")
        p = capture_period(server, 0.5 if smoke else 2.0)
        print(f"capture at the line's shortest period ({p['requested_ms']} ms), {p['samples']} samples: "
              f"mean {p['mean_ms']:.2f} ms, min {p['min_ms']:.2f} ms, max {p['max_ms']:.2f} ms")
        alone = stop_latencies(server, sim, stops)
        server.api("POST", SCOPE + "/arm", {"period_ms": p["requested_ms"], "duration_s": 60,
                                           "trigger": {"source": "manual"}})
        try:
            sampled = stop_latencies(server, sim, stops)
        finally:
            server.api("POST", SCOPE + "/stop")
        print(f"stop latency, request to stop frame, over {stops} stops: no capture: "
              f"{latency_summary(alone)}; capture sampling the port: {latency_summary(sampled)}; "
              f"ratio of medians {statistics.median(sampled) / statistics.median(alone):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
