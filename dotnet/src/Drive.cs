using System;
using Zetmotion.Native;

namespace Zetmotion
{
    /// <summary>One drive on a port (get it with <c>port[slave]</c> or <see cref="Port.Attach"/>):
    /// every family of the library as properties and methods. Each is a blocking call into the
    /// library that raises a <see cref="ZetException"/> subclass on failure. Every argument is
    /// checked first: a value the C type would cut to its low bits, or one outside its
    /// documented range, raises ArgumentOutOfRangeException naming the argument, and nothing
    /// is sent. A Drive belongs to one opening of its Port: once that Port is closed, every call
    /// raises <see cref="PortException"/>, even when a new Port took its number. Several threads
    /// may share a Drive.</summary>
    public sealed partial class Drive
    {
        private readonly Port _port;
        private readonly Port.Opening _opening;
        private readonly int _p;

        internal Drive(Port port, int slave, Port.Opening opening)
        {
            _port = port;
            _opening = opening;
            _p = port.Number;
            Slave = slave;
        }

        /// <summary>The drive's slave number (0 to 30).</summary>
        public int Slave { get; private set; }
        /// <summary>The Port this drive was attached on.</summary>
        public Port Port { get { return _port; } }

        /// <summary>"drive 1 on port 3 (/dev/pts/4)".</summary>
        public override string ToString() { return Where(); }

        // ------------------------------------------------------------ plumbing
        private string Where() { return ZetException.Where(_p, Slave, _port.Device); }

        private Port.CallScope Enter(string function) { return _port.Enter(_opening, function, Slave); }

        private void Done(int rc, string function)
        {
            if (rc == 0) return;
            int? exceptionCode = rc == (int)ResultCode.CommandError ? RefusalCode() : null;
            throw ZetException.For(rc, function, _p, Slave, _port.Device, exceptionCode);
        }

        // The drive's exception code of the call that just returned, asked within this
        // opening of the port: a new opening starts its codes afresh.
        private int? RefusalCode()
        {
            try
            {
                using (Enter("ZET_GetLastExceptionCode")) return ExceptionCodes.Library.Last(_p, Slave);
            }
            catch (PortException)
            {
                return null;
            }
        }

        private void NoteMoved() { _port.NoteMoved(this); }

        private delegate int Action2(int port, int slave);

        private void Do(Action2 fn, string function)
        {
            int rc;
            using (Enter(function)) rc = fn(_p, Slave);
            Done(rc, function);
        }

        // Cached delegates of the calls without arguments: no allocation per call.
        private static readonly Action2 ClearPositionFn = Exports.ZET_ClearPosition, MoveStopFn = Exports.ZET_MoveStop,
            EmergencyStopFn = Exports.ZET_EmergencyStop, HomeFn = Exports.ZET_MoveOriginSingleAxis,
            AlarmResetFn = Exports.ZET_ServoAlarmReset, SaveParametersFn = Exports.ZET_SaveAllParameters,
            ReloadMapsFn = Exports.ZET_IOAssignMapReadROM, TableSaveFn = Exports.ZET_PosTableWriteROM,
            TableReloadFn = Exports.ZET_PosTableReadROM, EraseFn = Exports.ZET_EraseFLASH,
            RebootBootFn = Exports.ZET_RebootBootROM, RebootRunFn = Exports.ZET_RebootRunROM;

        internal void DoClearPosition() { Do(ClearPositionFn, "ZET_ClearPosition"); }
        internal void DoTableSave() { Do(TableSaveFn, "ZET_PosTableWriteROM"); }
        internal void DoTableReload() { Do(TableReloadFn, "ZET_PosTableReadROM"); }
        internal void DoErase() { Do(EraseFn, "ZET_EraseFLASH"); }
        internal void DoRebootBoot() { Do(RebootBootFn, "ZET_RebootBootROM"); }
        internal void DoRebootRun() { Do(RebootRunFn, "ZET_RebootRunROM"); }

        // ------------------------------------------------------------ status and position
        /// <summary>Axis status flags (ZET_GetAxisStatus).</summary>
        public AxisStatus Status
        {
            get
            {
                uint v;
                int rc;
                using (Enter("ZET_GetAxisStatus")) rc = Exports.ZET_GetAxisStatus(_p, Slave, out v);
                Done(rc, "ZET_GetAxisStatus");
                return (AxisStatus)v;
            }
        }

