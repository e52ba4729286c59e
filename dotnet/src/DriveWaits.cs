using System;
using System.Diagnostics;
using System.Runtime.ExceptionServices;
using System.Threading;
using System.Threading.Tasks;

namespace Zetmotion
{
    /// <summary>A wait or a move that was cancelled through its CancellationToken. The drive was
    /// told to stop first; <see cref="Stopped"/> says whether it was then seen standing.</summary>
    public class MotionCanceledException : OperationCanceledException
    {
        /// <summary>True when the drive was seen standing after the stop; false when the stop failed.</summary>
        public bool Stopped { get; private set; }
        /// <summary>The port number.</summary>
        public int Port { get; private set; }
        /// <summary>The slave number.</summary>
        public int Slave { get; private set; }
        /// <summary>The operation ("wait in position").</summary>
        public string Function { get; private set; }

        /// <summary>See the properties.</summary>
        public MotionCanceledException(string message, bool stopped, string function, int port, int slave,
                                       CancellationToken token)
            : base(message, token)
        {
            Stopped = stopped;
            Function = function;
            Port = port;
            Slave = slave;
        }
    }

    // Waits, async moves and the stops that follow a wait the program stopped making.
    // Each algorithm is written once as an async method over a "sleep": the blocking
    // methods give it one that sleeps on the calling thread (so they never leave it), the
    // Task methods one that awaits a timer (so no thread waits for them meanwhile).
    public sealed partial class Drive
    {
        /// <summary>Longest time spent stopping a drive after an interrupted wait.</summary>
        public static readonly TimeSpan StopTimeout = TimeSpan.FromSeconds(5);
        /// <summary>The stop is sent again this often while the drive still moves.</summary>
        public static readonly TimeSpan StopRepeat = TimeSpan.FromMilliseconds(250);
        /// <summary>Longest wait a wait method takes (a mistyped value does not hang a program).</summary>
        public static readonly TimeSpan WaitMax = TimeSpan.FromHours(24);

        private static readonly TimeSpan StopPoll = TimeSpan.FromMilliseconds(20);
        private static readonly TimeSpan Poll = TimeSpan.FromMilliseconds(10);
        private static readonly TimeSpan Settle = TimeSpan.FromMilliseconds(200);
        private const int StopFailures = 3; // transport failures in a row that end a stop

        private delegate Task Sleep(TimeSpan time, CancellationToken cancel);

        private static readonly Task Slept = Task.FromResult(0);

        private static readonly Sleep Blocking = (time, cancel) =>
        {
            if (cancel.CanBeCanceled) cancel.WaitHandle.WaitOne(time);
            else Thread.Sleep(time);
            return Slept;
        };

        private static readonly Sleep Timer = (time, cancel) =>
            Task.Delay(time, cancel).ContinueWith(t => { }, CancellationToken.None,
                                                  TaskContinuationOptions.ExecuteSynchronously, TaskScheduler.Default);

        // ------------------------------------------------------------ stops
        /// <summary>Sends ZET_MoveStop and repeats it until the drive is seen standing (no motion
        /// bit set): true then. False when <paramref name="timeout"/> (default
        /// <see cref="StopTimeout"/>) passed, or the port failed, first. Raises nothing for the
        /// line, so it can run while an exception is on its way.</summary>
        public bool StopUntilStanding(TimeSpan? timeout = null)
        {
            return StopCore(CheckStopTimeout(timeout), Blocking).GetAwaiter().GetResult();
        }

        /// <summary><see cref="StopUntilStanding"/> without blocking a thread while it waits.</summary>
        public Task<bool> StopUntilStandingAsync(TimeSpan? timeout = null)
        {
            return StopCore(CheckStopTimeout(timeout), Timer);
        }

        private static TimeSpan CheckStopTimeout(TimeSpan? timeout)
        {
            return timeout.HasValue ? Check.Time(timeout.Value, "timeout", WaitMax) : StopTimeout;
        }

        private async Task<bool> StopCore(TimeSpan timeout, Sleep sleep)
        {
            var clock = Stopwatch.StartNew();
            TimeSpan? lastStop = null;
            int failures = 0;
            while (true)
            {
                try
                {
                    TimeSpan now = clock.Elapsed;
                    if (lastStop == null || now - lastStop.Value >= StopRepeat)
                    {
                        lastStop = now;
                        Stop();
                    }
                    if (!Snapshot().Busy) return true;
                    failures = 0;
                }
                catch (PortException)
                {
                    return false; // the port is gone: nothing more reaches the drive
                }
                catch (DisconnectedException)
                {
                    return false;
                }
                catch (ZetException)
                {
                    if (++failures >= StopFailures) return false;
                }
                if (clock.Elapsed >= timeout) return false;
                await sleep(StopPoll, CancellationToken.None).ConfigureAwait(false);
            }
        }

        // ------------------------------------------------------------ waits
        /// <summary>Polls until no motion is under way and returns the last snapshot. A drive never
        /// seen busy counts as idle once it stayed so for 0.2 s (a motion that ended before the
        /// first poll). When <paramref name="timeout"/> runs out the drive is stopped and
        /// <see cref="WaitTimeoutException"/> raised; an alarm raises <see cref="DriveAlarmException"/>;
        /// a cancelled <paramref name="cancel"/> raises <see cref="MotionCanceledException"/>.
        /// Whatever ends the wait early stops the drive first, repeating the stop until it stands.</summary>
        public Snapshot WaitIdle(TimeSpan timeout, CancellationToken cancel = default(CancellationToken))
        {
            return WaitCore(Check.Time(timeout, "timeout", WaitMax, true), false, cancel, Blocking).GetAwaiter().GetResult();
        }

