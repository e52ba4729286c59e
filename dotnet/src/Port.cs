using System;
using System.Collections.Generic;
using System.Threading;
using Zetmotion.Native;

namespace Zetmotion
{
    /// <summary>A serial port of the library: port <see cref="Number"/> (COMn on Windows; on
    /// POSIX the <see cref="Device"/>, else /dev/ttyS&lt;n-1&gt;), opened at <see cref="Baud"/>.
    /// <code>
    /// using (var port = new Port("/dev/ttyUSB0").Open(new[] { 1 }))
    /// {
    ///     Drive drive = port[1];
    ///     drive.ServoOn();
    /// }
    /// </code>
    /// One Port per port number in a process: a number another Port holds (not closed yet)
    /// is refused with <see cref="PortException"/>, since two Port objects would share, and
    /// close, one port of the library. Leaving a using block (<see cref="Dispose"/>) first stops
    /// every drive this Port told to move that is still moving, repeating the stop until it is
    /// seen standing, then closes; <see cref="Close"/> closes without stopping anything.
    /// Thread safety: a Port and its drives may be used from several threads; the library runs
    /// the commands of one port one after another.</summary>
    public sealed class Port : IDisposable
    {
        // Lock order: _lock first; NumbersLock and _callsLock only after it, never one inside
        // the other. A drive call takes none of them (Enter, Leave).
        private static readonly object NumbersLock = new object(); // guards Held
        private static readonly Dictionary<int, Port> Held = new Dictionary<int, Port>();

        private readonly object _lock = new object(); // guards _drives, _moved and open/close
        private readonly Dictionary<int, Drive> _drives = new Dictionary<int, Drive>();
        private readonly Dictionary<int, Drive> _moved = new Dictionary<int, Drive>(); // told to move since the opening
        private readonly object _callsLock = new object(); // guards _releasePending and the number's release
        private Opening _opening; // null while closed; a Drive works only with the opening it came from
        private int _running;     // drive calls under way
        private bool _releasePending;
        private bool _holdsNumber;

        /// <summary>One opening of a Port: its drives hold it, and their calls go through only
        /// while the Port is still in it.</summary>
        internal sealed class Opening { }

        /// <summary>The port number (0 to 255).</summary>
        public int Number { get; private set; }
        /// <summary>The device path (POSIX) or "COMn" (Windows), or null for the number's default device.</summary>
        public string Device { get; private set; }
        /// <summary>The baud rate the port opens at (8N1).</summary>
        public uint Baud { get; private set; }

        /// <summary>Port <paramref name="number"/> 0 to 255, with <paramref name="device"/> mapped to
        /// it on POSIX (null: /dev/ttyS&lt;n-1&gt;), at <paramref name="baud"/>. Reserves the number;
        /// nothing opens until <see cref="Open()"/>.</summary>
        public Port(int number, string device = null, long baud = 115200)
        {
            Init(Check.PortNumber(number), device, baud);
        }

