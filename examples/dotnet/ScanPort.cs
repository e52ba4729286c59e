// ScanPort: scans a serial port for drives (slave numbers 0 to 30) and prints the
// status of each one it finds.
//
//   ScanPort DEVICE|PORT [BAUD]
//
// POSIX: DEVICE is the drive bus's serial device (/dev/ttyUSB0, or the terminal that
// `zet sim` prints); a plain number is a port number instead (port n is /dev/ttyS<n-1>).
// Windows: PORT is n for COMn, or "COMn". BAUD defaults to 115200.
using System;
using Zetmotion;

internal static class ScanPort
{
    private static int Main(string[] args)
    {
        if (args.Length < 1)
        {
            Console.Error.WriteLine("usage: ScanPort DEVICE|PORT [BAUD]");
            return 2;
        }
        long baud = args.Length > 1 ? long.Parse(args[1]) : 115200;
        int number;
        try
        {
            using (Port port = int.TryParse(args[0], out number) ? new Port(number, null, baud) : new Port(args[0], baud))
            {
                port.Open(); // attaches every drive that answers
                Console.WriteLine(port + ": " + port.Drives.Count + " drive(s)");
                foreach (Drive drive in port.Drives)
                {
                    Snapshot s = drive.Snapshot();
                    Console.WriteLine("drive {0}: {1}; position {2}, velocity {3}, following error {4}; alarm: {5}",
                                      drive.Slave, s.Status.Names(), s.ActualPos, s.Velocity, s.PositionError,
                                      drive.AlarmText);
                }
            }
            return 0;
        }
        catch (ZetException e)
        {
            Console.Error.WriteLine(e.Message);
            return 1;
        }
    }
}