        /// <summary>The whole status block from one moment, in one transaction (ZET_GetAllStatus).</summary>
        public Snapshot Snapshot()
        {
            uint inputs, outputs, axis;
            int cmd, act, err, vel;
            ushort word;
            int rc;
            using (Enter("ZET_GetAllStatus"))
                rc = Exports.ZET_GetAllStatus(_p, Slave, out inputs, out outputs, out axis, out cmd, out act, out err,
                                              out vel, out word);
            Done(rc, "ZET_GetAllStatus");
            return new Snapshot((AxisStatus)axis, cmd, act, err, vel, inputs, outputs, word);
        }

        private delegate int ReadInt(int port, int slave, out int value);

        private int Read(ReadInt fn, string function)
        {
            int v, rc;
            using (Enter(function)) rc = fn(_p, Slave, out v);
            Done(rc, function);
            return v;
        }

        private static readonly ReadInt CommandPosFn = Exports.ZET_GetCommandPos, ActualPosFn = Exports.ZET_GetActualPos,
            PosErrorFn = Exports.ZET_GetPosError, VelocityFn = Exports.ZET_GetActualVel;

        /// <summary>Command position in counts (ZET_GetCommandPos).</summary>
        public int CommandPos { get { return Read(CommandPosFn, "ZET_GetCommandPos"); } }
        /// <summary>Actual position in counts (ZET_GetActualPos).</summary>
        public int ActualPos { get { return Read(ActualPosFn, "ZET_GetActualPos"); } }
        /// <summary>Following error, command minus actual (ZET_GetPosError).</summary>
        public int PositionError { get { return Read(PosErrorFn, "ZET_GetPosError"); } }
        /// <summary>Actual velocity in counts per second (ZET_GetActualVel).</summary>
        public int Velocity { get { return Read(VelocityFn, "ZET_GetActualVel"); } }

        private delegate int ReadByte(int port, int slave, out byte value);

        private byte Read(ReadByte fn, string function)
        {
            byte v;
            int rc;
            using (Enter(function)) rc = fn(_p, Slave, out v);
            Done(rc, function);
            return v;
        }

        private static readonly ReadByte AlarmFn = Exports.ZET_GetAlarmType, PushStatusFn = Exports.ZET_GetPushStatus,
            TriggerStatusFn = Exports.ZET_TriggerOutput_Status;

        /// <summary>Alarm type, 0 for none (ZET_GetAlarmType).</summary>
        public int Alarm { get { return Read(AlarmFn, "ZET_GetAlarmType"); } }
        /// <summary>The alarm in words: "none", "servo off (motion refused)", "alarm N".</summary>
        public string AlarmText { get { return Alarms.Text(Alarm); } }

        /// <summary>Asks the drive to set its positions to 0 (ZET_ClearPosition).</summary>
        public void ClearPosition() { DoClearPosition(); }

        // ------------------------------------------------------------ servo
        /// <summary>Servo on or off (ZET_ServoEnable). A drive in alarm refuses to switch on:
        /// that raises <see cref="RefusedInAlarmException"/> naming the alarm, to be cleared
        /// with <see cref="ResetAlarm"/>.</summary>
        public void Servo(bool on)
        {
            int rc;
            using (Enter("ZET_ServoEnable")) rc = Exports.ZET_ServoEnable(_p, Slave, on ? 1 : 0);
            try
            {
                Done(rc, "ZET_ServoEnable");
            }
            catch (CommandException e)
            {
                int alarm = on ? AlarmAfterRefusal() : 0;
                if (alarm == 0) throw;
                throw new RefusedInAlarmException(Where() + ": the servo did not switch on: the drive is in alarm: " +
                                                  Alarms.Text(alarm) + "; call ResetAlarm() first, then ServoOn() " +
                                                  "(ZET_ServoEnable: RETURN_COMMAND_ERROR, code 130)", alarm, e);
            }
        }

        private int AlarmAfterRefusal()
        {
            try
            {
                return Alarm;
            }
            catch (CommandException)
            {
                return 0;
            }
        }

        /// <summary>Servo on (ZET_ServoEnable); see <see cref="Servo"/>.</summary>
        public void ServoOn() { Servo(true); }
        /// <summary>Servo off (ZET_ServoEnable).</summary>
        public void ServoOff() { Servo(false); }
        /// <summary>Clears the drive's alarm (ZET_ServoAlarmReset); switch the servo on again after.</summary>
        public void ResetAlarm() { Do(AlarmResetFn, "ZET_ServoAlarmReset"); }

