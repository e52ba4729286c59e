"""The aiohttp application: checks first, then the API, the WebSocket and the page."""

from __future__ import annotations

from pathlib import Path
from typing import Awaitable, Callable

from aiohttp import web

from .faces import scope_api
from .support.admission import Admission
from .faces.api import Api
from .line.bus import Bus
from .line.control import Control
from .faces.pages import Pages
from .line.live import Live
from .plant import Plant
from .support.replies import ApiError, drive_error_response, error_response
from .support.security import guard
from ..table_csv import CsvError
from .line.worker import Cancelled

STATIC = Path(__file__).with_name("static")


@web.middleware
async def json_errors(request: web.Request,
                      handler: Callable[[web.Request], Awaitable[web.StreamResponse]]):
    """Every failure becomes a JSON error; a drive's failure keeps its result code."""
    try:
        return await handler(request)
    except ApiError as error:
        return error_response(error.status, error.message)
    except Cancelled as error:
        return error_response(409, str(error))
    except CsvError as error:
        return error_response(400, str(error))
    except web.HTTPException as error:
        if error.status < 400:
            raise
        return error_response(error.status, error.reason)
    except Exception as error:
        if hasattr(error, "code"):
            return drive_error_response(error)
        if isinstance(error, OSError) and \
                isinstance(request.match_info.route.resource, web.StaticResource):
            # A name the file system refuses (too long, say) names no file of the page.
            return error_response(404, "no such file")
        raise


async def index(request: web.Request) -> web.FileResponse:
    return web.FileResponse(STATIC / "index.html", headers={"Cache-Control": "no-store"})


def make_app(bus: Bus, token: str, hosts: set[str], plant: Plant | None = None,
             admission: Admission | None = None) -> web.Application:
    """The server's application for an opened bus; hosts are the accepted Host headers.

    plant: the MQTT client, Modbus TCP gateway and metrics options (metrics only by default).
    admission: the connection bounds and the handlers' turns per address (admission.py).
    """
    plant = plant or Plant()
    admission = admission or Admission()
    control = Control(bus, bus.clock) if plant.hold is None else \
        Control(bus, bus.clock, hold_s=plant.hold)
    live = Live(bus, control)
    pages = plant.faces["pages"] = Pages(live)   # the WebSocket of the pages, a face
    app = web.Application(middlewares=[admission.middleware(),
                                       *plant.middlewares(bus, live, token, hosts),
                                       guard(token, hosts), json_errors])
    app["bus"], app["live"], app["control"], app["pages"] = bus, live, control, pages
    app["admission"] = plant.faces["http"] = admission   # its counts are in /metrics
    plant.attach(app)
    app.add_routes(Api(bus, live, control).routes())
    app.add_routes(pages.routes())
    scope_api.install(app, bus)   # the scope's routes and its shutdown
    app.router.add_get("/", index)
    app.router.add_static("/", STATIC, follow_symlinks=False)

    async def on_shutdown(app: web.Application) -> None:
        await live.stop()
        await control.shutdown()   # nothing the server moved keeps moving after it

    app.on_startup.append(control.start)   # lost lines reopened, pending stops sent again
    app.on_shutdown.append(on_shutdown)
    return app
