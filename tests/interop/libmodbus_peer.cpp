/*
 * Wraps libmodbus RTU contexts as test peers: ConnectLibmodbus builds and connects a context that
 * a server or a client then owns and frees. The server thread loops on modbus_receive and answers
 * from a libmodbus mapping, holding the mutex across each reply so the table accessors on the test
 * thread see a request applied whole. After each request it wakes the application loop so pump
 * predicates are checked again. The client runs each blocking libmodbus call on a worker thread
 * while the calling thread keeps pumping messages, so a server answering on that thread can still
 * reply; both raw exchanges are built on Run.
 */
#include "interop/libmodbus_peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "quelvan/platform/application.h"
#include "support/frames.h"
#include "support/pump.h"

namespace quelvan::interop {

modbus_t* ConnectLibmodbus(const std::string& Port, const TLineCase& Line, int Slave) {
    modbus_t* ctx = modbus_new_rtu(Port.c_str(), static_cast<int>(Line.Baud), Line.Parity, Line.DataBits,
                                   Line.StopBits);
    if (!ctx) throw std::runtime_error("modbus_new_rtu: " + std::string(modbus_strerror(errno)));
    // Once the context exists, any later failure frees it before throwing, so the caller receives
    // either a connected context or an exception.
    if (modbus_set_slave(ctx, Slave) != 0 || modbus_connect(ctx) != 0) {
        const std::string text = modbus_strerror(errno);
        modbus_free(ctx);
        throw std::runtime_error("libmodbus on " + Port + ": " + text);
    }
    // Generous: these machines are loaded. A paced line at 9600 needs ~0.3 s for the longest frame.
    modbus_set_response_timeout(ctx, 5, 0);
    modbus_set_byte_timeout(ctx, 1, 0);
    return ctx;
}

// Server -------------------------------------------------------------------------------------

TLibmodbusServer::TLibmodbusServer(const std::string& Port, const TLineCase& Line, int Slave,
                                   uint32_t ResponseTimeoutMs)
    : ctx_(ConnectLibmodbus(Port, Line, Slave)) {
    using M = TItemLayout;
    // Each accessor below indexes its table by Address minus that table's start, so callers must
    // pass addresses inside the layout's range.
    mapping_ = modbus_mapping_new_start_address(M::CoilStart, M::CoilCount, M::InputStart, M::InputCount,
                                                M::HoldingStart, M::HoldingCount, M::InputRegStart,
                                                M::InputRegCount);
    // A throwing constructor runs no destructor, so the context is closed and freed here.
    if (!mapping_) {
        modbus_close(ctx_);
        modbus_free(ctx_);
        throw std::runtime_error("modbus_mapping_new_start_address failed");
    }
    // The indication time-out bounds each wait for a request, so the thread sees a stop soon.
    modbus_set_indication_timeout(ctx_, 0, 100000);
    // Milliseconds split into seconds and microseconds: the default 50 gives 0 s and 50000 µs, and
    // 10000 gives 10 s and 0 µs.
    modbus_set_response_timeout(ctx_, ResponseTimeoutMs / 1000, ResponseTimeoutMs % 1000 * 1000);
    // A frame libmodbus could not delimit leaves its tail on the line: flush it.
    modbus_set_error_recovery(ctx_, MODBUS_ERROR_RECOVERY_PROTOCOL);
    // Started last, because Serve uses both ctx_ and mapping_.
    thread_ = std::thread([this] { Serve(); });
}

TLibmodbusServer::~TLibmodbusServer() {
    {
        // The thread sees stop_ only at the top of its loop, at most one indication time-out
        // later.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    // Joined before the mapping and context are freed, since Serve may still be using them.
    thread_.join();
    modbus_mapping_free(mapping_);
    modbus_close(ctx_);
    modbus_free(ctx_);
}

void TLibmodbusServer::SetDiscreteInput(uint16_t Address, bool Value) {
    std::lock_guard<std::mutex> lock(mutex_);
    mapping_->tab_input_bits[Address - mapping_->start_input_bits] = Value ? 1 : 0;
}

void TLibmodbusServer::SetInputRegister(uint16_t Address, uint16_t Value) {
    std::lock_guard<std::mutex> lock(mutex_);
    mapping_->tab_input_registers[Address - mapping_->start_input_registers] = Value;
}

void TLibmodbusServer::SetHoldingRegister(uint16_t Address, uint16_t Value) {
    std::lock_guard<std::mutex> lock(mutex_);
    mapping_->tab_registers[Address - mapping_->start_registers] = Value;
}

bool TLibmodbusServer::Coil(uint16_t Address) {
    std::lock_guard<std::mutex> lock(mutex_);
    return mapping_->tab_bits[Address - mapping_->start_bits] != 0;
}

uint16_t TLibmodbusServer::HoldingRegister(uint16_t Address) {
    std::lock_guard<std::mutex> lock(mutex_);
    return mapping_->tab_registers[Address - mapping_->start_registers];
}

int TLibmodbusServer::Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void TLibmodbusServer::Serve() {
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
        }
        // > 0: a request for this server or a broadcast; 0: a frame for another address;
        // -1: the indication time-out, a bad CRC or a frame libmodbus could not delimit.
        const int rc = modbus_receive(ctx_, query);
        // Nothing to answer; frames for other addresses and failed receives are not counted.
        if (rc <= 0) continue;
        {
            // The lock covers the count and the reply together, so Requests() never runs ahead of
            // the tables.
            std::lock_guard<std::mutex> lock(mutex_);
            ++requests_;
            modbus_reply(ctx_, query, rc, mapping_);
        }
        // Called after the lock is released, so a woken predicate can take the mutex at once.
        platform::Application().Wake();
    }
}