        // ------------------------------------------------------------ motion
        /// <summary>Starts a move to <paramref name="position"/> (int32 counts) at
        /// <paramref name="velocity"/> (0 to 4294967295 counts/s) (ZET_MoveSingleAxisAbsPos).
        /// Returns once the drive acknowledged; see <see cref="WaitInPosition"/> and
        /// <see cref="MoveAbsAsync"/>.</summary>
        public void MoveAbs(long position, long velocity)
        {
            int pos = Check.Int32(position, "position");
            uint vel = Check.UInt32(velocity, "velocity");
            NoteMoved();
            int rc;
            using (Enter("ZET_MoveSingleAxisAbsPos")) rc = Exports.ZET_MoveSingleAxisAbsPos(_p, Slave, pos, vel);
            Done(rc, "ZET_MoveSingleAxisAbsPos");
        }

        /// <summary>Starts a move by <paramref name="distance"/> (int32) at <paramref name="velocity"/>
        /// (uint32) (ZET_MoveSingleAxisIncPos).</summary>
        public void MoveInc(long distance, long velocity)
        {
            int dist = Check.Int32(distance, "distance");
            uint vel = Check.UInt32(velocity, "velocity");
            NoteMoved();
            int rc;
            using (Enter("ZET_MoveSingleAxisIncPos")) rc = Exports.ZET_MoveSingleAxisIncPos(_p, Slave, dist, vel);
            Done(rc, "ZET_MoveSingleAxisIncPos");
        }

        /// <summary>Runs at <paramref name="velocity"/> (uint32) in <paramref name="direction"/>
        /// until stopped (ZET_MoveVelocity).</summary>
        public void MoveVelocity(long velocity, Direction direction = Direction.Positive)
        {
            Run(MoveVelocityFn, "ZET_MoveVelocity", velocity, direction);
        }

        /// <summary>Moves towards the limit in <paramref name="direction"/> at <paramref name="velocity"/>
        /// (uint32) (ZET_MoveToLimit).</summary>
        public void MoveToLimit(long velocity, Direction direction = Direction.Positive)
        {
            Run(MoveToLimitFn, "ZET_MoveToLimit", velocity, direction);
        }

        private delegate int RunFunction(int port, int slave, uint velocity, int direction);

        private static readonly RunFunction MoveVelocityFn = Exports.ZET_MoveVelocity, MoveToLimitFn = Exports.ZET_MoveToLimit;

        private void Run(RunFunction fn, string function, long velocity, Direction direction)
        {
            uint vel = Check.UInt32(velocity, "velocity");
            int dir = Check.Direction(direction);
            NoteMoved();
            int rc;
            using (Enter(function)) rc = fn(_p, Slave, vel, dir);
            Done(rc, function);
        }

        /// <summary>Starts the origin search (ZET_MoveOriginSingleAxis).</summary>
        public void Home()
        {
            NoteMoved();
            Do(HomeFn, "ZET_MoveOriginSingleAxis");
        }

        /// <summary>Decelerates to a stop (ZET_MoveStop), sent once; <see cref="StopUntilStanding"/>
        /// repeats it until the drive is seen standing.</summary>
        public void Stop() { Do(MoveStopFn, "ZET_MoveStop"); }

        /// <summary>Stops at once (ZET_EmergencyStop).</summary>
        public void EmergencyStop() { Do(EmergencyStopFn, "ZET_EmergencyStop"); }

        /// <summary>Push move with its nine values A to I (ZET_MovePush): a, b, g 0 to 4294967295;
        /// c, h int32; d, e, f, i 0 to 65535. On the simulator: to position c at velocity a, then
        /// towards h at velocity b.</summary>
        public void Push(long a, long b, long c, long d, long e, long f, long g, long h, long i)
        {
            uint va = Check.UInt32(a, "a"), vb = Check.UInt32(b, "b"), vg = Check.UInt32(g, "g");
            int vc = Check.Int32(c, "c"), vh = Check.Int32(h, "h");
            uint vd = (uint)Check.UInt16(d, "d"), ve = (uint)Check.UInt16(e, "e"), vf = (uint)Check.UInt16(f, "f"),
                 vi = (uint)Check.UInt16(i, "i");
            NoteMoved();
            int rc;
            using (Enter("ZET_MovePush")) rc = Exports.ZET_MovePush(_p, Slave, va, vb, vc, vd, ve, vf, vg, vh, vi);
            Done(rc, "ZET_MovePush");
        }

