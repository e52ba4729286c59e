// zet table: dump, load, edit and run position-table items.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "command.h"
#include "errors.h"
#include "item_csv.h"
#include "json_out.h"
#include "motion_wait.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

namespace {

// Moves position-table items between a drive and CSV or JSON text, changes single fields, starts
// items, and saves or reloads the table in ROM. RunTable takes the first word and hands the rest
// to one function per action, each of which finishes its arguments before it attaches. Loading and
// setting first assemble complete records in memory and write them item by item. The ROM copy is
// touched only through this function, which load and set call last and only with --save.
void SaveTable(const Session& s) {
    s.Check("ZET_PosTableWriteROM", ZET_PosTableWriteROM(s.port(), s.slave()), 2000);
    std::printf("%s: position table saved to ROM\n", s.DriveText().c_str());
}

// Collects the whole output in one string and writes it at the end, so a read that fails halfway
// prints no partial table on standard output either.
int Dump(const Globals& g, ArgList& args) {
    Range range{0, 31};
    if (auto v = args.TakeValue("--items")) range = ParseRange(*v, 0, INT32_MAX, "--items");
    const bool json = args.TakeFlag("--json");
    const std::string file = args.TakePositional().value_or("-");
    args.Finish("zet table dump");

    Session s(g);
    s.Attach();
    // Everything is read before the file is written, so a failure leaves no half file.
    std::string text = json ? "" : CsvHeader() + "\n";
    // The counter is 64-bit because --items accepts INT32_MAX as its end. A 32-bit counter would
    // overflow on the step past it and the loop could not end properly.
    for (int64_t i = range.first; i <= range.last; ++i) {
        ZET_PosTableItem item{};
        s.Check("ZET_PosTableReadItem",
                ZET_PosTableReadItem(g.port, g.slave, static_cast<int32_t>(i), &item));
        if (json) {
            JsonObject o;
            // One object per line and no enclosing array. The members follow ItemFields(), which
            // also drives the merging in Load.
            o.Int("item", i);
            for (const ItemField& f : ItemFields()) o.Int(f.name, GetField(item, f));
            text += o.Str() + "\n";
        } else {
            text += CsvRow(static_cast<int32_t>(i), item) + "\n";
        }
    }
    // Returns without the "wrote items" line, since on standard output that line would end up
    // inside the data.
    if (file == "-") {
        std::fputs(text.c_str(), stdout);
        return kExitOk;
    }
    std::ofstream out(file, std::ios::binary);
    out << text;
    // Closing comes before the test because buffered data is written out only then, and a full
    // disk may show up no earlier. A file that could not be opened fails the same test, as the
    // stream is already in its error state.
    out.close();
    if (!out) throw ToolError(kExitFile, "cannot write " + file);
    std::printf("wrote items %d to %d to %s\n", static_cast<int>(range.first),
                static_cast<int>(range.last), file.c_str());
    return kExitOk;
}

// Works in stages that must stay in this order: parse the whole file, read what the incomplete
// rows lack, then write. Up to the first write any failure leaves the drive's table as it was.
int Load(const Globals& g, ArgList& args) {
    const bool save = args.TakeFlag("--save");
    const std::string file = args.NeedPositional("the CSV file (- for standard input)");
    args.Finish("zet table load");

    std::vector<CsvItem> items;
    if (file == "-") {
        items = ParseItemCsv(std::cin, "standard input");
    } else {
        // Opened in binary mode, so the parser gets the bytes as they are in the file, line ends
        // included.
        std::ifstream in(file, std::ios::binary);
        if (!in) throw ToolError(kExitFile, "cannot read " + file + ": " + std::strerror(errno));
        items = ParseItemCsv(in, file);
    }
    // A file with just a header is treated as an error and not as a load of zero items, and it is
    // caught before the port is opened.
    if (items.empty()) throw ToolError(kExitFile, file + ": no items after the header");

    Session s(g);
    s.Attach();
    // Every record is complete before the first write: fields the file leaves
    // out keep the drive's values, so those items are read first, all of them.
    std::vector<ZET_PosTableItem> records;
    for (const CsvItem& it : items) {
        // Begins with the values from the file. A complete row needs nothing more and costs no
        // read on the bus.
        ZET_PosTableItem record = it.values;
        if (!it.Complete()) {
            ZET_PosTableItem current{};
            const int32_t r = ZET_PosTableReadItem(g.port, g.slave, it.itemNo, &current);
            // Handled here and not through Check, so that the message can name the item, its line
            // in the file, and the fact that nothing was written.
            if (r != RETURN_OK) {
                throw ToolError(
                    ExitCodeFor(r),
                    Format("item %d (line %d): ", static_cast<int>(it.itemNo), it.line) +
                        s.FailureText("ZET_PosTableReadItem", r) + "; nothing was written");
            }
            const std::vector<ItemField>& fields = ItemFields();
            // given[k] and fields[k] belong together by index. In a file with only the columns
            // item and position, dw0 comes from the row and every other field is copied from the
            // drive's current record.
            for (std::size_t k = 0; k < fields.size(); ++k)
                if (!it.given[k]) SetField(record, fields[k], GetField(current, fields[k]));
        }
        // One record is added per item, in the same order, so records[k] belongs to items[k] in
        // the write loop.
        records.push_back(record);
    }
    std::string written;  // "0, 1, 2"
    // Stops at the first refused write. Earlier items stay written on the drive, as there is no
    // way back here, and for that reason the message lists them.
    for (std::size_t k = 0; k < items.size(); ++k) {
        const CsvItem& it = items[k];
        const int32_t r = ZET_PosTableWriteItem(g.port, g.slave, it.itemNo, &records[k]);
        if (r != RETURN_OK) {
            throw ToolError(
                ExitCodeFor(r),
                Format("item %d (line %d): ", static_cast<int>(it.itemNo), it.line) +
                    s.FailureText("ZET_PosTableWriteItem", r) + "; " +
                    (written.empty() ? std::string("no item was written")
                                     : "already written: item" + std::string(k == 1 ? " " : "s ") +
                                           written + " (the table in ROM is unchanged)"));
        }
        // Added only after the write succeeded, so the list never names the item that failed.
        written += (written.empty() ? "" : ", ") + std::to_string(it.itemNo);
    }
    std::printf("%s: wrote %zu item%s from %s\n", s.DriveText().c_str(), items.size(),
                items.size() == 1 ? "" : "s", file.c_str());
    // Reached only when every item was written, so a partly loaded table is not put into ROM.
    if (save) SaveTable(s);
    return kExitOk;
}

// A read-modify-write of one item: the library writes whole records, so the current one is fetched
// first and only the named fields are replaced.
int Set(const Globals& g, ArgList& args) {
    const bool save = args.TakeFlag("--save");
    const int32_t itemNo = static_cast<int32_t>(
        ParseInteger(args.NeedPositional("the item number"), 0, INT32_MAX, "item"));
    struct Change {
        const ItemField* field;
        int64_t value;
    };
    std::vector<Change> changes;
    // The item number was taken before this loop, so every word still left has to be a change. All
    // of them are parsed before the drive is attached; one bad word means that no field is
    // changed.
    while (auto word = args.TakePositional()) {
        // Splits at the first '=': "dw0=1500" gives the name "dw0" and the value "1500". Any
        // further '=' would be part of the value.
        const std::size_t eq = word->find('=');
        if (eq == std::string::npos) throw UsageError("'" + *word + "' is not FIELD=VALUE");
        const ItemField* f = FindItemField(word->substr(0, eq));
        if (f == nullptr)
            throw UsageError("unknown field '" + word->substr(0, eq) + "' (dw0, dw4, ... w56)");
        changes.push_back({f, ParseFieldValue(*f, word->substr(eq + 1), "")});
    }
    args.Finish("zet table set");
    if (changes.empty()) throw UsageError("zet table set needs at least one FIELD=VALUE");

    Session s(g);
    s.Attach();
    ZET_PosTableItem item{};
    s.Check("ZET_PosTableReadItem", ZET_PosTableReadItem(g.port, g.slave, itemNo, &item));
    // Applied in the order given, so when a field is named twice the last value stays.
    for (const Change& c : changes) SetField(item, *c.field, c.value);
    s.Check("ZET_PosTableWriteItem", ZET_PosTableWriteItem(g.port, g.slave, itemNo, &item));
    std::printf("item %d:", itemNo);
    // Prints the values from the record that was sent, not from a new read. A field named twice is
    // printed twice, both times with its final value.
    for (const Change& c : changes)
        std::printf(" %s=%s", c.field->name, std::to_string(GetField(item, *c.field)).c_str());
    std::printf("\n");
    if (save) SaveTable(s);
    return kExitOk;
}

// Starts one item and either returns at once or follows the motion to its end. The options about
// waiting are refused without --wait, since they would have no effect.
int Run(const Globals& g, ArgList& args) {
    int mode = 1;
    if (auto v = args.TakeValue("--mode"))
        mode = static_cast<int>(ParseInteger(*v, 1, 3, "--mode"));
    const bool wait = args.TakeFlag("--wait");
    unsigned timeout = 60000;
    if (auto v = args.TakeValue("--timeout")) {
        timeout = static_cast<unsigned>(ParseInteger(*v, 1, 3600000, "--timeout"));
        if (!wait) throw UsageError("--timeout goes with --wait");
    }
    const bool noStop = args.TakeFlag("--no-stop");
    if (noStop && !wait) throw UsageError("--no-stop goes with --wait");
    // The upper end is 65535 here, while "set" accepts item numbers up to INT32_MAX.
    const int32_t itemNo = static_cast<int32_t>(
        ParseInteger(args.NeedPositional("the item number"), 0, 65535, "item"));
    args.Finish("zet table run");

    Session s(g);
    s.Attach();
    if (mode == 1) {
        s.Check("ZET_PosTableRunItem", ZET_PosTableRunItem(g.port, g.slave, itemNo));
    } else {
        // Modes 2 and 3 share this call and differ only in the flag: mode 2 passes 0, mode 3
        // passes 1.
        s.Check("ZET_PosTableSingleRunItem",
                ZET_PosTableSingleRunItem(g.port, g.slave, mode == 3 ? 1 : 0, itemNo));
    }
    WaitGoal goal;
    goal.what = "table run";
    if (!wait) {
        // A start that was accepted can still end in an alarm, so one snapshot is checked before
        // "started" is printed. An alarm that comes later goes unnoticed without --wait.
        ThrowIfAlarm(s, ReadSnapshot(s), goal.what);
        std::printf("%s: item %d started (mode %d)\n", s.DriveText().c_str(), itemNo, mode);
        return kExitOk;
    }
    goal.timeoutMs = timeout;
    // --no-stop is the negative form, hence the inversion: by default a wait that runs out also
    // stops the drive.
    goal.stopAtTimeout = !noStop;
    // The snapshot returned is the one that ended the wait, so the position printed is the drive's
    // actual one and not the target in the table.
    const Snapshot end = WaitForMotion(s, goal);
    std::printf("%s: item %d done, in position at %d\n", s.DriveText().c_str(), itemNo, end.actual);
    return kExitOk;
}

int RunTable(const Globals& g, ArgList& args) {
    // Has to be taken before the action's own words, because FILE and ITEM are positional as well
    // and each is expected to be the next one.
    const std::string what = args.NeedPositional("dump, load, set, run, save or reload");
    if (what == "dump") return Dump(g, args);
    if (what == "load") return Load(g, args);
    if (what == "set") return Set(g, args);
    if (what == "run") return Run(g, args);
    if (what == "save" || what == "reload") {
        // save and reload have no arguments of their own, so the list is finished here, before
        // attaching; a stray word is then an error and not a ROM access.
        args.Finish("zet table " + what);
        Session s(g);
        s.Attach();
        if (what == "save") {
            SaveTable(s);
        } else {
            // Replaces the table the drive is working with by the stored one, so items written but
            // not saved are lost.
            s.Check("ZET_PosTableReadROM", ZET_PosTableReadROM(g.port, g.slave), 5000);
            std::printf("%s: position table reloaded from ROM\n", s.DriveText().c_str());
        }
        return kExitOk;
    }
    throw UsageError("zet table takes dump, load, set, run, save or reload, not '" + what + "'");
}

}  // namespace

