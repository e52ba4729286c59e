// Machine-readable output: one JSON object per line (--json), and the clock
// readings that watch lines and recordings carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zet {

// {"key": value, ...} built in order; keys are the caller's literals.
class JsonObject {
public:
    JsonObject& Int(const char* key, int64_t value);
    JsonObject& Text(const char* key, const std::string& value);
    JsonObject& Bool(const char* key, bool value);
    JsonObject& Raw(const char* key, const std::string& json);  // a nested value, already JSON
    std::string Str() const { return "{" + body_ + "}"; }

private:
    void Key(const char* key);
    std::string body_;
};

// "text" with the escapes JSON needs.
std::string JsonString(const std::string& text);
// [a, b, ...] from values already in JSON.
std::string JsonArray(const std::vector<std::string>& values);

// The local wall-clock time with milliseconds and the offset from UTC:
// "2026-12-24T21:42:09.123+01:00" ("...Z" where local time is UTC).
std::string WallClock();

}  // namespace zet