        /// <summary>ZET_GetPushStatus (simulator: 0 idle, 1 running, 2 contact, 3 no contact).</summary>
        public int PushStatus { get { return Read(PushStatusFn, "ZET_GetPushStatus"); } }

        /// <summary>Arms (<paramref name="run"/>) or disarms the trigger output (ZET_TriggerOutput_RunA):
        /// pulses at start + k * interval for k below count (start int32, interval uint32, count
        /// 0 to 65535).</summary>
        public void TriggerOutput(bool run, long start = 0, long interval = 0, long count = 0)
        {
            int s = Check.Int32(start, "start");
            uint iv = Check.UInt32(interval, "interval");
            uint n = (uint)Check.UInt16(count, "count");
            int rc;
            using (Enter("ZET_TriggerOutput_RunA")) rc = Exports.ZET_TriggerOutput_RunA(_p, Slave, run ? 1 : 0, s, iv, n);
            Done(rc, "ZET_TriggerOutput_RunA");
        }

        /// <summary>ZET_TriggerOutput_Status (simulator: 0 off, 1 armed, 2 done).</summary>
        public int TriggerStatus { get { return Read(TriggerStatusFn, "ZET_TriggerOutput_Status"); } }

        // ------------------------------------------------------------ parameters
        private delegate int ReadNumbered(int port, int slave, int number, out int value);

        private static readonly ReadNumbered GetParameterFn = Exports.ZET_GetParameter,
            GetRomParameterFn = Exports.ZET_GetROMParameter;

        private int Read(ReadNumbered fn, string function, int number)
        {
            int v, rc;
            using (Enter(function)) rc = fn(_p, Slave, number, out v);
            Done(rc, function);
            return v;
        }

        /// <summary>Working value of parameter <paramref name="number"/> 0 to 255 (ZET_GetParameter).</summary>
        public int GetParameter(int number)
        {
            return Read(GetParameterFn, "ZET_GetParameter", Check.Parameter(number, "number"));
        }

        /// <summary>Stored (ROM) value of parameter <paramref name="number"/> 0 to 255 (ZET_GetROMParameter).</summary>
        public int GetRomParameter(int number)
        {
            return Read(GetRomParameterFn, "ZET_GetROMParameter", Check.Parameter(number, "number"));
        }

        /// <summary>Working value of parameter <paramref name="number"/> 0 to 255 := <paramref name="value"/>
        /// (int32) (ZET_SetParameter).</summary>
        public void SetParameter(int number, long value)
        {
            int n = Check.Parameter(number, "number"), v = Check.Int32(value, "value");
            int rc;
            using (Enter("ZET_SetParameter")) rc = Exports.ZET_SetParameter(_p, Slave, n, v);
            Done(rc, "ZET_SetParameter");
        }

        /// <summary>Saves every working parameter to ROM (ZET_SaveAllParameters, up to 5 s).</summary>
        public void SaveParameters() { Do(SaveParametersFn, "ZET_SaveAllParameters"); }

        // ------------------------------------------------------------ digital I/O and maps
        private delegate int ReadUInt(int port, int slave, out uint value);

        private static readonly ReadUInt InputsFn = Exports.ZET_GetIOInput, OutputsFn = Exports.ZET_GetIOOutput,
            RomErasedFn = Exports.ZET_IsROMErased, RunRomFn = Exports.ZET_IsRunROMExist;

        private uint Read(ReadUInt fn, string function)
        {
            uint v;
            int rc;
            using (Enter(function)) rc = fn(_p, Slave, out v);
            Done(rc, function);
            return v;
        }

        internal bool RomErased { get { return Read(RomErasedFn, "ZET_IsROMErased") != 0; } }
        internal bool RunRomPresent { get { return Read(RunRomFn, "ZET_IsRunROMExist") != 0; } }

        /// <summary>Input status word (ZET_GetIOInput).</summary>
        public uint Inputs { get { return Read(InputsFn, "ZET_GetIOInput"); } }
        /// <summary>Output status word (ZET_GetIOOutput).</summary>
        public uint Outputs { get { return Read(OutputsFn, "ZET_GetIOOutput"); } }