        /// <summary>Like <see cref="WaitIdle"/>, and also waits for the in-position flag.</summary>
        public Snapshot WaitInPosition(TimeSpan timeout, CancellationToken cancel = default(CancellationToken))
        {
            return WaitCore(Check.Time(timeout, "timeout", WaitMax, true), true, cancel, Blocking).GetAwaiter().GetResult();
        }

        /// <summary><see cref="WaitIdle"/> as a Task: polls on a timer, no thread waits meanwhile.</summary>
        public Task<Snapshot> WaitIdleAsync(TimeSpan timeout, CancellationToken cancel = default(CancellationToken))
        {
            return WaitCore(Check.Time(timeout, "timeout", WaitMax, true), false, cancel, Timer);
        }

        /// <summary><see cref="WaitInPosition"/> as a Task: polls on a timer, no thread waits meanwhile.</summary>
        public Task<Snapshot> WaitInPositionAsync(TimeSpan timeout, CancellationToken cancel = default(CancellationToken))
        {
            return WaitCore(Check.Time(timeout, "timeout", WaitMax, true), true, cancel, Timer);
        }

        /// <summary>Starts <see cref="MoveAbs"/> and completes when the drive is in position, with the
        /// rules of <see cref="WaitInPositionAsync"/> (a timeout or a cancellation stops the drive).
        /// Arguments are checked, and a token cancelled already refused, before anything is sent.</summary>
        public Task<Snapshot> MoveAbsAsync(long position, long velocity, TimeSpan timeout,
                                           CancellationToken cancel = default(CancellationToken))
        {
            StartThenWait(timeout, cancel, () => MoveAbs(position, velocity));
            return WaitInPositionAsync(timeout, cancel);
        }

        /// <summary>Starts <see cref="MoveInc"/> and completes when the drive is in position (see <see cref="MoveAbsAsync"/>).</summary>
        public Task<Snapshot> MoveIncAsync(long distance, long velocity, TimeSpan timeout,
                                           CancellationToken cancel = default(CancellationToken))
        {
            StartThenWait(timeout, cancel, () => MoveInc(distance, velocity));
            return WaitInPositionAsync(timeout, cancel);
        }

        /// <summary>Starts the origin search and completes when it ended (see <see cref="MoveAbsAsync"/>).</summary>
        public Task<Snapshot> HomeAsync(TimeSpan timeout, CancellationToken cancel = default(CancellationToken))
        {
            StartThenWait(timeout, cancel, Home);
            return WaitIdleAsync(timeout, cancel);
        }

        private static void StartThenWait(TimeSpan timeout, CancellationToken cancel, Action start)
        {
            Check.Time(timeout, "timeout", WaitMax, true);
            cancel.ThrowIfCancellationRequested();
            start();
        }

        // The timeout is checked by the caller, so that a bad one raises at the call.
        private async Task<Snapshot> WaitCore(TimeSpan timeout, bool needInPosition, CancellationToken cancel, Sleep sleep)
        {
            string what = needInPosition ? "in position" : "idle";
            Exception failure;
            try
            {
                return await PollUntil(timeout, needInPosition, what, cancel, sleep).ConfigureAwait(false);
            }
            catch (Exception e)
            {
                failure = e;
            }
            bool standing = await StopCore(StopTimeout, sleep).ConfigureAwait(false);
            string note = standing ? "the drive was stopped"
                        : failure is PortException ? "no stop could be sent: the port is not open"
                        : "THE STOP FAILED: the drive was not seen standing after ZET_MoveStop (tried for up to " +
                          StopTimeout.TotalSeconds + " s)";
            var zet = failure as ZetException;
            if (zet != null) zet.Stopped = standing;
            if (failure is OperationCanceledException)
                throw new MotionCanceledException(Where() + ": the wait for " + what + " was cancelled; " + note, standing,
                                                  "wait " + what, _p, Slave, cancel);
            failure.Data["zetmotion.stop"] = Where() + ": " + note;
            ExceptionDispatchInfo.Capture(failure).Throw();
            throw failure; // not reached
        }

        private async Task<Snapshot> PollUntil(TimeSpan timeout, bool needInPosition, string what, CancellationToken cancel,
                                           Sleep sleep)
        {
            var clock = Stopwatch.StartNew();
            bool seenBusy = false;
            while (true)
            {
                cancel.ThrowIfCancellationRequested();
                Snapshot snap = Snapshot();
                TimeSpan now = clock.Elapsed;
                if ((snap.Status & AxisStatus.Alarm) != 0) throw AlarmError("wait " + what);
                if (snap.Busy) seenBusy = true;
                else if ((!needInPosition || snap.InPosition) && (seenBusy || now >= Settle)) return snap;
                if (now >= timeout)
                    throw new WaitTimeoutException(Where() + ": not " + what + " after " + timeout.TotalSeconds + " s (at " +
                                                   snap.ActualPos + ", status " + snap.Status.Names() +
                                                   "); the drive was told to stop", "wait " + what, _p, Slave, _port.Device);
                TimeSpan left = timeout - now;
                await sleep(left < Poll ? left : Poll, cancel).ConfigureAwait(false);
            }
        }

        /// <summary>The exception for a drive found in alarm during <paramref name="function"/>
        /// (reads the alarm type).</summary>
        public DriveAlarmException AlarmError(string function)
        {
            int alarm = Alarm;
            return new DriveAlarmException(Where() + ": the drive is in alarm: " + Alarms.Text(alarm), alarm, null,
                                           function, _p, Slave, _port.Device);
        }
    }
}