// Client -------------------------------------------------------------------------------------

TLibmodbusClient::TLibmodbusClient(const std::string& Port, const TLineCase& Line, int Slave)
    : ctx_(ConnectLibmodbus(Port, Line, Slave)) {}

TLibmodbusClient::~TLibmodbusClient() {
    modbus_close(ctx_);
    modbus_free(ctx_);
}

TLibmodbusClient::TResult TLibmodbusClient::Run(const std::function<int(modbus_t*)>& Call) {
    TResult result{-1, 0};
    std::atomic<bool> done{false};
    // The worker captures locals by reference; the join below keeps them alive even when the pump
    // gives up.
    std::thread worker([&] {
        errno = 0;
        result.Rc = Call(ctx_);
        result.Errno = errno;
        done = true;
        platform::Application().Wake();
    });
    // If 60 s pass, join still waits for the call; the test only records the failure.
    const bool finished = test::PumpUntil([&] { return done.load(); }, 60000);
    worker.join();
    EXPECT_TRUE(finished) << "the libmodbus call did not return";
    return result;
}

std::vector<uint8_t> TLibmodbusClient::RawExchange(const std::vector<uint8_t>& Request) {
    std::vector<uint8_t> reply(MODBUS_RTU_MAX_ADU_LENGTH);
    const TResult r = Run([&](modbus_t* ctx) {
        if (modbus_send_raw_request(ctx, Request.data(), static_cast<int>(Request.size())) < 0) return -1;
        return modbus_receive_confirmation(ctx, reply.data());
    });
    // Anything below 3 bytes, including -1, means no reply. An exception reply of 5 bytes
    // (address, function, code, two CRC bytes) comes back as 3.
    if (r.Rc < 3) return {};
    reply.resize(static_cast<size_t>(r.Rc) - 2);  // without the CRC, which libmodbus checked
    return reply;
}

std::vector<uint8_t> TLibmodbusClient::RawExchange(const std::vector<uint8_t>& Request, size_t ReplyLength) {
    // Two extra bytes for the CRC that follows the address and PDU.
    std::vector<uint8_t> line(ReplyLength + 2);
    size_t got = 0;
    Run([&](modbus_t* ctx) {
        if (modbus_send_raw_request(ctx, Request.data(), static_cast<int>(Request.size())) < 0) return -1;
        uint32_t seconds = 0, micros = 0;
        modbus_get_response_timeout(ctx, &seconds, &micros);
        using Clock = std::chrono::steady_clock;
        // The deadline is libmodbus's own response time-out, 5 s as ConnectLibmodbus sets it
        // unless a caller changed it.
        const Clock::time_point deadline =
            Clock::now() + std::chrono::seconds(seconds) + std::chrono::microseconds(micros);
        pollfd port{modbus_get_socket(ctx), POLLIN, 0};
        while (got < line.size()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Stops on a spent deadline, a poll time-out or a poll error; a short reply returns
            // whatever has arrived so far.
            if (left <= 0 || poll(&port, 1, static_cast<int>(left)) <= 0) break;
            const ssize_t n = read(port.fd, line.data() + got, line.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        return static_cast<int>(got);
    });
    line.resize(got);
    const std::vector<uint8_t> frame = test::FromLine(tmRTU, line);
    // When test::FromLine yields no frame, the bytes are returned exactly as read, CRC included.
    return frame.empty() ? line : frame;
}

}  // namespace quelvan::interop
