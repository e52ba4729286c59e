using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using NUnit.Framework;
using Zetmotion.Native;

namespace Zetmotion.Tests
{
    /// <summary>Failures become exceptions of their own types, with the coordinates and the
    /// words of zetmotion_text.h.</summary>
    [TestFixture, Category("Simulator")]
    public class ErrorTests : DriveTest
    {
        protected override string Slaves { get { return "1,2"; } }

        private static IEnumerable<TestCaseData> LineFaults()
        {
            yield return new TestCaseData("silent", typeof(NoResponseException), 6, "no complete reply within the reply budget");
            yield return new TestCaseData("bad-crc", typeof(CorruptReplyException), 7, "the reply was damaged (CRC mismatch)");
            yield return new TestCaseData("exception 1000 1017 2", typeof(CommandException), 130,
                                          "the drive refused the request (Modbus exception reply)");
        }

        // The message's words: a refusal names the drive's exception code where the library tells it.
        private static string MessageWords(int code, string words)
        {
            return code == 130 && Exports.Flavor == ExportFlavor.Posix
                ? "the drive refused the request with Modbus exception 2 (illegal data address)" : words;
        }

        [TestCaseSource("LineFaults")]
        public void FaultsOfTheLineAreTheirOwnTypes(string fault, Type type, int code, string words)
        {
            Drive second = Port[2];
            Bus.Command("fault 2 " + fault);
            var e = (ZetException)Assert.Catch(() => { var unused = second.ActualPos; });
            Assert.AreEqual(type, e.GetType());
            Assert.AreEqual(code, e.Code);
            Assert.AreEqual(Port.Number, e.Port);
            Assert.AreEqual(2, e.Slave);
            Assert.AreEqual("ZET_GetActualPos", e.Function);
            Assert.AreEqual(Bus.Device, e.Device);
            Assert.AreEqual(words, e.Words.Substring(0, words.Length));
            StringAssert.StartsWith("drive 2 on port " + Port.Number + " (" + Bus.Device + "): " + MessageWords(code, words),
                                    e.Message);
            StringAssert.EndsWith("(ZET_GetActualPos: " + Results.Name(code) + ", code " + code + ")", e.Message);
            if (code != 130) Assert.IsInstanceOf<TransportException>(e);
            Assert.AreEqual(0, Drive.ActualPos); // the other drive answers on
        }

        [Test]
        public void ADriveOfAClosedPortRefusesEvenWhenANewPortTookTheNumber()
        {
            int number = Port.Number;
            Port.Close();
            var e = Assert.Throws<PortException>(() => Drive.MoveAbs(100, 1000));
            StringAssert.Contains("this drive's port was closed", e.Message);
            Assert.AreEqual((int)ResultCode.InvalidPort, e.Code);
            using (var again = new Port(number, Bus.Device).Open(new[] { 1 }))
            {
                int before = Bus.RequestCount;
                Assert.Throws<PortException>(() => Drive.Stop());
                Assert.AreEqual(0, again[1].ActualPos);
                Assert.AreEqual(1, Bus.RequestsUntil(before, "01 03 03 EA").Count); // only the new drive's read
            }
        }

        [Test]
        public void OnePortPerNumber()
        {
            var e = Assert.Throws<PortException>(() => new Port(Port.Number));
            StringAssert.Contains("held already", e.Message);
            Port.Close();
            using (var p = new Port(Port.Number)) Assert.IsFalse(p.IsOpen); // free again after closing
        }

        [Test]
        public void ADriveThatDoesNotAnswerIsNotAttached()
        {
            var e = Assert.Throws<NotAttachedException>(() => Port.Attach(9));
            Assert.AreEqual((int)ResultCode.InvalidSlave, e.Code);
            Assert.AreEqual(9, e.Slave);
            StringAssert.Contains("did not answer the identification request", e.Message);
        }

        [Test]
        public void APortWhoseDeviceDoesNotOpenSaysSo()
        {
            using (var port = new Port("/nonexistent/zetmotion-device"))
            {
                var e = Assert.Throws<PortException>(() => port.Open(new[] { 1 }));
                Assert.AreEqual("ZET_OpenPort", e.Function);
                Assert.IsNull(e.Code);
                Assert.IsFalse(port.IsOpen);
            }
        }

