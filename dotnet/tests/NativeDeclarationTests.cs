using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using NUnit.Framework;
using Zetmotion.Native;

namespace Zetmotion.Tests
{
    /// <summary>The import declarations, read by reflection, against the DLL's export tables (the
    /// lists the Windows suite checks the built DLLs with) and against include/zetmotion.h, so a
    /// name, a convention or an argument cannot drift on a platform this suite does not run on.</summary>
    [TestFixture]
    public class NativeDeclarationTests
    {
        private static readonly string Header = Paths.Read("include/zetmotion.h");

        private static HashSet<string> ExportTable(string file)
        {
            return new HashSet<string>(Paths.Read("tests/win32/" + file).Split('\n').Select(l => l.Trim())
                                                  .Where(l => l.Length > 0 && !l.StartsWith("#")));
        }

        private static List<KeyValuePair<MethodInfo, DllImportAttribute>> Imports(Type type)
        {
            var list = new List<KeyValuePair<MethodInfo, DllImportAttribute>>();
            foreach (var m in type.GetMethods(BindingFlags.Static | BindingFlags.NonPublic | BindingFlags.Public))
            {
                var a = (DllImportAttribute)m.GetCustomAttributes(typeof(DllImportAttribute), false).FirstOrDefault();
                Assert.IsTrue((m.Attributes & MethodAttributes.PinvokeImpl) != 0 == (a != null), m.Name);
                if (a != null) list.Add(new KeyValuePair<MethodInfo, DllImportAttribute>(m, a));
            }
            return list;
        }

        /// <summary>Bytes an argument takes on the 32-bit stack: 4 for each (integers and pointers).</summary>
        private static int StackBytes(MethodInfo m)
        {
            return m.GetParameters().Sum(p => p.ParameterType == typeof(long) || p.ParameterType == typeof(double) ? 8 : 4);
        }

        [Test]
        public void Win32DeclarationsAreTheExportTableOfThe32BitDll()
        {
            var imports = Imports(typeof(Win32Exports));
            Assert.AreEqual(64, imports.Count);
            Assert.AreEqual(ExportTable("expected_exports.txt").OrderBy(n => n),
                            imports.Select(i => i.Value.EntryPoint).OrderBy(n => n));
            foreach (var i in imports)
            {
                Assert.AreEqual(CallingConvention.StdCall, i.Value.CallingConvention, i.Key.Name);
                Assert.AreEqual(PlainExports.Library, i.Value.Value);
                Assert.IsTrue(i.Value.ExactSpelling, i.Key.Name);
                string entry = i.Value.EntryPoint;
                if (entry.StartsWith("_"))
                    Assert.AreEqual("_" + i.Key.Name + "@" + StackBytes(i.Key), entry); // the decoration stdcall gives
                else
                    Assert.AreEqual(i.Key.Name, entry);
            }
            Assert.AreEqual(13, imports.Count(i => i.Value.EntryPoint.StartsWith("_")));
        }

        [Test]
        public void PlainDeclarationsAreTheExportTableOfThe64BitDllAndTheSharedObject()
        {
            var imports = Imports(typeof(PlainExports));
            Assert.AreEqual(64, imports.Count);
            Assert.AreEqual(ExportTable("expected_exports_win64.txt").OrderBy(n => n),
                            imports.Select(i => i.Value.EntryPoint).OrderBy(n => n));
            foreach (var i in imports)
            {
                Assert.AreEqual(i.Key.Name, i.Value.EntryPoint);
                Assert.AreEqual(CallingConvention.Cdecl, i.Value.CallingConvention, i.Key.Name);
                Assert.IsTrue(i.Value.ExactSpelling, i.Key.Name);
            }
        }

        [Test]
        public void PosixDeclarationsAreTheWideTextFunctionsAndThePortDevice()
        {
            var imports = Imports(typeof(PosixExports));
            var win64 = ExportTable("expected_exports_win64.txt");
            Assert.AreEqual(new[] { "ZET_PrintCustomLog", "ZET_SetLogFileName", "ZET_SetLogPath", "ZET_SetPortDevice" },
                            imports.Select(i => i.Value.EntryPoint).OrderBy(n => n));
            foreach (var i in imports)
            {
                Assert.AreEqual(CallingConvention.Cdecl, i.Value.CallingConvention);
                Assert.IsTrue(win64.Contains(i.Value.EntryPoint) || i.Value.EntryPoint == "ZET_SetPortDevice");
                Assert.IsTrue(Regex.IsMatch(Header, @"ZET_SetPortDevice\(int32_t port, const char\* path\)"));
            }
        }

        /// <summary>Every ZET_API prototype of the header: name -> (result, argument types).</summary>
        private static Dictionary<string, KeyValuePair<string, List<string>>> Prototypes()
        {
            var d = new Dictionary<string, KeyValuePair<string, List<string>>>();
            foreach (Match m in Regex.Matches(Header, @"ZET_API\s+(\w+)\s+ZET_CALL\s+(\w+)\s*\(([^)]*)\)\s*;"))
            {
                var args = m.Groups[3].Value.Split(',').Select(a => Regex.Replace(a.Trim(), @"\s+", " "))
                            .Where(a => a.Length > 0 && a != "void")
                            .Select(a => Regex.Replace(a, @"\s*\w+$", "").Replace(" *", "*")).ToList();
                d[m.Groups[2].Value] = new KeyValuePair<string, List<string>>(m.Groups[1].Value, args);
            }
            return d;
        }

