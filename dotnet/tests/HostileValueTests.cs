using System;
using System.Collections.Generic;
using NUnit.Framework;

namespace Zetmotion.Tests
{
    /// <summary>Values the C types would wrap, or outside their documented ranges: each is
    /// refused naming its argument, and nothing reaches the line (read in the simulator's
    /// request trace: the next request after the refused call is a harmless read).</summary>
    [TestFixture, Category("Simulator")]
    public class HostileValueTests : DriveTest
    {
        private const long TwoTo32 = 1L << 32, TwoTo31 = 1L << 31;

        private static TestCaseData Case(string name, string argument, Action<Drive> call)
        {
            return new TestCaseData(call, argument).SetName(name);
        }

        private static IEnumerable<TestCaseData> Hostile()
        {
            yield return Case("negative velocity", "velocity", d => d.MoveAbs(1000, -5000));
            yield return Case("velocity past 32 bits", "velocity", d => d.MoveAbs(1000, TwoTo32));
            yield return Case("position past int32", "position", d => d.MoveAbs(TwoTo31, 1000));
            yield return Case("position below int32", "position", d => d.MoveAbs(-TwoTo31 - 1, 1000));
            yield return Case("distance past int32", "distance", d => d.MoveInc(TwoTo31, 1000));
            yield return Case("inc negative velocity", "velocity", d => d.MoveInc(10, -1));
            yield return Case("jog negative velocity", "velocity", d => d.MoveVelocity(-1, Direction.Positive));
            yield return Case("jog direction 2", "direction", d => d.MoveVelocity(100, (Direction)2));
            yield return Case("limit direction -1", "direction", d => d.MoveToLimit(100, (Direction)(-1)));
            yield return Case("limit velocity", "velocity", d => d.MoveToLimit(TwoTo32 + 5, Direction.Negative));
            yield return Case("push a negative", "a", d => d.Push(-1, 0, 0, 0, 0, 0, 0, 0, 0));
            yield return Case("push c past int32", "c", d => d.Push(0, 0, TwoTo31, 0, 0, 0, 0, 0, 0));
            yield return Case("push d past 16 bits", "d", d => d.Push(0, 0, 0, 65536, 0, 0, 0, 0, 0));
            yield return Case("push i negative", "i", d => d.Push(0, 0, 0, 0, 0, 0, 0, 0, -1));
            yield return Case("trigger interval", "interval", d => d.TriggerOutput(true, 0, -1, 1));
            yield return Case("trigger count", "count", d => d.TriggerOutput(true, 0, 10, 70000));
            yield return Case("trigger start", "start", d => d.TriggerOutput(true, TwoTo31, 10, 1));
            yield return Case("parameter 256", "number", d => d.SetParameter(256, 1));
            yield return Case("parameter -1", "number", d => d.GetParameter(-1));
            yield return Case("rom parameter 300", "number", d => d.GetRomParameter(300));
            yield return Case("parameter value", "value", d => d.SetParameter(1, TwoTo31));
            yield return Case("output index 9", "index", d => d.SetOutput(9, 1));
            yield return Case("output value 16 bits", "value", d => d.SetOutput(1, 65536));
            yield return Case("map entry 256", "entry", d => d.SetInputMap(256, 0, 0));
            yield return Case("map byte 256", "byte", d => d.SetOutputMap(1, 0, 256));
            yield return Case("map value negative", "value", d => d.SetInputMap(1, -1, 0));
            yield return Case("read map entry -1", "entry", d => d.OutputMap(-1));
            yield return Case("table item 1735", "item", d => d.Table.Read(1735));
            yield return Case("table write item -1", "item", d => d.Table.Write(-1, new PosTableItem()));
            yield return Case("table run item", "item", d => d.Table.Run(5000));
            yield return Case("table run mode 4", "mode", d => d.Table.Run(1, 4));
            yield return Case("table field w past 16 bits", "value", d => d.Table.WriteField(1, "w12", 70000));
            yield return Case("table field dw past int32", "value", d => d.Table.WriteField(1, "dw0", TwoTo31));
            yield return Case("table field unknown", "name", d => d.Table.WriteField(1, "dw42", 1));
            yield return Case("register 65536", "register", d => d.ReadWord(65536));
            yield return Case("dword register -1", "register", d => d.ReadDword(-1));
            yield return Case("new slave 31", "newSlave", d => d.SetSlaveNumber(31));
            yield return Case("new slave attached", "newSlave", d => d.SetSlaveNumber(2));
            yield return Case("vendor parameter", "parameter", d => d.VendorSetParameter(256, 0));
            yield return Case("vendor function", "function", d => d.VendorFunction(256));
            yield return Case("vendor arg16", "arg16", d => d.VendorFunction(1, 70000));
            yield return Case("vendor arg32", "arg32", d => d.VendorFunction(1, 0, TwoTo32));
            yield return Case("flash address", "address", d => d.Firmware.WriteBlock(TwoTo32, new byte[0]));
            yield return Case("flash block 65 bytes", "data", d => d.Firmware.WriteBlock(0, new byte[65]));
            yield return Case("flash past the end", "data", d => d.Firmware.Write(new byte[10], TwoTo32 - 5));
            yield return Case("flash null", "data", d => d.Firmware.Write(null));
            yield return Case("wait timeout negative", "timeout", d => d.WaitIdle(TimeSpan.FromSeconds(-1)));
            yield return Case("wait timeout past a day", "timeout", d => d.WaitInPosition(TimeSpan.FromDays(2)));
            yield return Case("async wait timeout", "timeout", d => d.WaitIdleAsync(TimeSpan.FromDays(2)));
            yield return Case("async move velocity", "velocity", d => d.MoveAbsAsync(0, -1, TimeSpan.FromSeconds(1)));
            yield return Case("async move timeout", "timeout", d => d.MoveIncAsync(0, 1, TimeSpan.FromDays(3)));
            yield return Case("stop timeout zero", "timeout", d => d.StopUntilStanding(TimeSpan.Zero));
            yield return Case("attach slave 31", "slave", d => d.Port.Attach(31));
            yield return Case("ping slave -1", "slave", d => d.Port.Ping(-1));
            yield return Case("renumber to 44", "newSlave", d => d.Port.Renumber(1, 44));
            yield return Case("port number 256", "number", d => new Port(256));
            yield return Case("port baud 0", "baud", d => new Port(200, null, 0));
            yield return Case("port baud negative", "baud", d => new Port(200, null, -9600));
            yield return Case("open slaves 31", "slaves", d => new Port(201).Open(new[] { 1, 31 }));
            yield return Case("log level 4", "level", d => Log.SetLevel(4));
            yield return Case("log message port", "port", d => Log.Message(300, "x"));
        }

        protected override string Slaves { get { return "1,2"; } }

        [TestCaseSource("Hostile")]
        public void RefusedBeforeAnythingIsSent(Action<Drive> call, string argument)
        {
            int before = Bus.RequestCount;
            var e = (ArgumentException)Assert.Catch(() => call(Drive));
            Assert.AreEqual(argument, e.ParamName);
            StringAssert.Contains(argument, e.Message);
            Drive.ReadWord(4); // the harmless read: the next frame on the line must be it
            List<string> seen = Bus.RequestsUntil(before, "01 03 00 04 00 01");
            Assert.AreEqual(1, seen.Count, "sent: " + string.Join(" | ", seen));
            Assert.IsTrue(Drive.Port.IsOpen);
        }
    }
}
