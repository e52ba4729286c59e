// The .NET binding's ZET_ReadDwordRegister against one simulated slave: through the
// internal layer (the DllImport as an application would call it) and through
// Drive.ReadDword (checks, the closed-port guard, the exception path). One JSON line
// per client.
//   DotnetBench.exe DEVICE N
using System;
using System.Diagnostics;
using Zetmotion;
using Zetmotion.Native;

internal static class DotnetBench
{
    private const int Register = 1000, WarmUp = 20;

    private static void Report(string client, int n, Stopwatch clock, TimeSpan cpu)
    {
        var inv = System.Globalization.CultureInfo.InvariantCulture;
        Console.WriteLine("{\"library\": \"" + client + "\", \"workload\": \"read2-api\", \"n\": " + n +
                          ", \"tx_per_s\": " + (n / clock.Elapsed.TotalSeconds).ToString("F1", inv) +
                          ", \"cpu_us_per_tx\": " + (cpu.TotalMilliseconds * 1000.0 / n).ToString("F2", inv) + "}");
    }

    private static void Timed(string client, int n, Action once)
    {
        for (int i = 0; i < WarmUp; ++i) once();
        var process = Process.GetCurrentProcess();
        TimeSpan cpu0 = process.TotalProcessorTime;
        var clock = Stopwatch.StartNew();
        for (int i = 0; i < n; ++i) once();
        clock.Stop();
        process.Refresh();
        Report(client, n, clock, process.TotalProcessorTime - cpu0);
    }

    private static int Main(string[] args)
    {
        string device = args[0];
        int n = int.Parse(args[1]);
        Log.Enable(false);
        using (var port = new Port(device).Open(new[] { 1 }))
        {
            int number = port.Number;
            Timed("binding", n, () =>
            {
                uint v;
                if (Exports.ZET_ReadDwordRegister(number, 1, Register, out v) != 0)
                    throw new InvalidOperationException("ZET_ReadDwordRegister failed");
            });
            Drive drive = port[1];
            Timed("Drive.ReadDword", n, () => drive.ReadDword(Register));
        }
        return 0;
    }
}
