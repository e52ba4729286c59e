"""GET /metrics: the server's counters in Prometheus's text format (prometheus_client).

Per port: the drive calls its worker ran (by urgency), their failures by result
code name, their time, what waits in its queue, and how often it came back after
being lost; the live poller's achieved rate; what the live poller and each
face report of themselves through the face protocol (metrics(), faces/face.py):
the asked rate, the MQTT client's and the Modbus TCP gateway's clients and
dropped messages, the HTTP connections. Per drive: its axis (name, unit, counts
per unit: serve/line/axes.py) as labels to join on. The library keeps its
per-transaction statistics to itself, so the counts are the server's drive calls
(most of them one transaction on the line; a parameter page or a table read more).

The page needs a token: the dashboard's, or the read-only one of
--metrics-token-file, which opens this page and nothing else.
"""

from __future__ import annotations

import collections
import hmac
import time
from typing import Any, Awaitable, Callable

from aiohttp import web
from prometheus_client import CONTENT_TYPE_LATEST, CollectorRegistry, Counter, Histogram, \
    generate_latest
from prometheus_client.core import CounterMetricFamily, GaugeMetricFamily

from ..line.axes import metric_labels
from ..line.bus import Bus
from ..support.metric import Metric
from ..support.replies import error_response
from .face import Face, Server
from ..support.security import bearer_of
from ..line.worker import Cancelled, Urgency

PATH = "/metrics"
CALL_BUCKETS = (0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 5.0)


RATE_WINDOW_S = 5.0


def code_name(error: BaseException) -> str:
    if isinstance(error, Cancelled):
        return "cancelled"
    code = getattr(error, "code", None)
    return getattr(code, "c_name", None) or type(error).__name__


class Metrics(Face):
    """The /metrics face: a listener of the live poller (its rounds, the ports found
    again) and of every port's worker (the calls it ran)."""

    name = "metrics"
    listens = True

    def __init__(self, bus: Bus, live: Any, faces: dict) -> None:
        self.bus, self.live, self.faces = bus, live, faces
        self.registry = CollectorRegistry(auto_describe=True)
        r = self.registry
        self.calls = Counter("zetmotion_port_calls", "Drive calls run by the port's worker",
                             ["port", "urgency"], registry=r)
        self.failures = Counter("zetmotion_port_call_failures",
                                "Drive calls that failed, by result code name", ["port", "code"],
                                registry=r)
        self.seconds = Histogram("zetmotion_port_call_seconds",
                                 "Time of one drive call on the line (reply time included)",
                                 ["port"], buckets=CALL_BUCKETS, registry=r)
        self.reconnects = Counter("zetmotion_port_reconnects",
                                  "Times a lost port answered again", ["port"], registry=r)
        self.rate = None   # a listener that only watches: it does not keep the poller going
        self._started = time.monotonic()
        self._round_times: collections.deque[float] = collections.deque(maxlen=4096)
        r.register(_Snapshot(self))

    async def start(self, server: Server) -> None:
        """Counts every call of every port's worker (the plant adds it to the live
        poller's listeners: its rounds, the ports found again)."""
        for line in self.bus.lines.values():
            line.worker.observer = self._observer(str(line.number))

    def _observer(self, port: str) -> Callable:
        def observe(urgency: int, seconds: float, error: BaseException | None) -> None:
            self.calls.labels(port, Urgency(urgency).name.lower()).inc()
            self.seconds.labels(port).observe(seconds)
            if error is not None:
                self.failures.labels(port, code_name(error)).inc()
        return observe

    # the live poller's listener calls
    def status(self, statuses: list[dict], period: float) -> None:
        self._round_times.append(time.monotonic())

    def event(self, message: dict) -> None:
        if message.get("event") == "port-found":
            self.reconnects.labels(str(message["port"])).inc()

    def achieved_rate(self) -> float:
        """Status rounds per second over the last RATE_WINDOW_S, whoever scrapes and how often."""
        now = time.monotonic()
        while self._round_times and self._round_times[0] < now - RATE_WINDOW_S:
            self._round_times.popleft()
        span = min(RATE_WINDOW_S, now - self._started)
        return len(self._round_times) / span if span > 0 else 0.0

    def page(self) -> web.Response:
        return web.Response(body=generate_latest(self.registry),
                            headers={"Content-Type": CONTENT_TYPE_LATEST})


