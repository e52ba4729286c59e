// The tool's readers of text it does not write itself: the port log the library
// writes, the zetmotion server's announcement file, what a device server sends
// unasked, and the lines it fits to a terminal.
#include <gtest/gtest.h>

#include "device_holders.h"
#include "errors.h"
#include "json_out.h"
#include "port_log_reader.h"
#include "server_probe.h"
#include "terminal.h"

namespace {

// A port log as the library writes it, with lines of other ports and slaves
// between the ones that count.
const std::vector<std::string> kLog = {
    "[26-12-24 21:00:00]LOG START",
    "[26-12-24 21:00:00]OpenPort(P1) Port opened",
    "[26-12-24 21:00:01][Error]RecvPacket(P1, S2, C0x03) Packet Command Error.",
    "Recv_Buffer : 02 83 02 C0 F1",
    "[26-12-24 21:00:01][Error]Command(P1, S2, C0x03) return RETURN_COMMAND_ERROR",
    "[26-12-24 21:00:02][Error]RecvPacket(P1, S1, C0x03) Packet Command Error.",
    "Recv_Buffer : 01 83 04 40 F3",
    "[26-12-24 21:00:02][Error]Command(P1, S1, C0x03) return RETURN_COMMAND_ERROR",
    "[26-12-24 21:00:03][Error]Command(P1, S3, C0x11) return RETURN_A_CORRUPTRECVDATA",
    "[26-12-24 21:00:03][Error]Command(P1, S3, C0x11) return RETURN_A_INCORRECTTARGET",
    "[26-12-24 21:00:04][Error]OpenPort(P4) CreatFile failed. (Last Error 2)",
    "[26-12-24 21:00:05][Error]OpenPort(P4) SetCommState failed. (Last Error 22)",
    "[26-12-24 21:00:06][Error]RecvPacket(P1, S5, C0x03) Packet Command Error.",
    "[26-12-24 21:00:06]ZET_GetAllStatus(P1, S5, [0x00000000]) return 130",
};

// The log mixes ports and slaves, so a lookup that took simply the last error line would fail
// here. The exception code is the third byte of the Recv_Buffer dump below the matching RecvPacket
// line: "01 83 04 40 F3" gives 4 for slave 1.
TEST(PortLogReader, FindsTheLastDetailOfEachKindForItsPortAndSlave) {
    EXPECT_EQ(zet::LastExceptionCode(kLog, 1, 1), std::optional<unsigned>(4));
    EXPECT_EQ(zet::LastExceptionCode(kLog, 1, 2), std::optional<unsigned>(2));
    // Slave 1 has an exception in the log, but on port 1. The port has to match as well as the
    // slave.
    EXPECT_EQ(zet::LastExceptionCode(kLog, 2, 1), std::nullopt);
    // No dump after the line: no code to report.
    EXPECT_EQ(zet::LastExceptionCode(kLog, 1, 5), std::nullopt);

    // Slave 3 failed twice with function 0x11, first with RETURN_A_CORRUPTRECVDATA. The later line
    // wins.
    EXPECT_EQ(zet::LastCommandFailure(kLog, 1, 3, 0x11),
              std::optional<std::string>("RETURN_A_INCORRECTTARGET"));
    // The function code is part of the match: the failures of 0x11 must not be reported for 0x03.
    EXPECT_EQ(zet::LastCommandFailure(kLog, 1, 3, 0x03), std::nullopt);
    EXPECT_EQ(zet::LastCommandFailure(kLog, 1, 1, 0x03),
              std::optional<std::string>("RETURN_COMMAND_ERROR"));

    // Port 4 has two failed steps, CreatFile with error 2 and then SetCommState with error 22.
    // Step and number must come from the same, later line.
    const std::optional<zet::OpenFailure> open = zet::LastOpenFailure(kLog, 4);
    // Stops the test here when nothing was found, since the next lines dereference the optional.
    ASSERT_TRUE(open);
    EXPECT_EQ(open->step, "SetCommState");
    EXPECT_EQ(open->error, 22);
    // Port 1 does have an OpenPort line, but it tells of success and so is no failure.
    EXPECT_FALSE(zet::LastOpenFailure(kLog, 1));
}

TEST(ServerFile, GivesEveryValueOfAKeyWithItsEscapes) {
    const std::string json =
        "{\"pid\": 1234, \"url\" :\"http://127.0.0.1:8080/\",\n"
        " \"ports\": [{\"port\": 3, \"device\": \"/dev/ttyUSB0\"}, {\"port\": 4, "
        "\"device\":\"/dev/odd\\\"name\\\\\"}],"
        " \"devicex\": \"no\", \"note\": \"device\"}";
    EXPECT_EQ(zet::JsonStringValues(json, "url"),
              std::vector<std::string>{"http://127.0.0.1:8080/"});
    EXPECT_EQ(zet::JsonStringValues(json, "device"),
              (std::vector<std::string>{"/dev/ttyUSB0", "/dev/odd\"name\\"}));
    EXPECT_TRUE(zet::JsonStringValues(json, "pid").empty()) << "a number is no string";
    // An absent key gives an empty list, even when the text breaks off inside a string.
    EXPECT_TRUE(zet::JsonStringValues("{\"url\": \"unterminated", "missing").empty());
}

TEST(JsonOut, EscapesWhatJsonNeeds) {
    EXPECT_EQ(zet::JsonString("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
    // Members keep the order of the calls. Raw and JsonArray insert text that is already JSON, so
    // "1" becomes the number 1 and the array is not quoted.
    EXPECT_EQ(zet::JsonObject()
                  .Int("n", -3)
                  .Text("s", "x")
                  .Bool("b", true)
                  .Raw("a", zet::JsonArray({"1", "2"}))
                  .Str(),
              "{\"n\": -3, \"s\": \"x\", \"b\": true, \"a\": [1, 2]}");
}

TEST(FitToWidth, KeepsALineOneColumnShortOfTheEdge) {
    // Width 11 leaves ten columns, enough for all ten digits. Width 10 leaves nine: six digits and
    // three dots. Width 3 leaves two, too few for dots, so the text is just cut. Width 0 still
    // yields one character.
    const struct {
        std::string text;
        unsigned width;
        std::string fitted;
    } cases[] = {
        {"short", 80, "short"},  {"0123456789", 11, "0123456789"}, {"0123456789", 10, "012345..."},
        {"0123456789", 3, "01"}, {"0123456789", 0, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(zet::FitToWidth(c.text, c.width), c.fitted) << c.width;
}

// What a device server sends on a fresh connection before any request.
TEST(ServerWords, TellAHeldServerAndTelnetOnATcpLine) {
    // Left open at the end: each case adds the quoted text and the closing bracket.
    const std::string held = "the device server is held by another client (it sent ";
    auto telnet = [](const char* more) {
        return std::string("speaks Telnet (it began with FF FB 03 FF FD 2C") + more +
               "): for a Telnet COM-port-control server use rfc2217://gw:4001?latency=5, not "
               "tcp://";
    };
    const std::string negotiation = "\xFF\xFB\x03\xFF\xFD\x2C";
    // Text counts as a refusal only if the server also closed the connection: "Welcome" on an open
    // one gives no words. Byte strings containing a zero are built with an explicit length,
    // because otherwise they would end at that zero.
    const struct {
        const char* name;
        std::string address;
        std::string bytes;
        bool closed;
        std::string words;  // "" for none
    } cases[] = {
        {"ser2net, held", "tcp://gw:4001", "Port already in use\r\n", true,
         held + "\"Port already in use\")"},
        {"text, still open", "tcp://gw:4001", "Welcome\r\n", false, ""},
        {"closed at once, nothing said", "tcp://gw:4001", "", true, ""},
        {"silent, open (a free raw server)", "tcp://gw:4001", "", false, ""},
        {"Telnet on tcp://", "tcp://gw:4001?latency=5", negotiation, false,
         "the device server " + telnet("")},
        {"Telnet on rfc2217:// is right", "rfc2217://gw:4001", negotiation, false, ""},
        {"Telnet, held", "tcp://gw:4001?latency=5",
         negotiation + "Port's device already in use\r\n", true,
         held + "\"Port's device already in use\"); it " + telnet(" ...")},
        {"held rfc2217 server: the text after the negotiation", "rfc2217://gw:4001",
         negotiation + std::string("\xFF\xFA\x2C\x01\x00\xFF\xF0", 7) + "busy\r\n", true,
         held + "\"busy\")"},
        {"a Modbus reply is no text", "tcp://gw:4001", std::string("\x01\x03\x00", 3), true, ""},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> w =
            zet::ServerWords(c.address, reinterpret_cast<const unsigned char*>(c.bytes.data()),
                             c.bytes.size(), c.closed);
        // No result and an empty text compare equal here.
        EXPECT_EQ(w.value_or(""), c.words) << c.name;
    }
    // A long text is cut to a line.
    const std::string chatter(300, 'x');
    const std::optional<std::string> w = zet::ServerWords(
        "tcp://gw:1", reinterpret_cast<const unsigned char*>(chatter.data()), chatter.size(), true);
    // Of the 300 characters 80 are kept, and the dots stand inside the quotes.
    EXPECT_EQ(w.value_or(""), held + "\"" + std::string(80, 'x') + "...\")");
}

}  // namespace
