using System;
using System.Diagnostics;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using NUnit.Framework;

namespace Zetmotion.Tests
{
    /// <summary>A program that stops waiting stops what it moved: a wait that runs out or is
    /// cancelled, and a using block left by an exception. Afterwards the simulated drive is seen
    /// standing, short of its target; the stop is repeated until it stands.</summary>
    [TestFixture, Category("Simulator")]
    public class StopTests : DriveTest
    {
        private const int Far = 1000000; // at 20000 counts/s: 50 s away
        private static readonly TimeSpan Bound = TimeSpan.FromSeconds(30);

        /// <summary>The frame ZET_MoveStop sends, as the trace shows it.</summary>
        private string StopFrame()
        {
            int before = Bus.RequestCount;
            Drive.Stop();
            Drive.ReadWord(4);
            return Bus.RequestsUntil(before, "01 03 00 04 00 01")[0];
        }

        private static void StandingShortOfTarget(Drive drive)
        {
            Snapshot first = drive.Snapshot();
            Thread.Sleep(50);
            Snapshot second = drive.Snapshot();
            Assert.IsFalse(first.Busy || second.Busy, "still moving: " + second);
            Assert.AreEqual(first.ActualPos, second.ActualPos);
            Assert.That(second.ActualPos, Is.InRange(1, Far - 1));
        }

        private static void Eventually(Func<bool> reached, string what)
        {
            var clock = Stopwatch.StartNew();
            while (!reached())
                if (clock.Elapsed > Bound) Assert.Fail("never " + what);
        }

        private void WaitUntilMoving()
        {
            Eventually(() => Drive.Snapshot().Busy && Drive.ActualPos > 0, "started moving");
        }

        [Test]
        public void AWaitThatRunsOutStopsTheDrive()
        {
            Drive.MoveAbs(Far, 20000);
            var e = Assert.Throws<WaitTimeoutException>(() => Drive.WaitInPosition(TimeSpan.FromMilliseconds(300)));
            Assert.AreEqual(true, e.Stopped);
            StringAssert.Contains("not in position after 0.3 s", e.Message);
            StringAssert.Contains("the drive was stopped", (string)e.Data["zetmotion.stop"]);
            StandingShortOfTarget(Drive);
        }

        [Test]
        public void AnAsyncMoveThatRunsOutStopsTheDrive()
        {
            var task = Drive.MoveAbsAsync(Far, 20000, TimeSpan.FromMilliseconds(300));
            var e = Assert.Throws<AggregateException>(() => task.Wait(Bound));
            Assert.IsInstanceOf<WaitTimeoutException>(e.InnerException);
            Assert.AreEqual(true, ((ZetException)e.InnerException).Stopped);
            StandingShortOfTarget(Drive);
        }

        [TestCase(true)]
        [TestCase(false)]
        public void ACancelledWaitStopsTheDrive(bool async)
        {
            string stop = StopFrame();
            Drive.MoveAbs(Far, 20000);
            using (var cancel = new CancellationTokenSource())
            {
                Task<Snapshot> wait = async
                    ? Drive.WaitInPositionAsync(TimeSpan.FromMinutes(5), cancel.Token)
                    : Task.Factory.StartNew(() => Drive.WaitInPosition(TimeSpan.FromMinutes(5), cancel.Token),
                                            TaskCreationOptions.LongRunning);
                WaitUntilMoving();
                int before = Bus.RequestCount;
                cancel.Cancel();
                Assert.IsTrue(Task.WhenAny(wait, Task.Delay(Bound)).Result == wait, "the wait did not end");
                // As await rethrows it: a cancelled Task keeps the exception that cancelled it.
                var cancelled = Assert.Throws<MotionCanceledException>(() => wait.GetAwaiter().GetResult());
                Assert.AreEqual(async ? TaskStatus.Canceled : TaskStatus.Faulted, wait.Status);
                Assert.IsTrue(cancelled.Stopped);
                Assert.AreEqual(cancel.Token, cancelled.CancellationToken);
                StringAssert.Contains("was cancelled; the drive was stopped", cancelled.Message);
                Assert.That(Bus.RequestsSince(before, stop).Count, Is.AtLeast(1));
            }
            StandingShortOfTarget(Drive);
        }

        [Test]
        public void TheStopIsRepeatedUntilTheDriveStands()
        {
            string stop = StopFrame();
            Drive.SetParameter(21, 20000); // a slow deceleration: 1 s to stand from 20000 counts/s
            Drive.SetParameter(22, 20000); // and a repeated stop no quicker
            Drive.MoveVelocity(20000);
            WaitUntilMoving();
            Eventually(() => Drive.Velocity >= 20000, "at full speed");
            int before = Bus.RequestCount;
            Task<bool> standing = Drive.StopUntilStandingAsync();
            Assert.IsTrue(standing.Wait(Bound));
            Assert.IsTrue(standing.Result);
            Assert.That(Bus.RequestsSince(before, stop).Count, Is.AtLeast(2));
            Assert.IsFalse(Drive.Snapshot().Busy);
        }

        [Test]
        public void AStopThatFailsIsSaid()
        {
            Drive.MoveVelocity(20000);
            Bus.Command("fault 1 silent");
            var e = Assert.Throws<NoResponseException>(() => Drive.WaitIdle(TimeSpan.FromSeconds(5)));
            Assert.AreEqual(false, e.Stopped);
            StringAssert.Contains("THE STOP FAILED", (string)e.Data["zetmotion.stop"]);
            Bus.Command("clear 1");
            Bus.Command("idle 5000");
            Assert.IsTrue(Drive.StopUntilStanding());
            StandingShortOfTarget(Drive);
        }

        [Test]
        public void AUsingBlockLeftByAnExceptionStopsWhatItMoved()
        {
            Port.Close();
            Assert.Throws<InvalidOperationException>(() =>
            {
                using (var port = Bus.Connect(1))
                {
                    port[1].ServoOn();
                    port[1].MoveAbs(Far, 20000);
                    Drive moving = port[1];
                    Eventually(() => moving.ActualPos > 0, "started moving");
                    throw new InvalidOperationException("the program failed");
                }
            });
            using (var port = Bus.Connect(1)) StandingShortOfTarget(port[1]);
        }

        [Test]
        public void CloseLeavesAMoveRunning()
        {
            Drive.MoveVelocity(20000);
            Port.Close();
            using (var port = Bus.Connect(1))
            {
                Assert.IsTrue(port[1].Snapshot().Busy);
                Assert.IsTrue(port[1].StopUntilStanding());
            }
        }
    }
}
