"""The server as an MQTT client: status and events out, commands in (docs/fleet.md).

Topics under the machine's PREFIX:

  PREFIX/state                        retained; {"state": "online", "instance": ...}, the last
                                      will {"state": "offline"}; read too: another run online
                                      under the same prefix is said
  PREFIX/description                  retained; the ports and drives served here
  PREFIX/port/P/drive/S/status        each drive's status at the asked rate, QoS 0
  PREFIX/events                       alarms, moves finished, ports lost and found, start and stop; QoS 1
  PREFIX/cmd                          requests, only with --mqtt-commands; answers to their response topic

Every payload is JSON with "v": SCHEMA.

Commands obey the server's rules as the dashboard's do: each op is one action of
the server's vocabulary (line/actions.py), with one identity for every request
on PREFIX/cmd ("mqtt"):
stops confirmed with each drive's outcome in the answer, motion refused while a
drive is latched or held by another client, a move taking the drive's claim.

The broker never slows the line. The live poller hands each round to status()
and each event to event() on the event loop; they only put the message in a
bounded outbox. One thread of this module takes messages out and gives them to
paho, whose own thread talks to the broker; at most WINDOW messages may wait in
paho for the broker. When that window is full or the broker is gone, status
messages wait at most STATUS_KEPT (a drive's newer status replaces its older
one; one older than STATUS_MAX_AGE_S is dropped, counted, never sent late),
events and replies are kept up to EVENTS_KEPT (the oldest dropped beyond,
counted) and sent once the broker is back. No message can end that thread: a
publish that fails is counted as lost and said once.
"""

from __future__ import annotations

import asyncio
import collections
import json
import secrets
import socket
import ssl
import sys
import threading
import time
import dataclasses
from dataclasses import dataclass
from typing import Any, Callable

import paho.mqtt.client as paho
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties

from ..line.actions import ACTIONS, PORT, SLAVE, Actions
from ..line.control import Control, Who, stop_error
from .face import Face, Metric, Server
from .mqtt_options import MQTT_RATE, PASSWORD_ENV, Broker, Options, parse_broker, password_of

# Where to connect and the options are mqtt_options.py's (known without paho); named here too.
__all__ = ["Broker", "MqttFace", "Options", "Outbox", "Message", "PASSWORD_ENV", "SCHEMA", "make",
           "parse_broker", "password_of", "response_topic_problem"]
from ..support.inputs import field, parse_json
from ..support.replies import ApiError, drive_error

SCHEMA = 2
READ_SCHEMAS = (1, 2)   # requests of version 1 read as before (their fields are the same)
DEFAULT_RATE = MQTT_RATE
STATUS_KEPT = 64       # status messages waiting for the broker (the newest of each drive)
STATUS_MAX_AGE_S = 1.0 # a status older than this when the broker takes it is dropped
PING_S = 0.4           # the broker is asked for a sign of life after this long without one
EVENTS_KEPT = 1000     # events and replies waiting for the broker
WINDOW = 64            # messages handed to paho and not yet sent (QoS 0) or acknowledged (QoS 1)
EVENTS = {"alarm", "alarm-cleared", "move-finished", "port-lost", "port-found",
          "server-start", "server-stop",
          # the server's rules: stops and their outcome, the latch, who holds a drive
          "stop", "latched", "latch-reset", "claim", "claim-ended"}
KEEPALIVE_S = 10
BACKOFF_S = (0.5, 30)  # reconnect delay: from the first, doubled up to the second


# ---------------------------------------------------------------- the outbox
@dataclass
class Message:
    topic: str
    payload: bytes
    qos: int = 0
    retain: bool = False
    properties: Any = None
    made: float = dataclasses.field(default_factory=time.monotonic)


