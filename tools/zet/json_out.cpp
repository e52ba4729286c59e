/*
 * Builds JSON text by appending to strings, and formats the local time with its offset from UTC.
 * Each JsonObject method appends one member and returns the object, so calls can be chained; Str()
 * puts the braces around what has been gathered so far.
 */
#include "json_out.h"

#include <chrono>
#include <ctime>

#include "text.h"

namespace zet {

void JsonObject::Key(const char* key) {
    // An empty body marks the first member, so no comma leads or trails. Keys are not checked for
    // repeats.
    if (!body_.empty()) body_ += ", ";
    body_ += JsonString(key) + ": ";
}

JsonObject& JsonObject::Int(const char* key, int64_t value) {
    Key(key);
    body_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Text(const char* key, const std::string& value) {
    Key(key);
    body_ += JsonString(value);
    return *this;
}

JsonObject& JsonObject::Bool(const char* key, bool value) {
    Key(key);
    body_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Raw(const char* key, const std::string& json) {
    Key(key);
    // Goes in without quoting or escaping, so text that is not valid JSON would spoil the whole
    // object.
    body_ += json;
    return *this;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        // As unsigned, the bytes of UTF-8 characters are 0x80 and up and pass through unchanged;
        // as negative chars they would count as control characters below 0x20.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            out += Format("\\u%04x", c);
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string JsonArray(const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i];
    return out + "]";
}

namespace {

// Seconds since 1970 of a calendar reading taken as if it were UTC.
long long CivilSeconds(const std::tm& t) {
    // Days from the civil date (proleptic Gregorian), after H. Hinnant.
    long long y = t.tm_year + 1900;
    const unsigned m = static_cast<unsigned>(t.tm_mon + 1);
    // Counts years from March, so January and February belong to the year before and a leap day
    // comes last, where it shifts no other month.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy =
        (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(t.tm_mday) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the days in 400 years, and 719468 moves the zero to 1970-01-01. For 2000-03-01,
    // era is 5 and doe is 0: 730485 - 719468 = day 11017.
    const long long days = era * 146097 + static_cast<long long>(doe) - 719468;
    return days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

}  // namespace

std::string WallClock() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // Taken from the same clock reading as the seconds, so the two parts belong to one moment.
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &secs);
#else
    localtime_r(&secs, &local);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    // The offset from UTC, so that readings from machines in other zones (or
    // across a change of summer time) compare: "+01:00", "Z" for UTC.
    // Computed from the two calendar readings, as Windows' strftime gives a
    // zone name for %z.
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &secs);
#else
    gmtime_r(&secs, &utc);
#endif
    // Both calendar readings are of the same second, so their difference is the zone's offset
    // alone. The sign is printed apart from the digits, as dividing a negative number would put it
    // in both parts: -210 gives "-03:30".
    const long minutes = (CivilSeconds(local) - CivilSeconds(utc)) / 60;
    const std::string offset = minutes == 0 ? "Z"
                                            : Format("%c%02ld:%02ld", minutes < 0 ? '-' : '+',
                                                     (minutes < 0 ? -minutes : minutes) / 60,
                                                     (minutes < 0 ? -minutes : minutes) % 60);
    return Format("%s.%03ld%s", buf, ms, offset.c_str());
}

}  // namespace zet
