using System.Reflection;
using System.Runtime.CompilerServices;

[assembly: AssemblyTitle("Zetmotion")]
[assembly: AssemblyDescription("Commands servo drives over serial lines (Modbus RTU master): the .NET face of zetmotion")]
[assembly: AssemblyVersion("0.1.0.0")]
[assembly: InternalsVisibleTo("Zetmotion.Tests")]
[assembly: InternalsVisibleTo("ZetmotionBench")]