class Outbox:
    """Messages waiting for the broker: a bounded queue of status and one of events.

    _ready guards everything here; paho is called only outside it.
    """

    def __init__(self) -> None:
        self._ready = threading.Condition()
        self.status: collections.deque[Message] = collections.deque()
        self.events: collections.deque[Message] = collections.deque()
        self.pending: dict[int, int] = {}    # paho's message id -> QoS, until sent or acknowledged
        self._early: set[int] = set()        # ids paho finished before they were entered
        self.connected = False
        self.closed = False
        self.dropped_status = 0
        self.dropped_events = 0

    def put(self, message: Message) -> None:
        with self._ready:
            if message.qos == 0:
                if not self.connected:
                    self.dropped_status += 1   # status only while the broker is reachable
                    return
                queue, kept = self.status, STATUS_KEPT
                older = next((m for m in queue if m.topic == message.topic), None)
                if older is not None:   # a drive's status is its newest one
                    queue.remove(older)
                    self.dropped_status += 1
            else:
                queue, kept = self.events, EVENTS_KEPT
            queue.append(message)
            if len(queue) > kept:
                queue.popleft()
                if message.qos == 0:
                    self.dropped_status += 1
                else:
                    self.dropped_events += 1
            self._ready.notify()

    NOTHING = Message("", b"")   # take()'s answer when its time ran out

    def take(self, timeout: float | None = None, hold_status: bool = False) -> Message | None:
        """The next message once the broker is connected and the window has room; None when
        closed, NOTHING after timeout seconds. hold_status: events and answers only."""
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._ready:
            while True:
                while not self.closed and not (
                        self.connected and len(self.pending) < WINDOW
                        and (self.events or (self.status and not hold_status))):
                    left = None if deadline is None else deadline - time.monotonic()
                    if left is not None and left <= 0:
                        self._drop_stale()
                        return self.NOTHING
                    self._ready.wait(left)
                if self.closed:
                    return None
                if self.events:
                    return self.events.popleft()
                self._drop_stale()
                if self.status:
                    return self.status.popleft()

    def _drop_stale(self) -> None:
        old = time.monotonic() - STATUS_MAX_AGE_S
        while self.status and self.status[0].made < old:
            self.status.popleft()
            self.dropped_status += 1

    def handed(self, mid: int, qos: int) -> None:
        with self._ready:
            if mid in self._early:
                self._early.discard(mid)
            else:
                self.pending[mid] = qos

    def done(self, mid: int) -> None:
        """paho sent (QoS 0) or the broker acknowledged (QoS 1) message mid; it may come first."""
        with self._ready:
            if self.pending.pop(mid, None) is None:
                self._early.add(mid)
            self._ready.notify()

    def lost(self) -> None:
        with self._ready:
            self.dropped_status += 1

    def set_connected(self, connected: bool) -> None:
        with self._ready:
            self.connected = connected
            if not connected:
                # paho forgets unsent QoS 0 messages on a disconnect, and resends QoS 1 ones.
                lost = [mid for mid, qos in self.pending.items() if qos == 0]
                for mid in lost:
                    del self.pending[mid]
                self.dropped_status += len(lost) + len(self.status)
                self.status.clear()
            self._ready.notify()

    def close(self) -> None:
        with self._ready:
            self.closed = True
            self._ready.notify_all()

    def counts(self) -> dict:
        with self._ready:
            return {"status_queued": len(self.status), "events_queued": len(self.events),
                    "in_flight": len(self.pending), "dropped_status": self.dropped_status,
                    "dropped_events": self.dropped_events}


# ---------------------------------------------------------------- the client
NOT_AUTHORISED = "not authorised (wrong user name or password, or a user the broker does not let in)"
REFUSALS = {4: "bad user name or password", 5: NOT_AUTHORISED,
            134: "bad user name or password", 135: NOT_AUTHORISED, 138: "banned"}


def _now() -> float:
    return round(time.time(), 4)


def _json(body: dict) -> bytes:
    return json.dumps({"v": SCHEMA, **body}, separators=(",", ":")).encode()


