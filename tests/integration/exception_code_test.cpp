// ZET_GetLastExceptionCode against drives that answer exception replies for a
// register range, with the port log on and off.
#include <string>
#include <vector>

#include "sim_faults.h"
#include "support/drive_bus.h"

namespace {

using zmtest::DriveBusTest;
using zmtest::PortSlaveCall;

class ExceptionCodeTest : public DriveBusTest {
protected:
    // The code of the slave's latest command on kPort.
    uint8_t CodeOf(int32_t slave) {
        uint8_t code = 0xEE;
        EXPECT_EQ(ZET_GetLastExceptionCode(kPort, slave, &code), RETURN_OK);
        return code;
    }
};

// The code follows each drive's latest command, whether the log is written or
// not: it never comes from the log's text.
TEST_F(ExceptionCodeTest, EachDrivesLatestCommandGivesItsCodeWithTheLogOnOrOff) {
    ASSERT_EQ(ZET_AttachSlave(kPort, 2), 1);
    for (int32_t logging : {1, 0}) {
        SCOPED_TRACE(logging ? "log on" : "log off");
        ZET_EnableLog(logging);
        drive(1).set_faults(zmfaults::Refusing(2, 300, 301));
        drive(2).set_faults(zmfaults::Refusing(4, 1000, 1015));
        EXPECT_EQ(CodeOf(1), 0) << "a good command was the last";
        EXPECT_EQ(CodeOf(2), 0);

        uint16_t w = 0;
        uint32_t d = 0;
        int32_t pos = 0;
        EXPECT_EQ(ZET_ReadWordRegister(kPort, 1, 300, &w), RETURN_COMMAND_ERROR);
        EXPECT_EQ(CodeOf(1), 2);
        EXPECT_EQ(ZET_GetActualPos(kPort, 2, &pos), RETURN_COMMAND_ERROR);
        EXPECT_EQ(CodeOf(2), 4);
        EXPECT_EQ(CodeOf(1), 2) << "another drive's command leaves it";
        // A good command between two refusals clears it.
        EXPECT_EQ(ZET_ServoEnable(kPort, 1, 1), RETURN_OK);
        EXPECT_EQ(CodeOf(1), 0);
        EXPECT_EQ(ZET_ReadDwordRegister(kPort, 1, 301, &d), RETURN_COMMAND_ERROR);
        EXPECT_EQ(CodeOf(1), 2);

        drive(1).set_faults(zmfaults::Refusing(0x0B, 300, 300, 1));
        EXPECT_EQ(ZET_ReadWordRegister(kPort, 1, 300, &w), RETURN_COMMAND_ERROR);
        EXPECT_EQ(CodeOf(1), 0x0B);
        EXPECT_EQ(ZET_ReadWordRegister(kPort, 1, 300, &w), RETURN_OK) << "one refusal only";
        EXPECT_EQ(CodeOf(1), 0);

        drive(2).set_faults(zmfaults::Silent());
        EXPECT_EQ(ZET_GetActualPos(kPort, 2, &pos), RETURN_R_NORESPONSE);
        EXPECT_EQ(CodeOf(2), 0) << "a time-out is no exception";
        drive(2).set_faults(zetsim::Faults{});
        drive(1).set_faults(zetsim::Faults{});
        EXPECT_EQ(ZET_GetActualPos(kPort, 2, &pos), RETURN_OK);
    }
    ZET_EnableLog(1);
    const std::string log = CloseAndReadLog();
    // The log-off round wrote nothing: its dumps are missing, its codes were not.
    size_t dumps = 0;
    for (size_t at = log.find("Packet Command Error"); at != std::string::npos;
         at = log.find("Packet Command Error", at + 1))
        ++dumps;
    EXPECT_EQ(dumps, 4u);
}

// A call that the library refuses before sending anything answers
// RETURN_COMMAND_ERROR too, and leaves 0: after a 130, a code of 0 is the
// library's refusal, anything else the drive's.
TEST_F(ExceptionCodeTest, ACallRefusedUnsentLeavesZeroAfterAnException) {
    const uint8_t data[100] = {};
    int32_t value = 0;
    const std::vector<PortSlaveCall> refused = {
        {"ZET_WriteFLASH, 100 bytes",
         [&](int32_t p, int32_t s) { return ZET_WriteFLASH(p, s, 0, data, 100); }},
        {"ZET_PosTableReadOneItem, no such field",
         [&](int32_t p, int32_t s) { return ZET_PosTableReadOneItem(p, s, 0, 2, &value); }},
        {"ZET_PosTableWriteOneItem, no such field",
         [&](int32_t p, int32_t s) { return ZET_PosTableWriteOneItem(p, s, 0, 2, 7); }},
    };
    drive().set_faults(zmfaults::Refusing(3, 300, 300));
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        uint16_t w = 0;
        ASSERT_EQ(ZET_ReadWordRegister(kPort, 1, 300, &w), RETURN_COMMAND_ERROR);
        ASSERT_EQ(CodeOf(1), 3);
        ClearRequests();
        EXPECT_EQ(c.call(kPort, 1), RETURN_COMMAND_ERROR);
        EXPECT_TRUE(Requests().empty());
        EXPECT_EQ(CodeOf(1), 0);
    }
}

// A function of several commands stops at the refused one: its code is the
// latest. A new opening of the port starts again from 0.
TEST_F(ExceptionCodeTest, TheRefusedCommandOfALongerCallAndANewOpening) {
    drive().set_faults(zmfaults::Refusing(2, 20, 39));
    ZET_SlaveInfo info;
    EXPECT_EQ(ZET_GetSlaveInfoEx(kPort, 1, &info), RETURN_COMMAND_ERROR);
    EXPECT_EQ(CodeOf(1), 2);

    ZET_Close(kPort);
    drive().set_faults(zetsim::Faults{});
    OpenAndAttach(1);
    EXPECT_EQ(CodeOf(1), 0);
}

TEST_F(ExceptionCodeTest, TheFramesCodesWithoutTrafficAndANullOutput) {
    uint8_t code = 0xEE;
    const std::vector<PortSlaveCall> calls = {
        {"ZET_GetLastExceptionCode",
         [&](int32_t p, int32_t s) { return ZET_GetLastExceptionCode(p, s, &code); }},
    };
    ExpectCallsRefusedByTheFrame(calls);
    EXPECT_EQ(code, 0xEE) << "nothing stored on a refusal";

    ZET_Close(kPort);
    OpenAndAttach(1);
    drive().set_faults(zmfaults::Refusing(2, 300, 300));
    uint16_t w = 0;
    ASSERT_EQ(ZET_ReadWordRegister(kPort, 1, 300, &w), RETURN_COMMAND_ERROR);
    ClearRequests();
    EXPECT_EQ(ZET_GetLastExceptionCode(kPort, 1, nullptr), RETURN_OK);
    EXPECT_EQ(ZET_GetLastExceptionCode(kPort + 256, 1 + 256, &code), RETURN_OK)
        << "the low 8 bits of port and slave count";
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(Requests().empty()) << "the call itself sends nothing";
}

}  // namespace