        /// <summary>Output register <paramref name="index"/> 0 to 8 gets <paramref name="value"/> 0 to
        /// 65535 (ZET_SetIOOutput).</summary>
        public void SetOutput(int index, long value)
        {
            int i = Check.OutputIndex(index), v = Check.UInt16(value, "value");
            int rc;
            using (Enter("ZET_SetIOOutput")) rc = Exports.ZET_SetIOOutput(_p, Slave, i, v);
            Done(rc, "ZET_SetIOOutput");
        }

        private delegate int ReadMap(int port, int slave, int entry, out uint value, out byte b);
        private delegate int WriteMap(int port, int slave, int entry, uint value, int b);

        private static readonly ReadMap InputMapFn = Exports.ZET_GetInputAssignMap, OutputMapFn = Exports.ZET_GetOutputAssignMap;
        private static readonly WriteMap SetInputMapFn = Exports.ZET_SetInputAssignMap,
            SetOutputMapFn = Exports.ZET_SetOutputAssignMap;

        private AssignEntry GetMap(ReadMap fn, string function, int entry)
        {
            int e = Check.MapEntry(entry);
            uint v;
            byte b;
            int rc;
            using (Enter(function)) rc = fn(_p, Slave, e, out v, out b);
            Done(rc, function);
            return new AssignEntry(v, b);
        }

        private void SetMap(WriteMap fn, string function, int entry, long value, int b)
        {
            int e = Check.MapEntry(entry), vb = Check.MapByte(b);
            uint v = Check.UInt32(value, "value");
            int rc;
            using (Enter(function)) rc = fn(_p, Slave, e, v, vb);
            Done(rc, function);
        }

        /// <summary>Entry 0 to 255 of the input assignment map (ZET_GetInputAssignMap).</summary>
        public AssignEntry InputMap(int entry) { return GetMap(InputMapFn, "ZET_GetInputAssignMap", entry); }
        /// <summary>Entry 0 to 255 of the output assignment map (ZET_GetOutputAssignMap).</summary>
        public AssignEntry OutputMap(int entry) { return GetMap(OutputMapFn, "ZET_GetOutputAssignMap", entry); }

        /// <summary>Entry 0 to 255 of the input map := (value uint32, byte 0 to 255) (ZET_SetInputAssignMap).</summary>
        public void SetInputMap(int entry, long value, int b)
        {
            SetMap(SetInputMapFn, "ZET_SetInputAssignMap", entry, value, b);
        }

        /// <summary>Entry 0 to 255 of the output map := (value uint32, byte 0 to 255) (ZET_SetOutputAssignMap).</summary>
        public void SetOutputMap(int entry, long value, int b)
        {
            SetMap(SetOutputMapFn, "ZET_SetOutputAssignMap", entry, value, b);
        }

        /// <summary>Reloads both assignment maps from ROM (ZET_IOAssignMapReadROM).</summary>
        public void ReloadMaps() { Do(ReloadMapsFn, "ZET_IOAssignMapReadROM"); }

        // ------------------------------------------------------------ position table, firmware
        /// <summary>The position table: <c>drive.Table.Read(3)</c>, <c>drive.Table.Run(3)</c>.</summary>
        public PositionTable Table { get { return new PositionTable(this); } }

        /// <summary>Firmware memory service: erase, write with progress, restart.</summary>
        public Firmware Firmware { get { return new Firmware(this); } }

        internal PosTableItem TableRead(int item)
        {
            PosTableItem v;
            int rc;
            using (Enter("ZET_PosTableReadItem")) rc = Exports.ZET_PosTableReadItem(_p, Slave, item, out v);
            Done(rc, "ZET_PosTableReadItem");
            return v;
        }

        internal void TableWrite(int item, PosTableItem value)
        {
            int rc;
            using (Enter("ZET_PosTableWriteItem")) rc = Exports.ZET_PosTableWriteItem(_p, Slave, item, ref value);
            Done(rc, "ZET_PosTableWriteItem");
        }

        internal int TableReadField(int item, int selector)
        {
            int v, rc;
            using (Enter("ZET_PosTableReadOneItem")) rc = Exports.ZET_PosTableReadOneItem(_p, Slave, item, selector, out v);
            Done(rc, "ZET_PosTableReadOneItem");
            return v;
        }