class MqttFace(Face):
    """The server's MQTT client: a listener of the live poller (status, events) and, with
    commands on, a client of the ports' workers (a face: faces/face.py)."""

    name = "mqtt"
    listens = True

    def __init__(self, control: Control, options: Options,
                 say: Callable[[str], None] | None = None) -> None:
        self.bus = control.bus
        self.options = options
        self.rate = options.rate
        self.prefix = options.broker.prefix
        # Whoever may publish to PREFIX/cmd (the broker's access list): one client for the rules.
        self.who = Who("mqtt", f"MQTT ({self.prefix}/cmd)")
        self.actions = Actions(control, self.who)
        self.clock = control.clock   # the status rate
        self.say = say or (lambda text: print(f"zetmotion serve: MQTT: {text}", file=sys.stderr,
                                              flush=True))
        self.outbox = Outbox()
        self.instance = secrets.token_hex(6)   # this run, in the retained state
        self.other_servers: set[str] = set()   # other runs seen online under this prefix
        self.connects = 0
        self.commands_done = 0
        self.closing = False   # the server is shutting down: no more commands
        self.commands_refused = 0
        self._last_sent: dict[tuple[int, int], float] = {}
        self._loop: asyncio.AbstractEventLoop | None = None
        self._refusal_said: str | None = None
        self._down_said: str | None = None
        self._connected_since_error = False
        self._publish_failed_said = False
        self._publisher: threading.Thread | None = None
        self.client = self._make_client()

    # ------------------------------------------------------------ topics
    def topic(self, *parts: Any) -> str:
        return "/".join([self.prefix, *map(str, parts)])

    def status_topic(self, port: int, slave: int) -> str:
        return self.topic("port", port, "drive", slave, "status")

    # ------------------------------------------------------------ set-up
    def _make_client(self) -> paho.Client:
        o = self.options
        v5 = o.protocol == paho.MQTTv5
        client = paho.Client(client_id=o.client_id, protocol=o.protocol,
                             **({} if v5 else {"clean_session": True}))
        if o.broker.user:
            client.username_pw_set(o.broker.user, o.password)
        if o.broker.tls:
            client.tls_set(ca_certs=o.ca, certfile=o.cert, keyfile=o.key)
        client.will_set(self.topic("state"), _json({"state": "offline"}), qos=1, retain=True)
        client.reconnect_delay_set(*BACKOFF_S)
        client.on_connect = self._on_connect
        client.on_connect_fail = self._on_connect_fail
        client.on_disconnect = self._on_disconnect
        client.on_publish = lambda c, u, mid: self.outbox.done(mid)
        client.on_message = self._on_message
        return client

    async def start(self, server: Server) -> None:
        self.connect(asyncio.get_running_loop(), server.url)

    async def stop_commands(self) -> None:
        self.closing = True

    async def stop(self) -> None:
        await asyncio.to_thread(self.close)

    def metrics(self) -> list[Metric]:
        c = self.outbox.counts()
        return [
            Metric.one("zetmotion_mqtt_connected", "gauge", "1 while the broker is connected",
                       int(self.outbox.connected)),
            Metric.one("zetmotion_mqtt_connects", "counter", "Connections made to the broker",
                       self.connects),
            Metric.by("zetmotion_mqtt_dropped", "counter", "Messages dropped", "kind",
                      {"status": c["dropped_status"], "event": c["dropped_events"]}),
            Metric.by("zetmotion_mqtt_queued", "gauge", "Messages waiting for the broker", "kind",
                      {"status": c["status_queued"], "event": c["events_queued"],
                       "in_flight": c["in_flight"]}),
            Metric.by("zetmotion_mqtt_commands", "counter", "Requests on the command topic",
                      "outcome", {"done": self.commands_done, "refused": self.commands_refused})]

    def connect(self, loop: asyncio.AbstractEventLoop, url: str | None = None) -> None:
        """Connects in the background: the server starts whether or not the broker is there."""
        self._loop = loop
        self._url = url
        self._publisher = threading.Thread(target=self._publish_loop, name="zetmotion mqtt",
                                           daemon=True)
        self._publisher.start()
        b = self.options.broker
        self.client.connect_async(b.host, b.port, keepalive=KEEPALIVE_S)
        # paho's network thread runs this module's loop around paho's (see _network).
        self.client._thread_main = self._network
        self.client.loop_start()
        self.say(f"connecting to {b} in the background"
                 f"{' (commands on)' if self.options.commands else ''}")

    def close(self, timeout: float = 2.0) -> None:
        """server-stop and the retained offline state, sent if the broker takes them in time."""
        self.event({"event": "server-stop"})
        self.outbox.put(Message(self.topic("state"), _json({"state": "offline", "t": _now(),
                                                            "reason": "server stopped"}), 1, True))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.outbox.connected:
            c = self.outbox.counts()
            if not (c["events_queued"] or c["in_flight"]):
                break
            time.sleep(0.02)
        self.outbox.close()
        self.client.disconnect()
        self.client.loop_stop()

    # ------------------------------------------------------------ paho's callbacks (its thread)
    def _on_connect(self, client, userdata, flags, rc, properties=None) -> None:
        code = int(getattr(rc, "value", rc))
        if code != 0:
            why = REFUSALS.get(code, str(rc))
            if self._refusal_said != why:
                self._refusal_said = why
                self.say(f"the broker {self.options.broker} refused the connection: {why}"
                         + (" (check the user in --mqtt and the password in --mqtt-password-file "
                            f"or {PASSWORD_ENV})" if code in (4, 5, 134, 135) else ""))
            return
        self.connects += 1
        self._connected_since_error = True
        self._refusal_said = None
        sock = client.socket()
        if sock is not None and sock.family in (socket.AF_INET, socket.AF_INET6):
            # A stop's answer must not wait behind the status stream for the broker's delayed ACK.
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self._down_said or self.connects > 1:
            self.say(f"connected to {self.options.broker} again")
        self._down_said = None
        # Another server that publishes under this prefix shows in the retained state.
        client.subscribe(self.topic("state"), qos=1)
        if self.options.commands:
            if self.options.protocol == paho.MQTTv5:
                from paho.mqtt.subscribeoptions import SubscribeOptions
                client.subscribe(self.topic("cmd"), options=SubscribeOptions(qos=1, noLocal=True))
            else:
                client.subscribe(self.topic("cmd"), qos=1)
        # Retained state and description first, then whatever waited.
        for topic, body in (("state", {"state": "online", "t": _now(), "url": self._url,
                                       "instance": self.instance}),
                            ("description", self.description())):
            info = client.publish(self.topic(topic), _json(body), qos=1, retain=True)
            self.outbox.handed(info.mid, 1)
        if self.connects == 1:
            self.event({"event": "server-start"})
        self.outbox.set_connected(True)

    def _on_connect_fail(self, client, userdata) -> None:
        # paho calls this inside its handler of the connection's failure: that is the reason.
        self._went_down(self._why(sys.exc_info()[1]))

    def _why(self, error: BaseException | None) -> str:
        b = self.options.broker
        if isinstance(error, ssl.SSLCertVerificationError):
            return (f"TLS with {b} failed: its certificate was not accepted "
                    f"({error.verify_message}; check --mqtt-ca and the broker's host name)")
        if isinstance(error, ssl.SSLError):
            reason = (error.reason or str(error)).replace("_", " ").lower()
            hint = " (the broker wants a client certificate: --mqtt-cert and --mqtt-key)" \
                if "certificate required" in reason else ""
            return f"TLS with {b} failed: {reason}{hint}"
        if error is not None and not isinstance(error, OSError):
            return f"the connection to {b} failed ({type(error).__name__}: {error})"
        return f"the broker {b} is not reachable"

    def _network(self) -> None:
        """paho's network thread: its loop, and around it what paho lets out of it (a TLS
        alert while reading, as from a broker that wants a client certificate) said with
        its reason, then the connection tried again with the back-off. Never its end."""
        delay = BACKOFF_S[0]
        while not self.client._thread_terminate:
            try:
                self.client.loop_forever(retry_first_connection=True)
                return   # disconnect(): the server stops
            except Exception as error:
                self.outbox.set_connected(False)
                self._went_down(self._why(error))
            if self._connected_since_error:   # it had connected: the back-off starts again
                delay, self._connected_since_error = BACKOFF_S[0], False
            deadline = time.monotonic() + delay
            while time.monotonic() < deadline and not self.client._thread_terminate:
                time.sleep(0.05)
            delay = min(2 * delay, BACKOFF_S[1])
            try:
                self.client.reconnect()
            except Exception as error:
                self._went_down(self._why(error))

    def _on_disconnect(self, client, userdata, rc, properties=None) -> None:
        self.outbox.set_connected(False)
        if int(getattr(rc, "value", rc)) != 0 and not self.outbox.closed:
            self._went_down(f"the connection to {self.options.broker} was lost")

    def _went_down(self, what: str) -> None:
        if self._down_said != what and self._refusal_said is None:   # each reason once
            self._down_said = what
            self.say(f"{what}; the server goes on and reconnects (every {BACKOFF_S[0]:g} to "
                     f"{BACKOFF_S[1]:g} s)")

    def _on_message(self, client, userdata, message) -> None:
        if message.topic == self.topic("state"):
            self._check_owner(message.payload)
            return
        if self._loop is not None and not self._loop.is_closed():
            asyncio.run_coroutine_threadsafe(self._command(message), self._loop)

    def _check_owner(self, payload: bytes) -> None:
        """Says once per other server when the retained state is another run's and online."""
        try:
            state = json.loads(payload)
            other = state.get("instance")
        except (ValueError, AttributeError):
            return
        if state.get("state") != "online" or not other or other == self.instance \
                or other in self.other_servers:
            return
        self.other_servers.add(other)
        self.say(f"another server publishes under {self.prefix} ({state.get('url') or 'no address'}"
                 f"; or an earlier run the broker has not yet seen gone): the two overwrite each "
                 f"other's status and take each other's commands; give each its own prefix")

    # ------------------------------------------------------------ the publisher (its own thread)
    def _broker_quiet(self) -> bool:
        """Whether the broker has said nothing (not even to a ping) for STATUS_MAX_AGE_S: a
        broker that stalls with its connection open. Status then waits in the outbox, where
        it is replaced and aged, instead of in the sockets' buffers, to arrive late."""
        heard = getattr(self.client, "_last_msg_in", None)   # paho's: its last packet read
        return heard is not None and paho.time_func() - heard > STATUS_MAX_AGE_S

    def _keep_in_touch(self) -> None:
        """A ping after PING_S without a word from the broker, unless one is on its way
        (paho's own keep-alive goes by the same fields: an unanswered ping ends the link)."""
        c = self.client
        if not self.outbox.connected or getattr(c, "_ping_t", None) != 0:
            return
        if paho.time_func() - getattr(c, "_last_msg_in", paho.time_func()) > PING_S:
            try:
                c._send_pingreq()
            except Exception:   # the connection is going: paho says so itself
                pass

    def _publish_loop(self) -> None:
        while (m := self.outbox.take(PING_S / 2, self._broker_quiet())) is not None:
            self._keep_in_touch()
            if m is self.outbox.NOTHING:
                continue
            try:
                info = self.client.publish(m.topic, m.payload, m.qos, m.retain, m.properties)
            except Exception as error:   # one message that paho refuses ends nothing
                self.outbox.lost()
                if not self._publish_failed_said:
                    self._publish_failed_said = True
                    self.say(f"a message to {m.topic[:80]!r} could not be published ({error}); "
                             f"it is dropped and counted, the others go on")
                continue
            if info.rc == paho.MQTT_ERR_SUCCESS or m.qos > 0:   # paho keeps QoS 1 while away
                self.outbox.handed(info.mid, m.qos)
            else:
                self.outbox.lost()

    # ------------------------------------------------------------ what the poller hands over (event loop)
    def status(self, statuses: list[dict], period: float) -> None:
        now = self.clock.now()
        stamp = _now()
        for s in statuses:
            key = (s["port"], s["slave"])
            if now - self._last_sent.get(key, 0.0) < 1.0 / self.rate - period / 2:
                continue
            self._last_sent[key] = now
            self.outbox.put(Message(self.status_topic(*key), _json({"t": stamp, **s})))

    def event(self, message: dict) -> None:
        if message.get("event") == "scan" and message.get("done") == message.get("total"):
            # A scan may have found drives: the retained description says so, once the scan
            # has ended (the last progress event comes just before).
            later = self._loop.call_soon if self._loop is not None else (lambda f: f())
            later(self._describe)
        if message.get("event") not in EVENTS:
            return
        body = {k: v for k, v in message.items() if k != "type"}
        self.outbox.put(Message(self.topic("events"), _json({"t": _now(), **body}), qos=1))

    def _describe(self) -> None:
        self.outbox.put(Message(self.topic("description"), _json(self.description()), 1, True))

    def description(self) -> dict:
        return {"ports": [line.describe() for line in self.bus.lines.values()],
                "status_rate": self.rate, "commands": self.options.commands}

    # ------------------------------------------------------------ commands
    async def _command(self, message) -> None:
        props = getattr(message, "properties", None)
        correlation = getattr(props, "CorrelationData", None) if props else None
        reply_to = getattr(props, "ResponseTopic", None) if props else None
        request: dict = {}
        try:
            try:
                text = message.payload.decode("utf-8")
            except UnicodeDecodeError as error:
                raise ApiError(400, f"the request is not JSON: not UTF-8 at byte {error.start}") \
                    from None
            try:
                request = parse_json(text)
            except ApiError as error:
                raise ApiError(400, error.message.replace("the body is not valid JSON",
                                                          "the request is not JSON")
                               .replace("the body", "the request")) from None
            if not isinstance(request, dict):
                request = {}
                raise ApiError(400, "the request must be a JSON object")
            reply_to = reply_to or request.get("reply_to")
            bad_topic = None if reply_to is None else response_topic_problem(reply_to)
            if bad_topic is not None:
                reply_to = None   # answered on PREFIX/responses
                if request.get("op") not in ("stop", "emergency-stop"):   # a stop always runs
                    raise ApiError(400, f"reply_to: {bad_topic}")
            if request.get("v", SCHEMA) not in READ_SCHEMAS or isinstance(request.get("v"), bool):
                raise ApiError(400, f"v: this server speaks version {SCHEMA} (and reads requests "
                                    f"of version 1; or leave v out)")
            if correlation is None and "id" not in request:
                raise ApiError(400, "id is missing (or send MQTT 5 correlation data)")
            rid = request.get("id")
            if rid is not None and not (isinstance(rid, (str, int)) and not isinstance(rid, bool)
                                        and len(str(rid)) <= 128 and str(rid).isprintable()):
                request = {}
                raise ApiError(400, "id: a string of at most 128 printable characters, or a number")
            result = await self.perform(request)
            self.commands_done += 1
            body = {"id": request.get("id"), "ok": True, **({"result": result} if result is not None
                                                          else {})}
            failed = stop_error(result["stopped"]) if isinstance(result, dict) and \
                "stopped" in result else None
            if failed is not None:   # a stop that did not take: said as in the JSON API
                body.update(ok=False, error=failed)
        except ApiError as error:
            self.commands_refused += 1
            body = {"id": request.get("id"), "ok": False,
                    "error": {"status": error.status, "message": error.message}}
        except Exception as error:
            code = getattr(error, "code", None)
            if code is None:   # not the drive's failure: the server's own, said as such
                self.say(f"a request failed inside the server: {error!r}")
                error_body = {"status": 500, "message": f"the server failed: {type(error).__name__}"}
            else:   # the drive's failure, with the library's result code
                error_body = drive_error(error)
            body = {"id": request.get("id"), "ok": False, "error": error_body}
        self._reply(reply_to, correlation, body)

    def _reply(self, reply_to: Any, correlation: Any, body: dict) -> None:
        topic = reply_to if reply_to is not None and response_topic_problem(reply_to) is None \
            else self.topic("responses")
        if topic.startswith(self.topic("cmd")):
            topic = self.topic("responses")   # never answer into the command topic
        props = None
        if self.options.protocol == paho.MQTTv5 and correlation is not None:
            props = Properties(PacketTypes.PUBLISH)
            props.CorrelationData = correlation
        self.outbox.put(Message(topic, _json({"t": _now(), **body}), 1, False, props))

    async def perform(self, request: dict) -> Any:
        """One checked request on its drive's worker; ApiError (and nothing sent) when it does not fit."""
        if self.closing:
            raise ApiError(503, "the server is shutting down")
        op = request.get("op")
        if not isinstance(op, str):
            raise ApiError(400, f"op must be one of {', '.join(sorted(OPS))}")
        if op in ("jog", "jog-stop"):
            raise ApiError(400, "no jog over MQTT: nothing there can hold a dead man's key")
        if op in ("firmware", "firmware-write", "erase-flash"):
            raise ApiError(400, "no firmware over MQTT")
        if op not in OPS:
            raise ApiError(400, f"op must be one of {', '.join(sorted(OPS))}")
        if op in ("stop", "emergency-stop") and request.get("slave") == "all":
            return {"stopped": await self.actions.stop_all(op == "emergency-stop")}
        if op == "emergency-stop-reset" and request.get("slave") == "all":
            return {"reset": self.actions.reset_latch()}
        port = request.get("port")
        if port is None:
            if len(self.bus.lines) != 1:
                raise ApiError(400, "port is missing (this server has several)")
            port = next(iter(self.bus.lines))
        port = json_number({"port": port}, "port", PORT)
        slave = json_number(request, "slave", SLAVE)
        self.bus.drive(port, slave)   # 404 for a drive not served here
        return await OPS[op](self.actions, port, slave, request)


