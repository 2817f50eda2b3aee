// A program that uses only the installed headers and library: it configures a client on a
// connection, stores and reloads them as a form, and opens a port that does not exist.

#include <quelvan/quelvan.h>

#include <cstdio>
#include <sstream>

using namespace quelvan;

namespace {
// Counts failed checks. main returns 1 when any check failed, so the exit status carries the
// result while each failure is still printed as it happens.
int failures = 0;
void Check(bool Ok, const char* What) {
    if (!Ok) {
        std::fprintf(stderr, "consumer: FAILED: %s\n", What);
        ++failures;
    }
}
}  // namespace

int main() {
    RegisterQuelvanClasses();
    platform::TComponent form(nullptr);
    auto* line = new TModbusConnection(&form);  // owned by the form
    line->SetName("Line");
    line->SetBaudRate(br9600);
    line->SetTransmissionMode(tmASCII);
    auto* meter = new TModbusClient(&form);
    meter->SetName("Meter");
    meter->SetConnection(line);
    meter->SetServerAddress(17);

    // The form is written to text and read back into a second, empty owner. The checks below look
    // up the reloaded objects by the names set above.
    std::stringstream text;
    platform::WriteForm(text, form);
    platform::TComponent copy(nullptr);
    platform::ReadForm(text, copy, platform::THandlerTable());
    auto* readLine = dynamic_cast<TModbusConnection*>(copy.FindComponent("Line"));
    auto* readMeter = dynamic_cast<TModbusClient*>(copy.FindComponent("Meter"));
    Check(readLine && readLine->BaudRate() == br9600 && readLine->TransmissionMode() == tmASCII,
          "the connection's settings survive a form file");
    // Comparing with readLine rather than line checks that the binding was rebuilt to point at the
    // reloaded connection.
    Check(readMeter && readMeter->ServerAddress() == 17 && readMeter->Connection() == readLine,
          "the client and its binding survive a form file");

    // Nine values are one more than a byte holds, so the packed size has to round up to a second
    // byte.
    TModbusBuffer buffer(8);
    PackBits(TBitValues{true, false, true, true, false, false, false, false, true}, buffer);
    Check(buffer.Size() == BitByteCount(9), "nine bits pack into two bytes");

    // The path names no device, so Open must throw and leave the connection closed.
    line->SetPort("/dev/quelvan-consumer-no-such-port");
    try {
        line->Open();
        Check(false, "opening a missing port raises");
    } catch (const EQuelvanError& e) {
        // A result of 0 from find means the message starts with this text. When it does not, the
        // actual message is printed as the check's description.
        Check(e.Message().find("Could not open serial port") == 0, e.Message().c_str());
    }
    Check(!line->Active(), "a failed open leaves the connection inactive");

    if (failures) return 1;
    std::puts("consumer: ok");
    return 0;
}