        internal void TableWriteField(int item, int selector, int value)
        {
            int rc;
            using (Enter("ZET_PosTableWriteOneItem")) rc = Exports.ZET_PosTableWriteOneItem(_p, Slave, item, selector, value);
            Done(rc, "ZET_PosTableWriteOneItem");
        }

        internal void TableRun(int item, int mode)
        {
            NoteMoved();
            int rc;
            string function = mode == 1 ? "ZET_PosTableRunItem" : "ZET_PosTableSingleRunItem";
            using (Enter(function))
                rc = mode == 1 ? Exports.ZET_PosTableRunItem(_p, Slave, item)
                               : Exports.ZET_PosTableSingleRunItem(_p, Slave, mode == 3 ? 1 : 0, item);
            Done(rc, function);
        }

        internal void FlashWrite(uint address, byte[] block, int length)
        {
            int rc;
            using (Enter("ZET_WriteFLASH")) rc = Exports.ZET_WriteFLASH(_p, Slave, address, block, length);
            Done(rc, "ZET_WriteFLASH");
        }

        // ------------------------------------------------------------ raw registers, identity
        /// <summary>One 16-bit register 0 to 65535 (ZET_ReadWordRegister).</summary>
        public ushort ReadWord(int register)
        {
            int r = Check.Register(register);
            ushort v;
            int rc;
            using (Enter("ZET_ReadWordRegister")) rc = Exports.ZET_ReadWordRegister(_p, Slave, r, out v);
            Done(rc, "ZET_ReadWordRegister");
            return v;
        }

        /// <summary>Two registers from <paramref name="register"/> as one 32-bit value, upper half
        /// first (ZET_ReadDwordRegister).</summary>
        public uint ReadDword(int register)
        {
            int r = Check.Register(register);
            uint v;
            int rc;
            using (Enter("ZET_ReadDwordRegister")) rc = Exports.ZET_ReadDwordRegister(_p, Slave, r, out v);
            Done(rc, "ZET_ReadDwordRegister");
            return v;
        }

        /// <summary>Gives the drive the slave number <paramref name="newSlave"/> 0 to 30 (ZET_SetIDValue).
        /// The library keeps it attached under the old one; <see cref="Port.Renumber"/> does the
        /// whole change. A number another attached drive of the port has is refused (two drives
        /// would answer it).</summary>
        public void SetSlaveNumber(int newSlave)
        {
            int n = Check.Slave(newSlave, "newSlave");
            if (n != Slave && _port.IsAttachedHere(n))
                throw new ArgumentException("newSlave " + n + " is attached on port " + _p + " already: two drives " +
                                            "would answer it", "newSlave");
            int rc;
            using (Enter("ZET_SetIDValue")) rc = Exports.ZET_SetIDValue(_p, Slave, n, 0);
            Done(rc, "ZET_SetIDValue");
        }

        /// <summary>Identity and information block (ZET_GetSlaveInfoEx).</summary>
        public SlaveInfo Info()
        {
            SlaveInfo v;
            int rc;
            using (Enter("ZET_GetSlaveInfoEx")) rc = Exports.ZET_GetSlaveInfoEx(_p, Slave, out v);
            Done(rc, "ZET_GetSlaveInfoEx");
            return v;
        }

        // ------------------------------------------------------------ vendor
        /// <summary>Sets parameter 0 to 255 to <paramref name="value"/> (int32) through the vendor
        /// function (ZET_Drive2SetParam).</summary>
        public void VendorSetParameter(int parameter, long value)
        {
            int n = Check.Parameter(parameter), v = Check.Int32(value, "value");
            int rc;
            using (Enter("ZET_Drive2SetParam")) rc = Exports.ZET_Drive2SetParam(_p, Slave, n, v);
            Done(rc, "ZET_Drive2SetParam");
        }

        /// <summary>Numbered drive function 0 to 255 with a 16-bit argument (0 to 65535) and an int32
        /// one (ZET_Drive2Function).</summary>
        public VendorResult VendorFunction(int function, long arg16 = 0, long arg32 = 0)
        {
            int f = Check.UInt8(function, "function"), a16 = Check.UInt16(arg16, "arg16"), a32 = Check.Int32(arg32, "arg32");
            ushort r16;
            uint r32;
            int rc;
            using (Enter("ZET_Drive2Function")) rc = Exports.ZET_Drive2Function(_p, Slave, f, a16, a32, out r16, out r32);
            Done(rc, "ZET_Drive2Function");
            return new VendorResult(r16, r32);
        }
    }
}
