/*
 * Runs the two child roles of the line benchmark, each reading one command per line from a
 * TCommandChannel and writing one answer line. RunLine owns a virtual null-modem, announces its
 * two ports and applies "pace" settings to both sides. RunServer serves a 65536-entry register
 * array through a Quelvan server and opens, closes or reports CPU use on command. For the server,
 * TCommandReader reads commands on its own thread into a locked queue and wakes the main thread,
 * which keeps pumping Quelvan's messages inside Next until a command or the end of input arrives.
 * ConfigureConnection, shared with the measurements, sets mode, rate and framing on a closed
 * connection.
 */
#include "roles.h"

#include <array>
#include <chrono>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include "heap_count.h"
#include "platform/virtual_null_modem.h"
#include "quelvan/quelvan.h"

namespace quelvan::bench {

void ConfigureConnection(TModbusConnection& Connection, const TLine& Line) {
    Connection.SetTransmissionMode(Line.Mode);
    // The three standard rates map to their enum values; any other nominal rate, such as 4000000
    // for an unpaced line (Baud 0), goes through SetCustomBaudRate.
    switch (Line.NominalBaud()) {
    case 9600: Connection.SetBaudRate(br9600); break;
    case 19200: Connection.SetBaudRate(br19200); break;
    case 115200: Connection.SetBaudRate(br115200); break;
    default: Connection.SetCustomBaudRate(Line.NominalBaud()); break;
    }
    // RTU gets 8E1 and ASCII 7E1, matching the 11 and 10 bits per character that
    // TLine::BitsPerChar reckons with.
    Connection.SetDataBits(Line.Mode == tmRTU ? db8 : db7);
    Connection.SetParity(psEven);
    Connection.SetStopBits(sb1);
}

int RunLine(TCommandChannel& Channel) {
    platform::TVirtualNullModem modem;
    // The greeting is the first line the parent reads: both port names separated by one space.
    Channel.WriteLine(modem.PortA() + " " + modem.PortB());
    std::string line;
    while (Channel.ReadLine(line)) {
        std::istringstream in(line);
        std::string verb;
        // A command that ends early keeps these starting values, so "pace 9600" paces at 10 bits
        // per character.
        uint32_t baud = 0, bits = 10;
        in >> verb >> baud >> bits;
        if (verb != "pace") {
            Channel.WriteLine("error unknown command");
            continue;
        }
        platform::TRelayControls c;
        c.BaudRate = baud;
        c.BitsPerChar = static_cast<uint8_t>(bits);
        // Both sides get the same controls, so requests and replies are paced alike.
        modem.SetControls(platform::TNullModemSide::A, c);
        modem.SetControls(platform::TNullModemSide::B, c);
        Channel.WriteLine("ok");
    }
    return 0;
}

namespace {

// Commands read by a thread of their own, so that the main thread can pump Quelvan's
// messages and still be told, without polling, that a command arrived.
class TCommandReader {
public:
    explicit TCommandReader(TCommandChannel& Channel) : channel_(Channel) {
        platform::Application();  // the main thread is this one, not the reader
        thread_ = std::thread([this] { Run(); });
    }
    // The join waits until Run sees ReadLine fail, so destruction blocks until the channel's input
    // ends.
    ~TCommandReader() { thread_.join(); }

    // Main thread: pumps messages until a command arrives; false at the end of input.
    bool Next(std::string& Command) {
        // The predicate takes the same mutex that Run pushes under, and Run's Wake makes the pump
        // check it again; the one-year limit acts as no limit.
        platform::Application().ProcessMessagesUntil(
            [&] {
                std::lock_guard<std::mutex> g(m_);
                return !commands_.empty() || ended_;
            },
            std::chrono::hours(24 * 365));
        std::lock_guard<std::mutex> g(m_);
        // Queued commands are handed out before the end is honoured, so false comes only once the
        // queue is empty.
        if (commands_.empty()) return false;
        Command = std::move(commands_.front());
        commands_.pop_front();
        return true;
    }

private:
    void Run() {
        std::string line;
        while (channel_.ReadLine(line)) {
            {
                std::lock_guard<std::mutex> g(m_);
                commands_.push_back(line);
            }
            // Waking after each push lets a pump that is already waiting see the new command.
            platform::Application().Wake();
        }
        {
            std::lock_guard<std::mutex> g(m_);
            // The end flag is set under the lock and followed by a wake, so Next returns false
            // after draining what is left.
            ended_ = true;
        }
        platform::Application().Wake();
    }

