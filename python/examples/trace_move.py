"""Trace a move on a simulated drive and plot it (the example of docs/python.md).

    python3 examples/trace_move.py [PLOT] [CSV]
"""
import sys

from zetmotion import sim
from zetmotion.sim import SimulatedBus

plot = sys.argv[1] if len(sys.argv) > 1 else "move.png"
table = sys.argv[2] if len(sys.argv) > 2 else "move.csv"

with SimulatedBus(slaves=(1,)) as bus, bus.connect() as port:
    drive = port[1]
    drive.servo_on()
    # The simulated drive's motion settings are parameters, written like any other.
    drive.params[sim.PARAM_ACCELERATION] = 250000  # counts/s^2: 0.1 s up to 25000 counts/s
    drive.params[sim.PARAM_DECELERATION] = 250000
    drive.params[sim.PARAM_POSITION_GAIN] = 80      # 1/s: a soft loop, lagging by speed / 80
    drive.move_abs(-2000, 40000)                    # somewhere to start from
    drive.wait_in_position(timeout=5)
    trace = drive.trace_move("abs", 8000, 25000, period_ms=5)
    trace.to_csv(table)
    trace.plot(plot)                                # titled with the drive, the move, the summary
    print(trace.summary())
