// A reply is taken only when what it shows of its request matches: from the
// slave asked, for the function asked, and then a read's byte count and a
// write's echoed register and value or count. A reply that shows another
// request (a late one, as a USB adapter or a stream can hold) is waited past
// as a stray and never ends in RETURN_OK; the request's own reply after it is
// taken. On every kind of line, here the scripted serial one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/transport_fixture.h"

namespace zm {
namespace test {
namespace {

using Lines = std::vector<std::string>;

// One command of each primitive, with the reply that is its own and one from
// the same slave and function that belongs to another request.
struct MatchCase {
    const char* name;
    std::uint8_t function;
    Bytes own;
    Bytes other;
    std::function<std::int32_t(transport::CModBusCB&)> run;
};

std::vector<MatchCase> Cases() {
    static std::uint16_t word = 0;
    static std::uint32_t pair[2] = {};
    static std::uint8_t idByte = 0;
    static const std::uint16_t one = 0x0102;
    static const std::uint16_t three[3] = {1, 2, 3};
    return {
        {"read of one register, another read's byte count", 0x03, ReadReply(1, {0x00, 0x07}),
         WithCrc({0x01, 0x03, 0x04, 0x00, 0x07}),
         [](transport::CModBusCB& cb) { return cb.ReadRegisters(1, 16, 1, &word, 1); }},
        {"read of four registers, two registers' byte count", 0x03,
         ReadReply(1, {0, 0, 0, 1, 0, 0, 0, 2}),
         WithCrc({0x01, 0x03, 0x04, 0, 0, 0, 1, 0, 0, 0, 2}),
         [](transport::CModBusCB& cb) { return cb.ReadRegisters(1, 16, 4, pair, 2); }},
        {"single write, another value echoed", 0x06, WithCrc({0x01, 0x06, 0x00, 0x10, 0x01, 0x02}),
         WithCrc({0x01, 0x06, 0x00, 0x10, 0x01, 0x03}),
         [](transport::CModBusCB& cb) { return cb.WriteRegisters(1, 16, 1, &one, 100, 1); }},
        {"single write, another register echoed", 0x06,
         WithCrc({0x01, 0x06, 0x00, 0x10, 0x01, 0x02}),
         WithCrc({0x01, 0x06, 0x00, 0x11, 0x01, 0x02}),
         [](transport::CModBusCB& cb) { return cb.WriteRegisters(1, 16, 1, &one, 100, 1); }},
        {"multiple write, another count echoed", 0x10,
         WithCrc({0x01, 0x10, 0x00, 0x10, 0x00, 0x03}),
         WithCrc({0x01, 0x10, 0x00, 0x10, 0x00, 0x02}),
         [](transport::CModBusCB& cb) { return cb.WriteRegisters(1, 16, 3, three, 100, 1); }},
        {"identification, another byte count", 0x11, WithCrc({0x01, 0x11, 0x03, 0x5A, 0x42, 0xFF}),
         WithCrc({0x01, 0x11, 0x02, 0x5A, 0x42, 0xFF}),
         [](transport::CModBusCB& cb) { return cb.ReportSlaveId(1, &word, &idByte, 100, 0); }},
        {"vendor command, another read count", 0x64, WithCrc({0x01, 0x64, 0x02, 0x00, 0x09}),
         WithCrc({0x01, 0x64, 0x00, 0x00, 0x09}),
         [](transport::CModBusCB& cb) {
             return cb.VendorCommand(1, 500, 1, &word, 1, &one, 100, 1);
         }},
    };
}

class ReplyMatch : public TransportTest {};

TEST_F(ReplyMatch, AReplyToAnotherRequestIsNeverTaken) {
    for (const MatchCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        char head[64];
        std::snprintf(head, sizeof head, "[Error]RecvPacket(P1, S1, C0x%02X) ", c.function);
        const std::string refused = std::string(head) + "Reply to another request.";

        // Its own reply alone: taken, with no line.
        line_.ReplyFrame(c.own);
        EXPECT_EQ(c.run(*cb_), RETURN_OK);
        EXPECT_EQ(tail_.Next(), Lines{});

        // The other request's reply, then nothing: a failure, never RETURN_OK.
        line_.ReplyFrame(c.other);
        EXPECT_EQ(c.run(*cb_), RETURN_R_NORESPONSE);
        EXPECT_EQ(tail_.Next(), (Lines{refused, Dump(c.other),
                                       std::string(head) + "Recv Timeout [Nothing Received]",
                                       CommandLine(c.function, "RETURN_R_NORESPONSE")}));

        // The other reply, then its own within the budget: its own is taken.
        line_.Reply({At(1, c.other), At(20, c.own)});
        EXPECT_EQ(c.run(*cb_), RETURN_OK);
        EXPECT_EQ(tail_.Next(), (Lines{refused, Dump(c.other)}));
    }
    // Every refused reply is a reception error; only the commands left
    // without their reply failed.
    const transport::Statistics& st = transport::TransportPeer::Stats(*cb_);
    EXPECT_EQ(st.errors, 3 * Cases().size());
    EXPECT_EQ(st.failures, Cases().size());
}

}  // namespace
}  // namespace test
}  // namespace zm
