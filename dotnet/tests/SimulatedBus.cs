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
    /// control commands on its standard input and its request trace ("&lt;- 01 03 ...") read from
    /// its standard error, so a test sees every frame that reached the line. Stopped (by its
    /// own process id) on Dispose.</summary>
    internal sealed class SimulatedBus : IDisposable
    {
        private readonly Process _proc;
        private readonly object _commandLock = new object();
        private readonly List<string> _requests = new List<string>(); // guarded by itself

        public string Device { get; private set; }

        public SimulatedBus(string slaves = "1", string options = "")
        {
            var info = new ProcessStartInfo(Paths.Simulator, "--slaves " + slaves + " --control " + options)
            {
                UseShellExecute = false,
                RedirectStandardInput = true,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
            };
            _proc = Process.Start(info);
            _proc.ErrorDataReceived += (sender, e) =>
            {
                if (e.Data == null || !e.Data.StartsWith("<- ", StringComparison.Ordinal)) return;
                lock (_requests)
                {
                    _requests.Add(e.Data.Substring(3));
                    Monitor.PulseAll(_requests);
                }
            };
            _proc.BeginErrorReadLine();
            string first = _proc.StandardOutput.ReadLine();
            if (first == null || !first.StartsWith("/"))
            {
                Dispose();
                throw new InvalidOperationException("the simulator did not start: " + first);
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

        /// <summary>Request frames seen so far, as hex ("01 03 00 04 00 01 C5 CB").</summary>
        public int RequestCount
        {
            get { lock (_requests) return _requests.Count; }
        }

        /// <summary>The requests from index <paramref name="from"/> up to and including the first one
        /// that starts with <paramref name="sentinel"/>, waiting for it with a generous bound.</summary>
        public List<string> RequestsUntil(int from, string sentinel)
        {
            var deadline = DateTime.UtcNow + TimeSpan.FromSeconds(30);
            lock (_requests)
            {
                while (true)
                {
                    for (int i = from; i < _requests.Count; ++i)
                        if (_requests[i].StartsWith(sentinel, StringComparison.Ordinal))
                            return _requests.GetRange(from, i + 1 - from);
                    TimeSpan left = deadline - DateTime.UtcNow;
                    if (left <= TimeSpan.Zero)
                        throw new TimeoutException("the request " + sentinel + " never reached the simulator; seen: " +
                                                   string.Join(" | ", _requests.Skip(from)));
                    Monitor.Wait(_requests, left);
                }
            }
        }

        /// <summary>The requests after <paramref name="from"/> that start with <paramref name="prefix"/>.</summary>
        public List<string> RequestsSince(int from, string prefix)
        {
            lock (_requests) return _requests.Skip(from).Where(r => r.StartsWith(prefix, StringComparison.Ordinal)).ToList();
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