class _Snapshot:
    """What is read at scrape time: the ports' queues, the achieved rate, and the figures
    the live poller and each face report of themselves (Metric, faces/face.py)."""

    def __init__(self, metrics: Metrics) -> None:
        self.m = metrics

    def describe(self):
        return []   # read only at scrape time

    def collect(self):
        m = self.m
        queued = GaugeMetricFamily("zetmotion_port_queued", "Drive calls waiting on the port's worker",
                                   labels=["port", "urgency"])
        for line in m.bus.lines.values():
            for urgency in Urgency:
                queued.add_metric([str(line.number), urgency.name.lower()],
                                  line.worker.pending(urgency) if line.worker else 0)
        yield queued
        # Each drive's axis (serve/line/axes.py): what queries join on to name drives in their unit.
        axes = GaugeMetricFamily("zetmotion_drive_axis", "1 for each attached drive, labelled with "
                                 "its axis name, unit and counts per unit",
                                 labels=["port", "slave", "axis", "unit", "counts_per_unit"])
        for line, slave, _ in m.bus.each_drive():
            axes.add_metric([str(line.number), str(slave),
                             *metric_labels(line.axes.get(slave))], 1)
        yield axes
        yield GaugeMetricFamily("zetmotion_live_rate_achieved", "Status rounds per second "
                                f"over the last {RATE_WINDOW_S:g} s", value=m.achieved_rate())
        reports = [metric for reporter in [m.live, *m.faces.values()] if reporter is not m
                   for metric in reporter.metrics()]
        yield from map(family, merged(reports))


def merged(metrics: list[Metric]) -> list[Metric]:
    """One Metric per name: reporters that share a figure (each listener's accepts
    without files) add their labelled values to one family."""
    by_name: dict[str, Metric] = {}
    for metric in metrics:
        if metric.name in by_name:
            by_name[metric.name].values.extend(metric.values)
        else:
            by_name[metric.name] = Metric(metric.name, metric.kind, metric.help, metric.labels,
                                          list(metric.values))
    return list(by_name.values())


def family(metric: Metric):
    """A face's Metric as prometheus_client's metric family."""
    kind = GaugeMetricFamily if metric.kind == "gauge" else CounterMetricFamily
    made = kind(metric.name, metric.help, labels=list(metric.labels))
    for labels, value in metric.values:
        made.add_metric(list(labels), value)
    return made


def gate(metrics: Metrics, token: str, read_only_token: str | None,
         hosts: set[str]) -> Callable:
    """The middleware that answers /metrics before the dashboard's checks.

    The dashboard's token or the read-only token (both as the Authorization header)
    opens it; no other path takes the read-only token.
    """

    def same(a: str | None, b: str | None) -> bool:
        return a is not None and b is not None and hmac.compare_digest(
            a.encode("utf-8", "surrogateescape"), b.encode("utf-8", "surrogateescape"))

    @web.middleware
    async def check(request: web.Request,
                    handler: Callable[[web.Request], Awaitable[web.StreamResponse]]):
        if request.path != PATH:
            return await handler(request)
        if request.headers.get("Host") not in hosts:
            return error_response(403, "the Host header does not name this server")
        if request.method not in ("GET", "HEAD"):
            return error_response(405, "the metrics are read with GET")
        bearer = bearer_of(request)
        if not (same(bearer, token) or same(bearer, read_only_token)):
            return error_response(401, "the metrics need a token: 'Authorization: Bearer <token>' "
                                       "with the dashboard's or the --metrics-token-file token")
        return metrics.page()

    return check

