using System;
using System.Collections.Generic;
using System.Linq;
using System.Text.RegularExpressions;
using NUnit.Framework;

namespace Zetmotion.Tests
{
    /// <summary>The facts mirrored from the C headers, read back from the headers: result codes
    /// with their names and words, status bits, alarm names and argument ranges.</summary>
    [TestFixture]
    public class MirrorTests
    {
        private static readonly string Header = Paths.Read("include/zetmotion.h");
        private static readonly string TextHeader = Paths.Read("include/zetmotion_text.h");
        private static readonly string Profile = Paths.Read("include/zetmotion_drive.h");

        /// <summary>"case NAME: return "words";" of one function, the words joined across lines.</summary>
        private static Dictionary<string, string> Cases(string source, string function)
        {
            string body = Regex.Match(source, function + @"\([^)]*\) \{(.*?)\n\}", RegexOptions.Singleline).Groups[1].Value;
            var cases = new Dictionary<string, string>();
            foreach (Match m in Regex.Matches(body, @"(case (\w+)|default):\s*return\s+((?:""[^""]*""\s*)+);"))
            {
                string words = string.Concat(Regex.Matches(m.Groups[3].Value, @"""([^""]*)""").Cast<Match>().Select(x => x.Groups[1].Value));
                cases[m.Groups[2].Success && m.Groups[2].Value != "" ? m.Groups[2].Value : "default"] = words;
            }
            return cases;
        }

        [Test]
        public void ResultTableMirrorsTheHeaders()
        {
            var defined = Regex.Matches(Header, @"#define (RETURN_\w+)\s+(\d+)").Cast<Match>()
                               .ToDictionary(m => m.Groups[1].Value, m => int.Parse(m.Groups[2].Value));
            Assert.AreEqual(12, defined.Count);
            Assert.AreEqual(defined, Results.All.ToDictionary(r => r.Name, r => (int)r.Code));
            Assert.AreEqual(defined.Values.OrderBy(v => v), Enum.GetValues(typeof(ResultCode)).Cast<int>().OrderBy(v => v));
            var texts = Cases(TextHeader, "ZET_ResultText");
            var names = Cases(TextHeader, "ZET_ResultName");
            foreach (var row in Results.All)
            {
                Assert.AreEqual(texts[row.Name], row.Text, row.Name);
                Assert.AreEqual(names[row.Name], row.Name);
            }
            Assert.AreEqual(texts["default"], Results.Text(99));
            Assert.AreEqual(names["default"], Results.Name(99));
        }

        [Test]
        public void ExceptionNamesMirrorTheTextHeader()
        {
            var names = Cases(TextHeader, "ZET_ExceptionName");
            Assert.AreEqual(11, names.Count); // ten codes and the default
            foreach (var c in names)
                Assert.AreEqual(c.Value, Results.ExceptionName(c.Key == "default" ? 0x42 : int.Parse(c.Key)), c.Key);
            Assert.AreEqual(names["default"], Results.ExceptionName(9));
        }

        [Test]
        public void EveryFailureCodeHasItsExceptionWithItsWords()
        {
            foreach (var row in Results.All)
            {
                if (row.Code == ResultCode.Ok)
                {
                    Assert.IsNull(row.Exception);
                    continue;
                }
                ZetException e = ZetException.For((int)row.Code, "ZET_X", 3, 1, "/dev/x");
                Assert.AreEqual(row.Exception, e.GetType(), row.Name);
                Assert.AreEqual((int)row.Code, e.Code);
                Assert.AreEqual(row.Code, e.Result);
                Assert.AreEqual("drive 1 on port 3 (/dev/x): " + row.Text + " (ZET_X: " + row.Name + ", code " + (int)row.Code + ")",
                                e.Message);
                bool transport = (int)row.Code >= 5 && (int)row.Code <= 11;
                Assert.AreEqual(transport, e is TransportException, row.Name);
            }
        }

        private static Dictionary<string, long> Defines(string prefix)
        {
            return Regex.Matches(Profile, @"#define ZET_" + prefix + @"(\w+)\s+(0x[0-9A-Fa-f]+|\d+)u?\b").Cast<Match>()
                        .ToDictionary(m => m.Groups[1].Value, m => m.Groups[2].Value.StartsWith("0x")
                                          ? Convert.ToInt64(m.Groups[2].Value.Substring(2), 16) : long.Parse(m.Groups[2].Value));
        }