        /// <summary>The port of <paramref name="device"/>: on Windows "COMn" (port n); on POSIX a
        /// device path or network address, mapped to the lowest port number 1 to 255 no other
        /// Port of this process holds.</summary>
        public Port(string device, long baud = 115200)
        {
            Check.NotNull(device, "device");
            int number;
            if (Exports.Flavor != ExportFlavor.Posix)
            {
                string d = device.StartsWith(@"\\.\", StringComparison.Ordinal) ? device.Substring(4) : device;
                if (!d.StartsWith("COM", StringComparison.OrdinalIgnoreCase) || !int.TryParse(d.Substring(3), out number))
                    throw new ArgumentException("on Windows the device is COMn, not '" + device + "'", "device");
                Init(Check.PortNumber(number, "device"), device, baud);
                return;
            }
            Init(-1, device, baud);
        }

        private void Init(int number, string device, long baud)
        {
            if (device != null && (device.Length == 0 || device.IndexOf('\0') >= 0))
                throw new ArgumentException("device is a path, not '" + device + "'", "device");
            Baud = Check.Baud(baud);
            Device = device;
            Number = TakeNumber(number, this);
            _holdsNumber = true;
        }

        // ------------------------------------------------------------ port numbers of the process
        private static int TakeNumber(int wanted, Port holder)
        {
            lock (NumbersLock)
            {
                if (wanted < 0)
                {
                    for (int n = 1; n <= 255 && wanted < 0; ++n)
                        if (!Held.ContainsKey(n)) wanted = n;
                    if (wanted < 0) throw new PortException("every port number 1 to 255 is in use in this process");
                }
                Port other;
                if (Held.TryGetValue(wanted, out other) && other != holder)
                    throw new PortException("port " + wanted + " is held already in this process by another Port; " +
                                            "close that first, or use it (one Port per port number)", port: wanted);
                Held[wanted] = holder;
                return wanted;
            }
        }

        private static void ReleaseNumber(int number, Port holder)
        {
            lock (NumbersLock)
            {
                Port other;
                if (Held.TryGetValue(number, out other) && other == holder) Held.Remove(number);
            }
        }

        // ------------------------------------------------------------ life cycle
        /// <summary>True between <see cref="Open()"/> and <see cref="Close"/> (or the detach of the last drive).</summary>
        public bool IsOpen { get { return Volatile.Read(ref _opening) != null; } }

        /// <summary>Opens the port and attaches every drive 0 to 30 that answers (ZET_Connect:
        /// more than a second and a half on a bus with few drives). A port where no drive
        /// answers, or whose device did not open, raises <see cref="PortException"/>.</summary>
        public Port Open()
        {
            lock (_lock)
            {
                if (IsOpen) return this;
                HoldNumber();
                MapDevice();
                if (Exports.ZET_Connect(Number, Baud) != 1)
                {
                    GiveNumberBack();
                    throw new PortException(Where(null) + ": no drive answered at " + Baud + " baud, or the device " +
                                            "did not open (ZET_Connect)", null, "ZET_Connect", Number, null, Device);
                }
                BeginOpening();
                for (int s = Limits.SlaveMin; s <= Limits.SlaveMax; ++s)
                    if (Exports.ZET_IsSlaveExist(Number, s) == 1) _drives[s] = new Drive(this, s, _opening);
                return this;
            }
        }

        /// <summary>Opens the port and attaches the drives <paramref name="slaves"/> (0 to 30,
        /// all checked first); one that does not answer raises <see cref="NotAttachedException"/>
        /// and closes the port again. An empty list only opens.</summary>
        public Port Open(IEnumerable<int> slaves)
        {
            var wanted = new List<int>();
            foreach (int s in Check.NotNull(slaves, "slaves")) wanted.Add(Check.Slave(s, "slaves"));
            lock (_lock)
            {
                if (!IsOpen)
                {
                    HoldNumber();
                    MapDevice();
                    if (Exports.ZET_OpenPort(Number, Baud) != 1)
                    {
                        GiveNumberBack();
                        throw new PortException(Where(null) + ": the device did not open at " + Baud + " baud (missing, " +
                                                "busy or not a serial device)", null, "ZET_OpenPort", Number, null, Device);
                    }
                    BeginOpening();
                }
            }
            try
            {
                foreach (int s in wanted) Attach(s);
            }
            catch
            {
                Close();
                throw;
            }
            return this;
        }

        /// <summary>Closes the port; its drives refuse every call from now on (PortException),
        /// even when a new Port takes the number. Stops nothing. Closing twice does nothing.</summary>
        public void Close()
        {
            lock (_lock)
            {
                if (IsOpen)
                {
                    EndOpening();
                    Exports.ZET_Close(Number);
                }
                _drives.Clear();
                _moved.Clear();
                GiveNumberBack();
            }
        }

        /// <summary>Stops every drive this Port told to move that is still moving (repeating the
        /// stop until it stands, up to <see cref="Drive.StopTimeout"/> each), then closes. A using
        /// block ends here, whether it was left normally or by an exception: Dispose cannot tell
        /// the two apart, so it stops what is still moving either way. Never raises for a stop.</summary>
        public void Dispose()
        {
            try
            {
                StopMoving();
            }
            finally
            {
                Close();
            }
        }

        /// <summary>Stops each drive this Port told to move since it opened that is still moving
        /// (or whose state cannot be read); true when all of them were seen standing. Never raises.</summary>
        public bool StopMoving()
        {
            List<Drive> moved;
            lock (_lock) moved = IsOpen ? new List<Drive>(_moved.Values) : new List<Drive>();
            bool all = true;
            foreach (var d in moved)
            {
                try
                {
                    if (!d.Snapshot().Busy) continue;
                }
                catch (Exception)
                {
                    // unknown: stop it anyway
                }
                all &= d.StopUntilStanding();
            }
            return all;
        }

        private void MapDevice()
        {
            if (Exports.Flavor == ExportFlavor.Posix && Device != null) Exports.ZET_SetPortDevice(Number, Device);
        }

        private void HoldNumber()
        {
            lock (_callsLock)
            {
                if (_releasePending) // closed while a call ran: the number is still ours
                {
                    _releasePending = false;
                    _holdsNumber = true;
                }
            }
            if (!_holdsNumber)
            {
                TakeNumber(Number, this);
                _holdsNumber = true;
            }
        }

        private void GiveNumberBack()
        {
            if (!_holdsNumber) return;
            _holdsNumber = false;
            bool release;
            lock (_callsLock)
            {
                _releasePending = true;
                release = Volatile.Read(ref _running) == 0;
                if (release) _releasePending = false;
            }
            if (release) ReleaseNumber(Number, this);
        }

        private void BeginOpening()
        {
            _moved.Clear();
            Interlocked.Exchange(ref _opening, new Opening());
        }

        private void EndOpening()
        {
            // A full fence: a call that counted itself before this sees no opening, or is
            // counted when the number's release looks at _running.
            Interlocked.Exchange(ref _opening, null);
        }

        // ------------------------------------------------------------ drive calls
        // A drive call: Enter, the C call, Leave. No lock on this path. A call that entered
        // before Close keeps the number reserved until it leaves; one that enters after sees
        // the opening gone and sends nothing.
        internal CallScope Enter(Opening opening, string function, int slave)
        {
            Interlocked.Increment(ref _running);
            if (opening == null || opening != Volatile.Read(ref _opening))
            {
                Leave();
                throw new PortException(ZetException.Where(Number, slave, Device) + ": this drive's port was closed " +
                                        "(the handle is from before; open a Port and take the drive from it)",
                                        (int)ResultCode.InvalidPort, function, Number, slave, Device);
            }
            return new CallScope(this);
        }

        internal void Leave()
        {
            if (Interlocked.Decrement(ref _running) != 0 || !Volatile.Read(ref _releasePending)) return;
            bool release;
            lock (_callsLock)
            {
                release = _releasePending && Volatile.Read(ref _running) == 0;
                if (release) _releasePending = false;
            }
            if (release) ReleaseNumber(Number, this);
        }

        /// <summary>Ends a drive call when disposed (a struct: no allocation per call).</summary>
        internal struct CallScope : IDisposable
        {
            private readonly Port _port;
            internal CallScope(Port port) { _port = port; }
            public void Dispose() { _port.Leave(); }
        }

        internal void NoteMoved(Drive drive)
        {
            lock (_lock) _moved[drive.Slave] = drive;
        }

        // ------------------------------------------------------------ drives
        /// <summary>Attaches the drive with slave number <paramref name="slave"/> 0 to 30 (the
        /// identification request) and returns it; an attached drive is returned at once.</summary>
        public Drive Attach(int slave)
        {
            slave = Check.Slave(slave);
            lock (_lock)
            {
                RequireOpen("ZET_AttachSlave", slave);
                Drive d;
                if (_drives.TryGetValue(slave, out d)) return d;
                if (Exports.ZET_AttachSlave(Number, slave) != 1)
                    throw new NotAttachedException(ZetException.Where(Number, slave, Device) + ": the drive did not answer the " +
                                                   "identification request, so it is not attached (check the slave number, " +
                                                   "the baud rate and the wiring)", (int)ResultCode.InvalidSlave,
                                                   "ZET_AttachSlave", Number, slave, Device);
                d = new Drive(this, slave, _opening);
                _drives[slave] = d;
                return d;
            }
        }

        /// <summary>Detaches the drive; the library closes the port with its last drive (this Port is
        /// then closed too, as by <see cref="Close"/>).</summary>
        public void Detach(int slave)
        {
            slave = Check.Slave(slave);
            lock (_lock)
            {
                if (!IsOpen || !_drives.Remove(slave)) return;
                _moved.Remove(slave);
                Exports.ZET_DetachSlave(Number, slave);
                if (_drives.Count == 0)
                {
                    EndOpening();
                    GiveNumberBack();
                }
            }
        }

        /// <summary>True when the drive is attached and answers identification now (false on a
        /// closed port, where nothing is sent).</summary>
        public bool Ping(int slave)
        {
            slave = Check.Slave(slave);
            lock (_lock) return IsOpen && Exports.ZET_IsSlaveExist(Number, slave) == 1;
        }

        /// <summary>Probes the slave numbers not yet attached (ZET_Connect), attaches those that
        /// answer and returns every attached drive by slave number. A closed port raises
        /// <see cref="PortException"/> (it is not opened again).</summary>
        public IList<Drive> Scan()
        {
            lock (_lock)
            {
                RequireOpen("ZET_Connect", null);
                Exports.ZET_Connect(Number, Baud);
                for (int s = Limits.SlaveMin; s <= Limits.SlaveMax; ++s)
                    if (!_drives.ContainsKey(s) && Exports.ZET_IsSlaveExist(Number, s) == 1)
                        _drives[s] = new Drive(this, s, _opening);
            }
            return Drives;
        }

        /// <summary>Gives drive <paramref name="oldSlave"/> the number <paramref name="newSlave"/> and
        /// returns it under the new number: renumbered, attached under the new number, then
        /// detached under the old one (so the port stays open when it is the only drive).</summary>
        public Drive Renumber(int oldSlave, int newSlave)
        {
            oldSlave = Check.Slave(oldSlave, "oldSlave");
            newSlave = Check.Slave(newSlave, "newSlave");
            Drive d = Attach(oldSlave);
            if (newSlave == oldSlave) return d;
            d.SetSlaveNumber(newSlave);
            Drive renumbered = Attach(newSlave);
            Detach(oldSlave);
            return renumbered;
        }

        /// <summary>The drive with this slave number, attached first if needed.</summary>
        public Drive this[int slave] { get { return Attach(slave); } }

        /// <summary>The attached drives, by slave number.</summary>
        public IList<Drive> Drives
        {
            get
            {
                lock (_lock)
                {
                    var keys = new List<int>(_drives.Keys);
                    keys.Sort();
                    var list = new List<Drive>();
                    foreach (int k in keys) list.Add(_drives[k]);
                    return list.AsReadOnly();
                }
            }
        }

        internal bool IsAttachedHere(int slave)
        {
            lock (_lock) return _drives.ContainsKey(slave);
        }

        private void RequireOpen(string function, int? slave)
        {
            if (!IsOpen)
                throw new PortException(Where(null) + ": the port is not open", (int)ResultCode.InvalidPort, function,
                                        Number, slave, Device);
        }

        private string Where(int? slave) { return ZetException.Where(Number, slave, Device); }

        /// <summary>"port 3 (/dev/pts/4), 115200 baud, open".</summary>
        public override string ToString()
        {
            return Where(null) + ", " + Baud + " baud, " + (IsOpen ? "open" : "closed");
        }
    }
}