MAX_TOPIC_BYTES = 65535


def json_number(r: dict, name: str, bounds: tuple[int, int], default: Any = None) -> int:
    """A field that is a JSON number: over MQTT a number given as a string is refused."""
    if isinstance(r.get(name), str):
        raise ApiError(400, f"{name}: give a JSON number, not a string ({r[name][:40]!r})")
    return field(r, name, bounds, default)


def response_topic_problem(topic: Any) -> str | None:
    """What makes topic no topic to publish to (MQTT: UTF-8, no NUL, no wildcard, 65535
    bytes at most), or None."""
    if not isinstance(topic, str) or not topic:
        return "a topic is a non-empty string"
    try:
        size = len(topic.encode("utf-8"))
    except UnicodeEncodeError:
        return "not valid UTF-8 (a lone surrogate)"
    if size > MAX_TOPIC_BYTES:
        return f"{size} bytes: a topic has at most {MAX_TOPIC_BYTES}"
    if "\0" in topic:
        return "a topic holds no NUL character"
    if "#" in topic or "+" in topic:
        return "no wildcard ('#', '+') in a topic to publish to"
    return None


MOVE_KINDS = ("abs", "inc", "limit", "home")   # {"op": "move", "kind"}: the action move-KIND


def actions_checked(name: str, r: dict) -> dict:
    return ACTIONS[name].checked(r, text_numbers=False)


