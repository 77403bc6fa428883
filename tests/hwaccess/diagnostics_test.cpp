// Status mapping of OS errors and the diagnostic print routine.
#include <string>
#include <vector>

#include "hwaccess/canio.h"
#include "sim_fixture.h"

namespace {

struct MapCase {
    uint32_t osError;
    int status;
    const char *line; // printed by the mapping, or null
};

// Errors 2, 317 and 1058 share one status, so their printed line carries the original number to
// tell them apart. Codes with no status of their own, such as 6, end as VERROR, and the number is
// printed signed: 0xFFFFFFFF reads as -1.
const MapCase mapCases[] = {
    {0, VSUCCESS, nullptr},
    {1, VERR_INVALID_FUNCTION, nullptr},
    {2, VERR_HW_NOT_PRESENT, "CANIO_HW_NOT_PRESENT was 2\n"},
    {317, VERR_HW_NOT_PRESENT, "CANIO_HW_NOT_PRESENT was 317\n"},
    {1058, VERR_HW_NOT_PRESENT, "CANIO_HW_NOT_PRESENT was 1058\n"},
    {5, VERR_INVALID_ACCESS, nullptr},
    {8, VERR_NO_MEMORY, nullptr},
    {21, VERR_PORT_IS_OFFLINE, nullptr},
    {31, VERR_DEVICE_FAILURE, nullptr},
    {87, VERR_WRONG_PARAMETER, nullptr},
    {121, VERR_CMD_TIMEOUT, nullptr},
    {170, VERR_HW_NOT_READY, nullptr},
    {234, VERR_QUEUE_IS_FULL, nullptr},
    {6, VERROR, "Generic error 6\n"},
    {1167, VERROR, "Generic error 1167\n"},
    {0xFFFFFFFFu, VERROR, "Generic error -1\n"},
};

} // namespace

using Diagnostics = SimTest;

TEST_F(Diagnostics, MapErrorTable)
{
    for (const MapCase &c : mapCases) {
        SCOPED_TRACE(c.osError);
        // Lines from the previous row must go first, or the size check below would count them too.
        clearTrace();
        // canio_map_error takes no argument and works from the thread's last error, so nothing
        // that may change that error can stand between these two calls.
        platSetLastError(c.osError);
        EXPECT_EQ(canio_map_error(), c.status);
        if (c.line) {
            // An assertion that ends the test, because the next line indexes the first entry.
            ASSERT_EQ(trace().size(), 1u);
            EXPECT_EQ(trace()[0], c.line);
        } else {
            EXPECT_TRUE(trace().empty());
        }
    }
}

TEST_F(Diagnostics, PrintKeepsTheLastError)
{
    // The simulated debugger output changes the last error, as Windows may.
    platSetLastError(PLAT_ERROR_ACCESS_DENIED);
    dbgPrint("%s -> %d\n", "\\\\.\\CAN0a.init", 5);
    EXPECT_EQ(platGetLastError(), (uint32_t)PLAT_ERROR_ACCESS_DENIED);
    EXPECT_EQ(canio_map_error(), VERR_INVALID_ACCESS);
    // Error 5 maps without printing, so the single line here is dbgPrint's own.
    ASSERT_EQ(trace().size(), 1u);
    EXPECT_EQ(trace()[0], "\\\\.\\CAN0a.init -> 5\n");
}

TEST_F(Diagnostics, PrintNullFormatAndLongText)
{
    dbgPrint(nullptr);
    EXPECT_TRUE(trace().empty());

    // 999 characters is the longest text that comes through whole; the 1500 below keep their first
    // 999, with no mark at the cut.
    std::string fits(999, 'x');
    std::string tooLong(1500, 'y');
    dbgPrint("%s", fits.c_str());
    dbgPrint("%s", tooLong.c_str());
    ASSERT_EQ(trace().size(), 2u);
    EXPECT_EQ(trace()[0], fits);
    EXPECT_EQ(trace()[1], std::string(999, 'y'));
}

// The lines read as the Windows C runtime writes them, on Windows and here:
// %p as eight upper-case hex digits, the rest as printf has it.
TEST_F(Diagnostics, PrintRendersAsTheWindowsRuntime)
{
    dbgPrint("map_rx_queue() -> %d, %d, %p\n", 1, 4, reinterpret_cast<void *>(0x1234abcd));
    dbgPrint("get_rx_queue() -> %d, %d: %p\n", 0, 0, static_cast<void *>(nullptr));
    // Width applies to the eight digits as a whole: 0xABC becomes 00000ABC, then four spaces fill
    // the 12 columns, on the right with the minus flag.
    dbgPrint("[%12p|%-12p|%p]", reinterpret_cast<void *>(0xABC), reinterpret_cast<void *>(0xABC),
             reinterpret_cast<void *>(0xFFFFFFFF));
    // The long arguments print alike whether long has 32 or 64 bits.
    dbgPrint("%d %i %u %x %X %o %s %c|%5d|%-5d|%05u|%+d|%.3x|%#x|%8s|%-4c|%.2s|%ld|%lX|%%", -7, 3, 0xFFFFFFFFu, 0xBEEFu,
             0xBEEFu, 8u, "text", 'A', 42, 42, 42u, 5, 0xAu, 0xFFu, "ab", 'z', "xyz", -1L, 0xCAFEUL);
    const std::vector<std::string> expected = {
        "map_rx_queue() -> 1, 4, 1234ABCD\n",
        "get_rx_queue() -> 0, 0: 00000000\n",
        "[    00000ABC|00000ABC    |FFFFFFFF]",
        "-7 3 4294967295 beef BEEF 10 text A|   42|42   |00042|+5|00a|0xff|      ab|z   |xy|-1|CAFE|%",
    };
    EXPECT_EQ(trace(), expected);
}
