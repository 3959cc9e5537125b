"""Long searches: stopped by a time limit, by Ctrl-C, by a progress callable;
progress on the caller's thread; other Python threads running meanwhile.
Each search here would run for ages unstopped, and none has a time limit
beside the stop under test: a stop that never arrives shows as a hang (the
test's timeout), never as a search that ended by itself. Latencies are
printed, not asserted: a loaded machine may take as long as it likes."""

import signal
import sys
import threading
import time

import pytest

import zeroset


class Interrupt:
    """SIGINT to the main thread, where Ctrl-C lands, from a timer thread; says how long the search took
    to end after it."""

    def __init__(self, seconds: float) -> None:
        self.sent = 0.0
        self.timer = threading.Timer(seconds, self.send)
        self.timer.start()

    def send(self) -> None:
        self.sent = time.monotonic()
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    def latency(self) -> None:
        print(f"search ended {(time.monotonic() - self.sent) * 1000:.0f} ms after SIGINT", file=sys.stderr)


def test_a_time_limit_stops_the_search(endless: dict[str, object]) -> None:
    r = zeroset.find(**endless, time_limit=0.3)
    assert r.status == "stopped"
    assert not r.proven
    assert not r.interrupted
    assert r.subsets == []
    assert 1 <= r.proven_below < 2**64


def test_ctrl_c_stops_the_search_and_raises(endless: dict[str, object]) -> None:
    interrupt = Interrupt(0.3)
    with pytest.raises(KeyboardInterrupt):
        zeroset.find(**endless)
    interrupt.latency()


def test_ctrl_c_can_return_the_stopped_result(endless: dict[str, object]) -> None:
    interrupt = Interrupt(0.3)
    r = zeroset.find(**endless, on_interrupt="return")
    interrupt.latency()
    assert r.status == "stopped"
    assert r.interrupted
    assert r.proven_below >= 1


class Alarm(Exception):
    pass


def test_an_exception_from_a_signal_handler_propagates(endless: dict[str, object]) -> None:
    """Not a KeyboardInterrupt: on_interrupt="return" does not swallow it."""

    def ring(signum, frame):
        raise Alarm

    previous = signal.signal(signal.SIGALRM, ring)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        with pytest.raises(Alarm):
            zeroset.find(**endless, on_interrupt="return")
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


class EnoughSeen(Exception):
    """Raised by a progress callable once it has seen enough."""


def test_progress_comes_on_the_callers_thread(endless: dict[str, object]) -> None:
    seen: list[tuple[float, int]] = []

    def note(fraction: float) -> None:
        seen.append((fraction, threading.get_ident()))
        if len(seen) == 3:
            raise EnoughSeen

    # The table is built before the first report, which a loaded machine
    # makes slow: the search ends on the third report instead of at a time.
    with pytest.raises(EnoughSeen):
        zeroset.find(**endless, progress=note)
    fractions = [f for f, _ in seen]
    assert len(fractions) == 3
    assert fractions == sorted(fractions)
    assert all(0 <= f <= 1 for f in fractions)
    assert {ident for _, ident in seen} == {threading.get_ident()}


def test_progress_reaches_one_when_the_search_ends() -> None:
    seen: list[float] = []
    zeroset.find(list(range(-20, 21)), 7, engine="mitm", progress=seen.append)
    assert seen and seen[-1] == 1.0


def test_an_exception_from_progress_stops_the_search(endless: dict[str, object]) -> None:
    def give_up(fraction: float) -> None:
        raise LookupError(f"gave up at {fraction}")

    with pytest.raises(LookupError, match="gave up at"):
        zeroset.find(**endless, progress=give_up)


def test_progress_true_shows_a_bar(endless: dict[str, object], capsys: pytest.CaptureFixture[str]) -> None:
    pytest.importorskip("tqdm")
    zeroset.find(**endless, time_limit=0.3, progress=True)
    assert "zeroset:" in capsys.readouterr().err


def test_progress_true_without_tqdm_warns(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)
    with pytest.warns(RuntimeWarning, match="python3-tqdm"):
        r = zeroset.find([3, -3], 0, progress=True)
    assert r.status == "found"


def test_other_threads_run_during_a_search(endless: dict[str, object]) -> None:
    """A pure-Python loop on another thread needs the GIL for every step:
    it advances only if the search lets go of it."""
    steps = 0
    done = threading.Event()

    def count() -> None:
        nonlocal steps
        while not done.is_set():
            steps += 1

    counter = threading.Thread(target=count)
    counter.start()
    try:
        time.sleep(0.05)
        before = steps
        zeroset.find(**endless, time_limit=0.5)
        during = steps - before
    finally:
        done.set()
        counter.join()
    assert during > 10_000


def test_two_searches_run_at_once(endless: dict[str, object]) -> None:
    results: list[zeroset.Result] = []
    threads = [
        threading.Thread(target=lambda: results.append(zeroset.find(**endless, time_limit=0.3)))
        for _ in range(2)
    ]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=30)
    assert [r.status for r in results] == ["stopped", "stopped"]
