"""What a face of the server is: one protocol (HTTP, MQTT, Modbus TCP, Prometheus ...)
translated onto the server's command vocabulary (line/actions.py), behind one
written protocol. The server (plant.Plant) knows its faces only through it:

- options: the face's module has a FaceKind (its name, its command-line
  options and their check, and how the face is made from them); plant.FACES
  lists them. A face whose options are not given is not made.
- start(server): begins serving; server is a Server (the bus, the rules of motion,
  the live poller, the dashboard's address). A face that cannot start raises
  StartError naming its option and the cause; the server then does not start.
- what it listens to: a face with ``listens`` set is a listener of the live
  poller from its start to its stop: status(statuses, period) gets every round
  of drive status, event(message) every event of the rules and the poller, both
  on the event loop and without blocking; its ``rate`` (per second, or None)
  keeps the poller going.
- stop_commands(): the first step of the shutdown: the face takes no more
  commands. The server then stops every drive (control.Control.shutdown).
- the stops it owes on exit: a face that moved drives under a promise of its own
  (the gateway's watchdog: a connection's moves stop when it goes) keeps that
  promise in stop_commands, before it returns; every other stop is the rules'.
- stop(): the last step, after the drives' stops: the face says what it has to
  say of them (MQTT publishes the stops and goes offline) and closes.
- metrics(): the face's own figures, as Metric values; /metrics shows each face's
  and never reads a face's inside.

A new face is one module with a class that follows this protocol and its
FaceKind, and one line in plant.FACES.
"""

from __future__ import annotations

import argparse
import importlib
from dataclasses import dataclass
from typing import Any, Callable, Iterable

from ..support.metric import Metric

__all__ = ["Face", "FaceKind", "Metric", "Server", "StartError"]


class StartError(Exception):
    """The server cannot start as asked; the message names the option and the cause."""


@dataclass
class Server:
    """What a face is given at its start."""
    bus: Any       # line.bus.Bus
    control: Any   # line.control.Control: the rules of motion
    live: Any      # line.live.Live: the status poller and its events
    url: str | None = None   # the dashboard's address (without the token)


class Face:
    """The protocol with nothing to do in each step: a face overrides what it needs."""

    name = "face"
    listens = False   # a listener of the live poller (status, event, rate)
    rate: float | None = None

    async def start(self, server: Server) -> None:
        pass

    async def stop_commands(self) -> None:
        pass

    async def stop(self) -> None:
        pass

    def metrics(self) -> Iterable[Metric]:
        return ()


def _no_options(p: argparse.ArgumentParser) -> None:
    pass


def _off(args: argparse.Namespace, p: argparse.ArgumentParser) -> None:
    return None


@dataclass(frozen=True)
class FaceKind:
    """A face as the command line and the plant know it."""
    name: str
    # make(options, server): the face; or the name of the module of this folder whose
    # make() it is, loaded only when the face is asked for (MQTT: paho is optional)
    make: Callable[[Any, Server], Face | None] | str
    add_options: Callable[[argparse.ArgumentParser], None] = _no_options
    # take_options(args, parser): the checked options, None when the face is off;
    # parser.error() for options that do not fit
    take_options: Callable[[argparse.Namespace, argparse.ArgumentParser], Any] = _off
    check: Callable[[Any, Any], str | None] = lambda options, bus: None   # once the ports are known

    def made(self, options: Any, server: Server) -> Face | None:
        make = self.make
        if isinstance(make, str):
            make = importlib.import_module(f"{__package__}.{make}").make
        return make(options, server)