        // The drive's own code, from the library, with the port log on or off.
        [TestCase(true, 2, "illegal data address")]
        [TestCase(true, 6, "slave device busy")]
        [TestCase(false, 4, "slave device failure")]
        public void ARefusalCarriesTheDrivesExceptionCode(bool logOn, int code, string name)
        {
            Drive second = Port[2];
            Bus.Command("fault 2 exception 1000 1017 " + code);
            Log.Enable(logOn);
            try
            {
                var e = Assert.Throws<CommandException>(() => { var unused = second.ActualPos; });
                if (Exports.Flavor != ExportFlavor.Posix)
                {
                    Assert.IsNull(e.ExceptionCode);
                    return;
                }
                Assert.AreEqual(code, e.ExceptionCode);
                StringAssert.Contains(": the drive refused the request with Modbus exception " + code + " (" + name +
                                      ") (ZET_GetActualPos: RETURN_COMMAND_ERROR, code 130)", e.Message);
            }
            finally
            {
                Log.Enable(true);
            }
        }

        // 0 from the library: it refused the request itself; null: nobody said.
        [Test]
        public void ARequestRefusedUnsentOrUnknownHasNoExceptionCode()
        {
            ZetException unsent = ZetException.For(130, "ZET_WriteFLASH", 3, 1, null, 0);
            Assert.IsNull(((CommandException)unsent).ExceptionCode);
            StringAssert.Contains(": the library refused to send the request", unsent.Message);
            ZetException unknown = ZetException.For(130, "ZET_X", 3, 1);
            Assert.IsNull(((CommandException)unknown).ExceptionCode);
            StringAssert.Contains(": " + Results.Text(130) + " (ZET_X", unknown.Message);
        }

        // A library without ZET_GetLastExceptionCode (the Windows DLLs) is found out once:
        // the code is then null, and the export is not looked for again.
        [DllImport("zetmotion", EntryPoint = "ZET_NoSuchExport", CallingConvention = CallingConvention.Cdecl)]
        private static extern int NoSuchExport(int port, int slave, out byte code);

        [Test]
        public void ALibraryWithoutTheFunctionGivesNoCode()
        {
            int calls = 0;
            var missing = new ExceptionCodes((int port, int slave, out byte code) =>
            {
                ++calls;
                return NoSuchExport(port, slave, out code);
            });
            Assert.IsNull(missing.Last(Port.Number, 1));
            Assert.IsNull(missing.Last(Port.Number, 1));
            Assert.AreEqual(1, calls);
            Assert.IsNull(new ExceptionCodes(null).Last(Port.Number, 1));
        }

        [TestCase(2, "following error beyond its limit")]
        [TestCase(9, "alarm 9")]
        public void ServoOnInAlarmNamesTheAlarmAndTheCure(int alarm, string words)
        {
            Bus.Command("alarm 1 " + alarm);
            var e = Assert.Throws<RefusedInAlarmException>(() => Drive.ServoOn());
            Assert.AreEqual(alarm, e.Alarm);
            Assert.AreEqual(130, e.Code);
            Assert.IsInstanceOf<CommandException>(e.InnerException); // what the drive replied
            // The refusal's own code (the simulator: slave device failure), not the alarm read's after it.
            Assert.AreEqual(Exports.Flavor == ExportFlavor.Posix ? 4 : (int?)null,
                            ((CommandException)e.InnerException).ExceptionCode);
            StringAssert.Contains(words, e.Message);
            StringAssert.Contains("ResetAlarm()", e.Message);
            Drive.ResetAlarm();
            Drive.ServoOn();
        }

        [Test]
        public void UnknownCodesKeepTheirNumber()
        {
            ZetException e = ZetException.For(77, "ZET_X", 3, 1);
            Assert.AreEqual(typeof(ZetException), e.GetType());
            Assert.AreEqual("drive 1 on port 3: unknown result code (ZET_X: RETURN_UNKNOWN, code 77)", e.Message);
            Assert.IsNull(e.Result);
        }
    }
}
