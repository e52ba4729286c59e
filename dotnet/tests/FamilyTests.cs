using System;
using System.Collections.Generic;
using System.Linq;
using NUnit.Framework;

namespace Zetmotion.Tests
{
    /// <summary>Every family of the API against the simulator.</summary>
    [TestFixture, Category("Simulator")]
    public class FamilyTests : DriveTest
    {
        private static readonly TimeSpan Long = TimeSpan.FromSeconds(20);

        [Test]
        public void StatusBlockAndPositions()
        {
            Bus.Command("inputs 1 85");
            Drive.SetOutput(2, 1);
            Drive.MoveAbs(1500, 100000);
            Snapshot snap = Drive.WaitInPosition(Long);
            Assert.AreEqual(new[] { 1500, 1500, 0, 0 }, new[] { snap.CommandPos, snap.ActualPos, snap.PositionError, snap.Velocity });
            Assert.AreEqual(new uint[] { 85, 1 << 2 }, new[] { snap.Inputs, snap.Outputs });
            Assert.AreEqual(AxisStatus.ServoOn | AxisStatus.InPosition, snap.Status);
            Assert.AreEqual(new[] { 1500, 1500, 0, 0 }, new[] { Drive.CommandPos, Drive.ActualPos, Drive.PositionError, Drive.Velocity });
            Assert.AreEqual(new uint[] { 85, 1 << 2 }, new[] { Drive.Inputs, Drive.Outputs });
            Assert.AreEqual(snap.Status, Drive.Status);
            Assert.AreEqual("servo-on in-position", Drive.Status.Names());
            Assert.AreEqual(0, Drive.Alarm);
            Assert.AreEqual("none", Drive.AlarmText);
            Drive.ClearPosition();
            Assert.AreEqual(new[] { 0, 0 }, new[] { Drive.CommandPos, Drive.ActualPos });
        }

        [Test]
        public void ServoOffRefusesMotionWithAnAlarm()
        {
            Drive.ServoOff();
            Assert.AreEqual(AxisStatus.None, Drive.Status & AxisStatus.ServoOn);
            Drive.MoveAbs(1000, 10000); // acknowledged, then refused by the drive
            var e = Assert.Throws<DriveAlarmException>(() => Drive.WaitInPosition(Long));
            Assert.AreEqual(1, e.Alarm);
            StringAssert.Contains("servo off (motion refused)", e.Message);
            Drive.ResetAlarm();
            Assert.AreEqual(0, Drive.Alarm);
        }

        private static IEnumerable<TestCaseData> Motions()
        {
            yield return new TestCaseData((Action<Drive>)(d => d.MoveAbs(-2500, 200000)), true, -2500, AxisStatus.None, -1)
                .SetName("absolute");
            yield return new TestCaseData((Action<Drive>)(d =>
            {
                d.MoveAbs(1000, 1000000);
                d.WaitInPosition(Long);
                d.MoveInc(-300, 200000);
            }), true, 700, AxisStatus.None, -1).SetName("incremental");
            yield return new TestCaseData((Action<Drive>)(d => d.MoveToLimit(100000000, Direction.Positive)), false,
                                          10000000, AxisStatus.PlusLimit, -1).SetName("to the limit");
            yield return new TestCaseData((Action<Drive>)(d =>
            {
                d.MoveAbs(500, 1000000);
                d.WaitInPosition(Long);
                d.Home();
            }), true, 0, AxisStatus.OriginFound, -1).SetName("home");
            yield return new TestCaseData((Action<Drive>)(d => d.Push(200000, 200000, 1000, 0, 0, 0, 0, 2000, 0)), false,
                                          2000, AxisStatus.None, 3).SetName("push without contact");
            yield return new TestCaseData((Action<Drive>)(d =>
            {
                d.Table.Write(4, new PosTableItem { Dw0 = 900, Dw4 = 200000 });
                d.Table.Run(4, 2);
            }), true, 900, AxisStatus.None, -1).SetName("table item alone");
            yield return new TestCaseData((Action<Drive>)(d =>
            {
                d.Table.Write(0, new PosTableItem { Dw0 = 300, Dw4 = 1000000, W14 = 1 });
                d.Table.Write(1, new PosTableItem { Dw0 = -300, Dw4 = 1000000 });
                d.Table.Run(0);
            }), true, -300, AxisStatus.None, -1).SetName("table sequence");
        }