async def _move(actions: Actions, port: int, slave: int, r: dict) -> None:
    kind = r.get("kind")
    if kind == "vel":
        raise ApiError(400, "no velocity move over MQTT: it runs until stopped, like a jog "
                            "without a dead man's key")
    if kind not in MOVE_KINDS:
        raise ApiError(400, f"kind must be one of {', '.join(MOVE_KINDS)}")
    name = "home" if kind == "home" else f"move-{kind}"
    args = actions_checked(name, r)
    await actions.do(port, slave, name, args, what=f"move {kind} {args}")


async def _parameter_write(actions: Actions, port: int, slave: int, r: dict) -> dict:
    args = actions_checked("parameter-write", r)
    await actions.do(port, slave, "parameter-write", args,
                     what=f"parameter {args['number']} = {args['value']}")
    return args


async def _parameter_save(actions: Actions, port: int, slave: int, r: dict) -> None:
    if r.get("confirm") is not True:
        raise ApiError(400, "saving to ROM needs \"confirm\": true in the request")
    await actions.do(port, slave, "parameter-save", what="parameters saved to ROM")


async def _parameter_read(actions: Actions, port: int, slave: int, r: dict) -> dict:
    args = actions_checked("parameter-read", r)
    return {**args, "value": await actions.do(port, slave, "parameter-read", args)}


