using System;
using System.IO;
using NUnit.Framework;

namespace Zetmotion.Tests
{
    /// <summary>The ports' log files go to ZETMOTION_TEST_LOGS (run_tests.sh keeps them there for
    /// a look after a failure), else to a temporary folder removed after the run; never to the
    /// current folder.</summary>
    [SetUpFixture]
    public class LogFolder
    {
        private static bool _temporary;

        public static string Folder { get; private set; }

        [SetUp]
        public void MakeFolder()
        {
            Folder = Environment.GetEnvironmentVariable("ZETMOTION_TEST_LOGS");
            _temporary = string.IsNullOrEmpty(Folder);
            if (_temporary) Folder = Path.Combine(Path.GetTempPath(), "zetmotion-dotnet-logs-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(Folder);
            Log.SetFolder(Folder);
        }

        [TearDown]
        public void RemoveFolder()
        {
            if (!_temporary) return;
            try
            {
                Directory.Delete(Folder, true);
            }
            catch (IOException)
            {
            }
        }
    }

    /// <summary>A simulated bus and an open port on it with drive 1 attached and its servo on,
    /// fresh for every test.</summary>
    public abstract class DriveTest
    {
        internal SimulatedBus Bus;
        internal Port Port;
        internal Drive Drive;

        protected virtual string Slaves { get { return "1"; } }
        protected virtual string Options { get { return ""; } }

        [SetUp]
        public void StartBus()
        {
            // The machine's pseudo-terminals are shared with every other suite running on it, and
            // a program that reopens a path its own simulator had (a reconnect loop) can hold a
            // fresh terminal for a moment. A device that did not open is tried again on a new
            // simulator, twice at most, saying so; "the device did not open" has its own test.
            for (int attempt = 1; ; ++attempt)
            {
                Bus = new SimulatedBus(Slaves, Options);
                try
                {
                    Port = Bus.Connect(Array.ConvertAll(Slaves.Split(','), int.Parse));
                    break;
                }
                catch (PortException e)
                {
                    Bus.Dispose();
                    Bus = null;
                    if (e.Function != "ZET_OpenPort" || attempt == 3) throw;
                    Console.WriteLine("another simulator, since " + e.Message + "; the port's log says: " + LastLogLines(e.Port));
                }
            }
            Drive = Port[1];
            Drive.ServoOn();
        }

        private static string LastLogLines(int? port)
        {
            var lines = new System.Collections.Generic.List<string>();
            foreach (string f in Directory.GetFiles(LogFolder.Folder, "*_Port" + port + ".txt"))
                lines.AddRange(File.ReadAllLines(f));
            return string.Join(" | ", lines.GetRange(Math.Max(0, lines.Count - 4), Math.Min(4, lines.Count)));
        }

        [TearDown]
        public void StopBus()
        {
            if (Port != null) Port.Close();
            if (Bus != null) Bus.Dispose();
        }
    }
}