        [TestCaseSource("Motions")]
        public void Motion(Action<Drive> start, bool inPosition, int position, AxisStatus flags, int pushStatus)
        {
            start(Drive);
            Snapshot snap = inPosition ? Drive.WaitInPosition(Long) : Drive.WaitIdle(Long);
            Assert.AreEqual(position, snap.ActualPos);
            Assert.IsFalse(snap.Busy);
            Assert.AreEqual(flags, snap.Status & flags);
            if (pushStatus >= 0) Assert.AreEqual(pushStatus, Drive.PushStatus);
        }

        [Test]
        public void AsyncMovesCompleteInPosition()
        {
            Snapshot snap = Drive.MoveAbsAsync(4000, 400000, Long).Result;
            Assert.AreEqual(4000, snap.ActualPos);
            Assert.IsTrue(snap.InPosition);
            snap = Drive.MoveIncAsync(-1000, 400000, Long).Result;
            Assert.AreEqual(3000, snap.ActualPos);
            snap = Drive.HomeAsync(Long).Result;
            Assert.AreEqual(0, snap.ActualPos);
            Assert.AreEqual(AxisStatus.OriginFound, snap.Status & AxisStatus.OriginFound);
        }

        [Test]
        public void TriggerOutput()
        {
            Drive.TriggerOutput(true, 100, 100, 3);
            Assert.AreEqual(1, Drive.TriggerStatus);
            Drive.MoveAbs(1000, 1000000);
            Drive.WaitInPosition(Long);
            Assert.AreEqual(2, Drive.TriggerStatus);
            Drive.TriggerOutput(false);
            Assert.AreEqual(0, Drive.TriggerStatus);
        }

        [Test]
        public void Parameters()
        {
            Drive.SetParameter(7, -1234);
            Drive.SetParameter(8, int.MaxValue);
            Assert.AreEqual(new[] { -1234, int.MaxValue }, new[] { Drive.GetParameter(7), Drive.GetParameter(8) });
            Assert.AreEqual(0, Drive.GetRomParameter(7));
            Drive.SaveParameters();
            Assert.AreEqual(new[] { -1234, int.MaxValue }, new[] { Drive.GetRomParameter(7), Drive.GetRomParameter(8) });
            Drive.VendorSetParameter(9, 77);
            Assert.AreEqual(77, Drive.GetParameter(9));
        }

        [Test]
        public void AssignmentMaps()
        {
            Drive.SetInputMap(3, 0x1234, 7);
            Drive.SetOutputMap(2, 0x55, 3);
            Assert.AreEqual(new AssignEntry(0x1234, 7), Drive.InputMap(3));
            Assert.AreEqual(new AssignEntry(0x55, 3), Drive.OutputMap(2));
            Drive.ReloadMaps(); // back to the ROM's (empty) maps
            Assert.AreEqual(new AssignEntry(0, 0), Drive.InputMap(3));
            Assert.AreEqual(new AssignEntry(0, 0), Drive.OutputMap(2));
        }

        [Test]
        public void PositionTableItemsFieldsAndRom()
        {
            var item = new PosTableItem { Dw0 = -4000, Dw4 = 12000, W12 = 1, Dw40 = -1, W56 = 65535 };
            Drive.Table.Write(5, item);
            Assert.AreEqual(item, Drive.Table.Read(5));
            Drive.Table.WriteField(5, "DW0", 123);
            Assert.AreEqual(123, Drive.Table.ReadField(5, "dw0"));
            Assert.AreEqual(65535, Drive.Table.ReadField(5, "w56"));
            Drive.Table.Save();
            Drive.Table.Write(5, new PosTableItem());
            Drive.Table.Reload();
            item.Dw0 = 123;
            Assert.AreEqual(item, Drive.Table.Read(5));
        }

