/*
 * Checks MapPortName against a table of names and the device paths they must map to, one table per
 * platform chosen at compile time; on both platforms an empty name maps to an empty path.
 */
#include <gtest/gtest.h>

#include "quelvan/platform/serial_device.h"

using quelvan::platform::MapPortName;

TEST(SerialPortName, MapsUserNamesToDevicePaths) {
    struct Case {
        const char* Name;
        const char* Path;
    } cases[] = {
#ifdef _WIN32
        // Ports from COM10 on open only through the device namespace.
        {"COM1", "COM1"},           {"com3", "COM3"},
        {"COM10", "\\\\.\\COM10"},  {"\\\\.\\COM4", "\\\\.\\COM4"},
        {"COM0", "\\\\.\\COM0"},    {"CNCA0", "\\\\.\\CNCA0"},
        {"", ""},
#else
        {"COM1", "/dev/ttyS0"},         {"COM10", "/dev/ttyS9"},
        {"com3", "/dev/ttyS2"},         {"COM0", "/dev/COM0"},
        {"COM", "/dev/COM"},            {"COM1x", "/dev/COM1x"},
        {"ttyUSB0", "/dev/ttyUSB0"},    {"/dev/pts/4", "/dev/pts/4"},
        {"/tmp/port", "/tmp/port"},     {"serial/by-id/x", "/dev/serial/by-id/x"},
        {"", ""},                       {"COM99999999999", "/dev/COM99999999999"},
#endif
    };
    // The name is streamed after a mismatch so the failing row can be told apart in the output.
    for (const Case& c : cases) EXPECT_EQ(MapPortName(c.Name), c.Path) << c.Name;
}
