using System;
using System.IO;
using NUnit.Framework;

namespace Zetmotion.Tests
{
    /// <summary>The ports' log files go to a temporary folder of the run, not the current one.</summary>
    [SetUpFixture]
    public class LogFolder
    {
        public static string Folder { get; private set; }

        [SetUp]
        public void MakeFolder()
        {
            Folder = Path.Combine(Path.GetTempPath(), "zetmotion-dotnet-logs-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(Folder);
            Log.SetFolder(Folder);
        }

        [TearDown]
        public void RemoveFolder()
        {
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
            Bus = new SimulatedBus(Slaves, Options);
            Port = Bus.Connect(Array.ConvertAll(Slaves.Split(','), int.Parse));
            Drive = Port[1];
            Drive.ServoOn();
        }

        [TearDown]
        public void StopBus()
        {
            if (Port != null) Port.Close();
            if (Bus != null) Bus.Dispose();
        }
    }
}