        [Test]
        public void RawRegistersIdentityAndVendorFunction()
        {
            Drive.MoveAbs(321, 1000000);
            Drive.WaitInPosition(Long);
            Assert.AreEqual(0x0102, Drive.ReadWord(4));
            Assert.AreEqual(321u, Drive.ReadDword(1002));
            SlaveInfo info = Drive.Info();
            Assert.AreEqual("ZETSIM SERVO DRIVE", info.TextString);
            Assert.AreEqual(new[] { 0x5A01, 400 }, new int[] { info.Identity, info.Reg8 });
            Assert.AreEqual(new VendorResult(5 * 0x100 + 0x12, 42), Drive.VendorFunction(5, 0x12, 41));
        }

        [Test]
        public void SlaveNumberChange()
        {
            Drive.SetSlaveNumber(5);
            Assert.IsFalse(Port.Ping(5)); // the library still knows it as 1
            Port.Detach(1);
            Assert.IsFalse(Port.IsOpen); // the last detach closed the port
            using (var port = Bus.Connect(5)) Assert.AreEqual(0x0102, port[5].ReadWord(4));
        }

        [Test]
        public void RenumberKeepsThePortOpen()
        {
            Drive renumbered = Port.Renumber(1, 6);
            Assert.AreEqual(6, renumbered.Slave);
            Assert.IsTrue(Port.IsOpen);
            Assert.AreEqual(new[] { 6 }, Port.Drives.Select(d => d.Slave).ToArray());
            Assert.AreEqual(0x0102, renumbered.ReadWord(4));
        }

        [Test]
        public void FirmwareEraseWriteWithProgressAndRestart()
        {
            Firmware fw = Drive.Firmware;
            fw.Erase();
            Assert.IsTrue(fw.Erased);
            Assert.IsFalse(fw.RunRomPresent);
            var seen = new List<string>();
            fw.Write(Enumerable.Range(0, 150).Select(i => (byte)i).ToArray(), 0x100, false,
                     (done, total) => seen.Add(done + "/" + total));
            Assert.AreEqual(new[] { "64/150", "128/150", "150/150" }, seen);
            Assert.IsFalse(fw.Erased);
            Assert.IsTrue(fw.RunRomPresent);
            fw.RebootRun();
            bool back = false;
            for (int i = 0; i < 200 && !back; ++i) back = Port.Ping(1); // the simulated drive is away for 200 ms
            Assert.IsTrue(back);
        }

        [Test]
        public void LogControl()
        {
            Port.Close(); // the device is taken exclusively
            Log.SetFileName("nunit");
            Log.SetLevel(Log.Reads);
            try
            {
                int number;
                using (var port = Bus.Connect(1))
                {
                    number = port.Number;
                    Assert.AreEqual(0, port[1].ActualPos);
                    Log.Message(port, "hello from .NET");
                }
                string text = System.IO.File.ReadAllText(System.IO.Path.Combine(LogFolder.Folder, "nunit_Port" + number + ".txt"));
                StringAssert.Contains("CUSTOM MSG (P" + number + "):hello from .NET", text);
                StringAssert.Contains("ZET_GetActualPos(P" + number + ", S1, [0]) return 0", text);
            }
            finally
            {
                Log.SetLevel(Log.None);
            }
            Assert.Throws<System.IO.DirectoryNotFoundException>(() => Log.SetFolder(System.IO.Path.Combine(LogFolder.Folder, "missing")));
            Assert.Throws<ArgumentException>(() => Log.SetFileName(""));
            Assert.Throws<ArgumentException>(() => Log.SetFileName("a/b"));
        }

        [Test]
        public void ScanFindsEveryDriveOfTheBus()
        {
            Port.Close();
            using (var bus = new SimulatedBus("2,7"))
            using (var port = new Port(bus.Device).Open())
            {
                Assert.AreEqual(new[] { 2, 7 }, port.Drives.Select(d => d.Slave).ToArray());
                Assert.AreEqual(new[] { 2, 7 }, port.Scan().Select(d => d.Slave).ToArray());
                Assert.IsTrue(port.Ping(7));
            }
        }
    }
}