        /// <summary>The managed type a C argument type is declared with ("uint32_t*" -> UInt32&amp;).</summary>
        private static Type Managed(string c, bool posix)
        {
            switch (c)
            {
                case "int32_t": return typeof(int);
                case "uint32_t": return typeof(uint);
                case "int32_t*": return typeof(int).MakeByRefType();
                case "uint32_t*": return typeof(uint).MakeByRefType();
                case "uint16_t*": return typeof(ushort).MakeByRefType();
                case "uint8_t*": return typeof(byte).MakeByRefType();
                case "const uint8_t*": return typeof(byte[]);
                case "ZET_PosTableItem*":
                case "const ZET_PosTableItem*": return typeof(PosTableItem).MakeByRefType();
                case "ZET_SlaveInfo*": return typeof(SlaveInfo).MakeByRefType();
                case "const wchar_t*": return posix ? typeof(int[]) : typeof(string);
                case "const char*": return typeof(byte[]);
            }
            throw new ArgumentException("no managed type for " + c);
        }

        [TestCase(typeof(Win32Exports))]
        [TestCase(typeof(PlainExports))]
        [TestCase(typeof(PosixExports))]
        public void EveryDeclarationHasTheHeadersSignature(Type declaring)
        {
            var header = Prototypes();
            Assert.AreEqual(65, header.Count); // the 64 exports and ZET_SetPortDevice
            bool posix = declaring == typeof(PosixExports);
            foreach (var i in Imports(declaring))
            {
                var proto = header[i.Key.Name];
                Assert.AreEqual(proto.Key == "void" ? typeof(void) : typeof(int), i.Key.ReturnType, i.Key.Name);
                Assert.AreEqual(proto.Value.Select(c => Managed(c, posix)).ToArray(),
                                i.Key.GetParameters().Select(p => p.ParameterType).ToArray(), i.Key.Name);
                foreach (var p in i.Key.GetParameters())
                {
                    // An output is "out" (written by C); an input record or array is [In] only.
                    bool isConst = proto.Value[p.Position].StartsWith("const ");
                    if (p.ParameterType.IsByRef) Assert.AreEqual(!isConst, p.IsOut, i.Key.Name + " " + p.Name);
                    if (isConst && p.ParameterType != typeof(string)) Assert.IsTrue(p.IsIn, i.Key.Name + " " + p.Name);
                    var marshal = (MarshalAsAttribute)p.GetCustomAttributes(typeof(MarshalAsAttribute), false).FirstOrDefault();
                    if (p.ParameterType == typeof(string)) Assert.AreEqual(UnmanagedType.LPWStr, marshal.Value, i.Key.Name);
                }
            }
        }

        [Test]
        public void TheFacadeOffersEveryFunctionOfTheHeader()
        {
            var header = Prototypes();
            var facade = typeof(Exports).GetMethods(BindingFlags.Static | BindingFlags.NonPublic)
                                        .Where(m => m.Name.StartsWith("ZET_")).ToDictionary(m => m.Name);
            Assert.AreEqual(header.Keys.OrderBy(n => n), facade.Keys.OrderBy(n => n));
            foreach (var f in facade.Values)
                Assert.AreEqual(header[f.Name].Value.Count, f.GetParameters().Length, f.Name);
        }

        [Test]
        public void RecordsHaveTheSizesAndOffsetsOfTheHeader()
        {
            Assert.AreEqual(PosTableItem.Size, Marshal.SizeOf(typeof(PosTableItem)));
            Assert.AreEqual(58, PosTableItem.Size);
            Assert.AreEqual(SlaveInfo.Size, Marshal.SizeOf(typeof(SlaveInfo)));
            Assert.AreEqual(70, SlaveInfo.Size);
            string body = Regex.Match(Header, @"typedef struct ZET_SlaveInfo \{(.*?)\}", RegexOptions.Singleline).Groups[1].Value;
            var commented = Regex.Matches(body, @"(\w+)(?:\[\d+\])?;\s*/\*\s*offset (\d+)").Cast<Match>().ToList();
            Assert.AreEqual(13, commented.Count);
            foreach (Match m in commented)
            {
                string field = char.ToUpperInvariant(m.Groups[1].Value[0]) + m.Groups[1].Value.Substring(1);
                Assert.AreEqual(int.Parse(m.Groups[2].Value), (int)Marshal.OffsetOf(typeof(SlaveInfo), field), field);
            }
        }

        [TestCase(PlatformID.Win32NT, 4, (int)ExportFlavor.Win32)]
        [TestCase(PlatformID.Win32NT, 8, (int)ExportFlavor.Win64)]
        [TestCase(PlatformID.Unix, 8, (int)ExportFlavor.Posix)]
        [TestCase(PlatformID.Unix, 4, (int)ExportFlavor.Posix)]
        [TestCase(PlatformID.MacOSX, 8, (int)ExportFlavor.Posix)]
        public void TheDeclaringClassIsChosenByPlatformAndPointerSize(PlatformID platform, int pointer, int flavor)
        {
            Assert.AreEqual((ExportFlavor)flavor, Exports.FlavorOf(platform, pointer));
        }

        [Test]
        public void WideTextIsUtf32OnPosix()
        {
            Assert.AreEqual(new[] { 0x61, 0xE9, 0x1F600, 0 }, Wide.Utf32("a\u00e9\U0001F600"));
            Assert.IsNull(Wide.Utf32(null));
        }
    }
}
