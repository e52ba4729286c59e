using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Threading;
using Zetmotion;

namespace Zetmotion.Tests
{
    /// <summary>A bus of simulated drives: the simulator program on a new pseudo-terminal, with
    /// control commands on its standard input and its request trace ("&lt;- 01 03 ...") written
    /// to a file. The simulator writes a request's line before it replies, so once a call has
    /// its reply the file holds every frame that reached the line up to it. Stopped (by its own
    /// process) on Dispose.</summary>
    internal sealed class SimulatedBus : IDisposable
    {
        private readonly Process _proc;
        private readonly object _commandLock = new object();
        private readonly string _trace = Path.Combine(Path.GetTempPath(), "zetmotion-trace-" + Guid.NewGuid().ToString("N"));

        public string Device { get; private set; }

        public SimulatedBus(string slaves = "1", string options = "")
        {
            File.WriteAllText(_trace, "");
            var info = new ProcessStartInfo("/bin/sh", "-c \"exec \\\"$0\\\" \\\"$@\\\" 2>>\\\"$ZM_TRACE\\\"\" " +
                                            "\"" + Paths.Simulator + "\" --slaves " + slaves + " --control " + options)
            {
                UseShellExecute = false,
                RedirectStandardInput = true,
                RedirectStandardOutput = true,
            };
            info.EnvironmentVariables["ZM_TRACE"] = _trace;
            _proc = Process.Start(info); // the shell replaces itself by the simulator
            string first = _proc.StandardOutput.ReadLine();
            if (first == null || !first.StartsWith("/"))
            {
                Dispose();
                throw new InvalidOperationException("the simulator did not start: " + first + " " + File.ReadAllText(_trace));
            }
            Device = first;
        }

        /// <summary>An open Port on the bus with these drives attached.</summary>
        public Port Connect(params int[] slaves)
        {
            return new Port(Device).Open(slaves.Length == 0 ? new[] { 1 } : slaves);
        }

        public void Command(string line)
        {
            lock (_commandLock)
            {
                _proc.StandardInput.WriteLine(line);
                _proc.StandardInput.Flush();
                string answer = _proc.StandardOutput.ReadLine();
                if (answer != "ok") throw new InvalidOperationException("the simulator refused '" + line + "': " + answer);
            }
        }

        /// <summary>Request frames that reached the simulator, as hex ("01 03 00 04 00 01 C5 CB").</summary>
        public List<string> Requests()
        {
            using (var f = new FileStream(_trace, FileMode.Open, FileAccess.Read, FileShare.ReadWrite))
            using (var r = new StreamReader(f))
            {
                var lines = new List<string>();
                string line;
                while ((line = r.ReadLine()) != null)
                    if (line.StartsWith("<- ", StringComparison.Ordinal)) lines.Add(line.Substring(3));
                return lines;
            }
        }

        public int RequestCount { get { return Requests().Count; } }

        /// <summary>The requests from index <paramref name="from"/> up to and including the first one
        /// that starts with <paramref name="sentinel"/> (a request whose reply came already).</summary>
        public List<string> RequestsUntil(int from, string sentinel)
        {
            List<string> all = Requests();
            for (int i = from; i < all.Count; ++i)
                if (all[i].StartsWith(sentinel, StringComparison.Ordinal)) return all.GetRange(from, i + 1 - from);
            throw new InvalidOperationException("the request " + sentinel + " is not in the trace; seen: " +
                                                string.Join(" | ", all.Skip(from)));
        }

        /// <summary>The requests after <paramref name="from"/> that start with <paramref name="prefix"/>.</summary>
        public List<string> RequestsSince(int from, string prefix)
        {
            return Requests().Skip(from).Where(r => r.StartsWith(prefix, StringComparison.Ordinal)).ToList();
        }

        public void Dispose()
        {
            try
            {
                _proc.StandardInput.Close(); // the simulator ends when its input closes
            }
            catch (IOException)
            {
            }
            if (!_proc.WaitForExit(10000))
            {
                try
                {
                    _proc.Kill();
                }
                catch (InvalidOperationException)
                {
                }
                _proc.WaitForExit();
            }
            _proc.Dispose();
            File.Delete(_trace);
        }
    }

    /// <summary>Where the tree's files are: set by run_tests.sh, else found above this assembly.</summary>
    internal static class Paths
    {
        public static string Root
        {
            get
            {
                string env = Environment.GetEnvironmentVariable("ZETMOTION_ROOT");
                if (!string.IsNullOrEmpty(env)) return env;
                var dir = new DirectoryInfo(Path.GetDirectoryName(typeof(Paths).Assembly.Location));
                while (dir != null && !File.Exists(Path.Combine(dir.FullName, "include", "zetmotion.h"))) dir = dir.Parent;
                if (dir == null) throw new FileNotFoundException("set ZETMOTION_ROOT to the zetmotion tree");
                return dir.FullName;
            }
        }

        public static string Simulator
        {
            get
            {
                string env = Environment.GetEnvironmentVariable("ZETMOTION_SIM");
                return string.IsNullOrEmpty(env) ? Path.Combine(Root, "build", "posix", "sim", "zetmotion-sim") : env;
            }
        }

        public static string Read(string relative)
        {
            return File.ReadAllText(Path.Combine(Root, relative));
        }
    }
}
