// Fuzz target: zet's command-line words (args.h). The input is a command line,
// its words separated by NUL bytes as in argv. The words go through the steps a
// zet command takes: the global options with their number checks, the command
// name, a command's own options and positional values, and the final check for
// words left over. Each step runs even when an earlier one refused its words.
// A refusal must be a usage error (exit code 1); a number accepted must lie in
// its range and read the same when written in decimal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "args.h"
#include "errors.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// Runs one step; a usage error ends only that step.
void Step(const std::function<void()>& step) {
    try {
        step();
    } catch (const zet::ToolError& e) {
        if (e.exitCode() != zet::kExitUsage) Fail(std::string("not a usage error: ") + e.what());
    }
}

void CheckNumber(const std::string& text, std::int64_t min, std::int64_t max) {
    const std::int64_t v = zet::ParseInteger(text, min, max, "value");
    if (v < min || v > max) Fail("'" + text + "' gave " + std::to_string(v) + ", out of range");
    if (zet::ParseInteger(std::to_string(v), min, max, "value") != v) {
        Fail("'" + text + "' gave " + std::to_string(v) + ", which reads back otherwise");
    }
}

void CheckRange(const std::string& text, std::int64_t min, std::int64_t max) {
    const zet::Range r = zet::ParseRange(text, min, max, "range");
    if (r.first < min || r.last > max || r.first > r.last) Fail("'" + text + "' gave a bad range");
}

void Value(zet::ArgList& args, const char* name, std::int64_t min, std::int64_t max) {
    Step([&] {
        if (auto v = args.TakeValue(name)) CheckNumber(*v, min, max);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (size > 0) words.push_back(word);

    zet::ArgList args(words);
    // Global options, wherever they stand.
    Step([&] { args.TakeFlag("--help") || args.TakeFlag("-h"); });
    Step([&] { args.TakeFlag("--version"); });
    Value(args, "--port", 0, 255);
    Value(args, "--slave", 0, 255);
    Value(args, "--baud", 1, UINT32_MAX);
    Value(args, "--log-level", INT32_MIN, INT32_MAX);
    for (const char* name : {"--device", "--log-dir", "--log-name", "--log"}) {
        Step([&] { args.TakeValue(name); });
    }
    std::string command = "zet";
    Step([&] {
        if (auto name = args.TakePositional()) command = *name;
    });
    // A command's own words.
    Step([&] { args.TakeFlag("--wait"); });
    Value(args, "--velocity", 0, UINT32_MAX);
    Value(args, "--timeout", 0, 3600000);
    Step([&] {
        if (auto v = args.TakeValue("--items")) CheckRange(*v, 0, 255);
    });
    Step([&] {
        if (auto v = args.TakePositional()) CheckRange(*v, 0, 30);
    });
    Step([&] { zet::ParseInt32(args.NeedPositional("position"), "position"); });
    Step([&] { zet::ParseWord32(args.NeedPositional("word"), "word"); });
    Step([&] { zet::ParseUint32(args.NeedPositional("count"), "count"); });
    Step([&] { args.Finish(command); });
    return 0;
}