async def _servo(actions: Actions, port: int, slave: int, r: dict) -> dict:
    args = actions_checked("servo", r)
    await actions.do(port, slave, "servo", args, what=f"servo {'on' if args['on'] else 'off'}")
    return args


async def _stop(actions: Actions, port: int, slave: int, r: dict) -> dict:
    return {"stopped": [await actions.do(port, slave, r["op"])]}


OPS = {
    "stop": _stop,
    "emergency-stop": _stop,
    "emergency-stop-reset": lambda a, p, s, r: _reset(a, p, s),
    "release": lambda a, p, s, r: _release(a, p, s),
    "servo": _servo,
    "move": _move,
    "alarm-reset": lambda a, p, s, r: a.do(p, s, "alarm-reset", what="alarm reset"),
    "parameter-read": _parameter_read,
    "parameter-write": _parameter_write,
    "parameter-save": _parameter_save,
}
# The actions each op may become (a table test holds them against the vocabulary).
OP_ACTIONS = {"stop": ("stop",), "emergency-stop": ("emergency-stop",), "servo": ("servo",),
              "move": tuple("home" if k == "home" else f"move-{k}" for k in MOVE_KINDS),
              "alarm-reset": ("alarm-reset",), "parameter-read": ("parameter-read",),
              "parameter-write": ("parameter-write",), "parameter-save": ("parameter-save",),
              "emergency-stop-reset": (), "release": ()}


async def _reset(actions: Actions, port: int, slave: int) -> dict:
    return {"reset": actions.reset_latch([(port, slave)])}


async def _release(actions: Actions, port: int, slave: int) -> dict:
    return {"released": actions.release(port, slave)}


def make(options: Options, server: Server) -> MqttFace:
    """The face, from its checked options (mqtt_options.FACE names this module)."""
    return MqttFace(server.control, options)
