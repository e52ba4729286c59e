"""Threads: one Port shared, two ports in parallel, the GIL released in calls."""
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

from zetmotion.sim import SimulatedBus


def test_two_ports_in_parallel_threads():
    with SimulatedBus() as a, SimulatedBus() as b, a.connect() as pa, b.connect() as pb:
        def work(port, sign):
            d = port[1]
            d.servo_on()
            ends = []
            for k in range(1, 6):
                d.move_abs(sign * 100 * k, 10**6)
                ends.append(d.wait_in_position(timeout=5).actual_pos)
            return ends
        with ThreadPoolExecutor(2) as pool:
            fa, fb = pool.submit(work, pa, 1), pool.submit(work, pb, -1)
            assert fa.result() == [100, 200, 300, 400, 500]
            assert fb.result() == [-100, -200, -300, -400, -500]


@pytest.mark.sim_bus(slaves=(1, 2))
def test_one_port_shared_by_threads(sim_port):
    sim_port[2].servo_on()
    sim_port[2].move_abs(5000, 10**5)

    def reads(slave):
        return [sim_port[slave].read_word(4) for _ in range(50)]
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(reads, [1, 2, 1, 2]))
    assert all(r == [0x0102] * 50 for r in results)
    assert sim_port[2].wait_in_position(timeout=5).actual_pos == 5000


def test_calls_release_the_gil():
    """While one thread waits 300 ms inside a call on a slow drive, another
    thread keeps calling on a second port."""
    with SimulatedBus() as slow, SimulatedBus() as fast, slow.connect() as ps, fast.connect() as pf:
        slow.set_fault(1, "delay", 300)
        inside = threading.Event()
        done = threading.Event()

        def slow_call():
            inside.set()
            try:
                ps[1].read_word(4)
            except Exception:
                pass  # 300 ms is past the 100 ms budget: a time-out, that is fine
            done.set()
        t = threading.Thread(target=slow_call)
        t.start()
        inside.wait()
        count = 0
        while not done.is_set():
            pf[1].read_word(4)
            count += 1
        t.join()
        slow.clear_faults(1)
        slow.wait_idle()
        assert count >= 5