    TCommandChannel& channel_;
    std::mutex m_;
    std::deque<std::string> commands_;
    bool ended_ = false;
    std::thread thread_;
};

}  // namespace

int RunServer(TCommandChannel& Channel) {
    TCommandReader reader(Channel);
    // Static so the captureless handlers can reach it; register A starts as A*7 cut to 16 bits,
    // e.g. register 10000 holds 70000 - 65536 = 4464.
    static std::array<uint16_t, 65536> registers{};
    for (size_t i = 0; i < registers.size(); ++i) registers[i] = static_cast<uint16_t>(i * 7);

    TModbusConnection connection;
    connection.SetConnectionMode(cmServer);
    TModbusServer server;
    server.SetAddress(1);
    server.SetConnection(&connection);
    // Plain handlers on an array: what the server costs is the library's share.
    server.OnAcceptCommand = [](TModbusServer&, uint8_t, bool& Accept) { Accept = true; };
    server.OnCanReadHoldingRegister = [](TModbusServer&, uint16_t, bool& Allow) { Allow = true; };
    // A is a uint16_t, so every address indexes inside the 65536 entries.
    server.OnGetHoldingRegisterValue = [](TModbusServer&, uint16_t A, uint16_t& V) { V = registers[A]; };
    server.OnCanWriteHoldingRegister = [](TModbusServer&, uint16_t, uint16_t, TItemWriteStatus& S) {
        S = iwsAllowWrite;
    };
    server.OnSetHoldingRegisterValue = [](TModbusServer&, uint16_t A, uint16_t V) { registers[A] = V; };

    std::string command;
    while (reader.Next(command)) {
        std::istringstream in(command);
        std::string verb;
        in >> verb;
        try {
            if (verb == "open") {
                // A missing baud leaves 0, which TLine treats as an unpaced line.
                std::string port, mode, timing = "tolerant";
                uint32_t baud = 0;
                in >> port >> mode >> baud >> timing;
                // Closing first puts the connection back in the closed state ConfigureConnection
                // expects, so "open" also reopens.
                connection.Close();
                connection.SetPort(port);
                // Any mode word other than "ascii" selects RTU.
                ConfigureConnection(connection, TLine{mode == "ascii" ? tmASCII : tmRTU, baud});
                connection.SetLineTiming(timing == "standard" ? ltStandard : ltTolerant);
                connection.Open();
                Channel.WriteLine("ok");
            } else if (verb == "close") {
                connection.Close();
                Channel.WriteLine("ok");
            } else if (verb == "cpu") {
                const TCpuTimes t = ProcessCpuTimes();
                // The answer carries four numbers: CPU milliseconds, voluntary and involuntary
                // switches, then HeapAllocations().
                Channel.WriteLine(std::to_string(t.TotalMs()) + " " + std::to_string(t.VoluntarySwitches) + " " +
                                  std::to_string(t.InvoluntarySwitches) + " " + std::to_string(HeapAllocations()));
            } else {
                Channel.WriteLine("error unknown command");
            }
        } catch (const std::exception& e) {
            // An exception from Open or any other step becomes an "error" line, and the loop keeps
            // serving.
            Channel.WriteLine(std::string("error ") + e.what());
        }
    }
    connection.Close();
    return 0;
}

}  // namespace quelvan::bench
