using System;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using NUnit.Framework;

namespace Zetmotion.Tests
{
    /// <summary>A Port shared by threads: calls run beside each other and beside a close.</summary>
    [TestFixture, Category("Simulator")]
    public class ThreadTests : DriveTest
    {
        protected override string Slaves { get { return "1,2"; } }

        [Test]
        public void AStopFromAnotherThreadReachesADriveThatThreadsPoll()
        {
            Drive second = Port[2];
            Drive.MoveVelocity(20000);
            using (var done = new CancellationTokenSource())
            {
                var pollers = Enumerable.Range(0, 3).Select(i => Task.Factory.StartNew(() =>
                {
                    int polls = 0;
                    while (!done.IsCancellationRequested)
                    {
                        (i == 0 ? second : Drive).Snapshot();
                        ++polls;
                    }
                    return polls;
                }, TaskCreationOptions.LongRunning)).ToArray();
                Assert.IsTrue(Drive.StopUntilStanding());
                done.Cancel();
                Assert.IsTrue(Task.WaitAll(pollers, TimeSpan.FromSeconds(30)));
                Assert.IsTrue(pollers.All(p => p.Result > 0));
            }
            Assert.IsFalse(Drive.Snapshot().Busy);
        }

        [Test]
        public void CallsRunningWhileThePortClosesEndWithPortExceptionAndFreeTheNumber()
        {
            int number = Port.Number;
            using (var started = new CountdownEvent(4))
            {
                var callers = Enumerable.Range(0, 4).Select(i => Task.Factory.StartNew(() =>
                {
                    started.Signal();
                    try
                    {
                        while (true) Drive.ReadDword(1002);
                    }
                    catch (PortException e)
                    {
                        return e;
                    }
                }, TaskCreationOptions.LongRunning)).ToArray();
                Assert.IsTrue(started.Wait(TimeSpan.FromSeconds(30)));
                Port.Close();
                Assert.IsTrue(Task.WaitAll(callers, TimeSpan.FromSeconds(30)));
                Assert.IsTrue(callers.All(c => c.Result.Port == number && c.Result.Slave == 1));
            }
            // Every call has left: the number is free for a new Port, whose drive answers.
            using (var again = new Port(number, Bus.Device).Open(new[] { 1 })) Assert.AreEqual(0, again[1].ActualPos);
        }
    }
}