// The defaults and limits in this help, such as items 0 to 31 and modes 1 to 3, are set in the
// functions above and have to be kept equal by hand.
const Command kTableCommand = {
    "table", "dump, load, edit and run position-table items (CSV)",
    "usage: zet table dump [FILE] [--items A-B] [--json]\n"
    "       zet table load FILE [--save]\n"
    "       zet table set ITEM FIELD=VALUE... [--save]\n"
    "       zet table run ITEM [--mode 1|2|3] [--wait [--timeout MS] [--no-stop]]\n"
    "       zet table save | reload\n"
    "\n"
    "  dump    writes items 0 to 31 (or A to B) as CSV to FILE or standard output\n"
    "          (ZET_PosTableReadItem); --json: one JSON object per item instead\n"
    "  load    writes the items of a CSV file, - for standard input\n"
    "          (ZET_PosTableWriteItem); --save then stores the table in ROM. Every\n"
    "          row is checked, and items with missing fields read, before the first\n"
    "          write; a write the drive refuses names the item and the items\n"
    "          already written.\n"
    "  set     changes fields of one item, keeping the others\n"
    "  run     runs an item: mode 1 (default) ZET_PosTableRunItem, mode 2 or 3\n"
    "          ZET_PosTableSingleRunItem; --wait watches it as 'zet move --wait' does\n"
    "          (a wait that runs out stops the drive, unless --no-stop)\n"
    "  save    stores the table in ROM (ZET_PosTableWriteROM)\n"
    "  reload  reloads the table from ROM (ZET_PosTableReadROM)\n"
    "\n"
    "CSV: one item per row; a header row names the columns: item, then the record's\n"
    "fields dw0,dw4,dw8,w12,w14,...,w38,dw40,w44,w46,dw48,dw52,w56 (dump writes them\n"
    "all, in this order). Load takes the columns in any order; a missing column or\n"
    "an empty cell keeps the drive's value. dw fields are signed 32-bit, w fields 0\n"
    "to 65535; 0x hex is accepted. Blank lines and lines starting with # are skipped.\n"
    "A file with an error writes nothing (exit 6, with the line). As spreadsheets\n"
    "save it: a UTF-8 byte-order mark is skipped, ';' separates the cells when the\n"
    "header has one, and readable names stand for fields: position (dw0), velocity\n"
    "(dw4), incremental (w12), next (w14), dwell or dwell_ms (w16), as the drive\n"
    "simulator uses them.\n",
    RunTable};

}  // namespace zet