        private static string Pascal(string cName)
        {
            return string.Concat(cName.Split('_').Select(w => w.Substring(0, 1) + w.Substring(1).ToLowerInvariant()));
        }

        [Test]
        public void StatusBitsMirrorTheProfile()
        {
            var bits = Defines("AXIS_");
            long count = bits["BIT_COUNT"];
            bits.Remove("BIT_COUNT");
            Assert.AreEqual(count, AxisStatusText.BitCount);
            Assert.AreEqual(count, bits.Count);
            foreach (var bit in bits)
                Assert.AreEqual(bit.Value, (long)(uint)Enum.Parse(typeof(AxisStatus), Pascal(bit.Key)), bit.Key);
            var names = Cases(Profile, "ZET_AxisBitName");
            for (int b = 0; b < count; ++b) Assert.AreEqual(names[b.ToString()], AxisStatusText.BitName(b));
            Assert.IsNull(AxisStatusText.BitName((int)count));
            string mask = Regex.Match(Profile, @"#define ZET_AXIS_BUSY_MASK\s+\\\s*\((.*?)\)", RegexOptions.Singleline).Groups[1].Value;
            var inMask = Regex.Matches(mask, @"ZET_AXIS_(\w+)").Cast<Match>().Select(m => Pascal(m.Groups[1].Value)).ToList();
            Assert.AreEqual(5, inMask.Count);
            Assert.AreEqual(inMask.Aggregate(0u, (acc, n) => acc | (uint)Enum.Parse(typeof(AxisStatus), n)), (uint)AxisStatus.Busy);
        }

        [Test]
        public void AlarmNamesMirrorTheProfile()
        {
            var types = Defines("ALARM_");
            Assert.AreEqual(types, new Dictionary<string, long>
            {
                { "NONE", Alarms.None }, { "SERVO_OFF", Alarms.ServoOff }, { "FOLLOWING_ERROR", Alarms.FollowingError },
                { "LIMIT_SWITCH", Alarms.LimitSwitch },
            });
            var names = Cases(Profile, "ZET_AlarmName");
            foreach (var t in types) Assert.AreEqual(names["ZET_ALARM_" + t.Key], Alarms.Names[(int)t.Value]);
            Assert.AreEqual(types.Count, Alarms.Names.Count);
            Assert.AreEqual("alarm 99", Alarms.Text(99));
        }

        [Test]
        public void RangesMirrorTheProfile()
        {
            var ranges = new[] { "SLAVE_", "PARAMETER_", "OUTPUT_", "MAP_", "TABLE_", "FLASH_", "DIRECTION_" }
                .SelectMany(p => Defines(p).Select(kv => new KeyValuePair<string, long>(p + kv.Key, kv.Value)))
                .ToDictionary(kv => Pascal(kv.Key), kv => kv.Value);
            Assert.AreEqual(10, ranges.Count);
            var ours = typeof(Limits).GetFields().ToDictionary(f => f.Name, f => Convert.ToInt64(f.GetValue(null)));
            Assert.AreEqual(ranges, ours);
        }

        [Test]
        public void TheTableItemsFieldsMirrorTheHeader()
        {
            string body = Regex.Match(Header, @"typedef struct ZET_PosTableItem \{(.*?)\}", RegexOptions.Singleline).Groups[1].Value;
            var declared = new List<string>();
            foreach (Match m in Regex.Matches(body, @"(u?int\d+_t)\s+([^;]+);"))
                foreach (string n in m.Groups[2].Value.Split(',')) declared.Add(n.Trim() + ":" + m.Groups[1].Value);
            Assert.AreEqual(declared, TableField.All.Select(f => f.Name + ":" + (f.Wide ? "int32_t" : "uint16_t")).ToList());
            foreach (Match m in Regex.Matches(body, @"(\w+);\s*/\*\s*offset (\d+)"))
                Assert.AreEqual(int.Parse(m.Groups[2].Value), TableField.Named(m.Groups[1].Value).Offset);
        }
    }
}
