/*
 * Owns a serial Modbus line. Opening creates the device, applies the line settings and gaps, then
 * builds a port driver and a transaction thread on top of them; closing tears these down in
 * reverse order. Clients, raw clients and servers bind themselves into lists here. Transactions
 * are queued to the thread, which posts results, frame data, drops and line-ready notices to a
 * hidden window; WindowProc handles them on the main thread and routes replies by raw origin or by
 * server address. While threadCallDepth_ is above zero, a close is only recorded in
 * deferredActive_ and carried out through a posted message once the call has returned.
 */
#include "quelvan/modbus_connection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "quelvan/platform/application.h"
#include "quelvan/connection_messages.h"
#include "quelvan/errors.h"
#include "quelvan/modbus_client.h"
#include "quelvan/modbus_raw_client.h"
#include "quelvan/modbus_server.h"
#include "quelvan/serial_port_driver.h"
#include "quelvan/transaction_thread.h"

namespace quelvan {


TModbusConnection::TModbusConnection(platform::TComponent* Owner) : TComponent(Owner) {
    // Everything the transaction thread posts reaches WindowProc through this window, so events
    // and replies are handled outside the thread.
    window_ = std::make_unique<platform::TMessageWindow>(
        [this](platform::TMessage& Message) { WindowProc(Message); });
}

TModbusConnection::~TModbusConnection() {
    if (threadCallDepth_ > 0) {
        // The thread is blocked until the call this destructor runs in returns, and then
        // needs this object: there is no way on that does not hang or use freed memory.
        std::fputs("quelvan: a connection was destroyed inside one of its own server handlers or "
                   "error displays; close it there and destroy it afterwards\n",
                   stderr);
        std::abort();
    }
    // After this, DeliverTransaction ignores anything still delivered, including during the close
    // handlers below.
    Destroying();
    try {
        Close();
    } catch (...) {
        // A handler of OnBeforeClose/OnAfterClose failed; the port must still be released.
        platform::Application().HandleException();
        try {
            ClosePort();
        } catch (...) {
            platform::Application().HandleException();
        }
    }
    // Releases whatever the thread posted and nobody delivered.
    window_.reset();
}

// Active -------------------------------------------------------------------------------------

void TModbusConnection::SetActive(bool Value) {
    // While a form is being read, the value is only remembered; Loaded applies it once every
    // property has been set.
    if (IsLoading()) {
        streamedActive_ = Value;
        return;
    }
    // deferredActive_ holds a value only while a close waits for a thread call to return. For
    // example, Active=false followed by Active=true inside a handler leaves true here, so
    // FinishDeferredClose closes the connection and then opens it again.
    if (deferredActive_) {
        deferredActive_ = Value;  // a close is under way; the last wish holds after it
        return;
    }
    if (Value == active_) return;
    // At design time no port is opened; only the flag changes.
    if (IsDesigning()) {
        active_ = Value;
        return;
    }
    // If OnBeforeOpen raises, nothing is opened and Active stays false. If OpenPort raises, it has
    // already released what it made.
    if (Value) {
        DoBeforeOpen();
        OpenPort();
        // The port is open from here on: Active must say so even when OnAfterOpen raises,
        // or a later Open would try to open it a second time.
        struct SetOnExit {
            bool& Flag;
            ~SetOnExit() { Flag = true; }
        } setActive{active_};
        DoAfterOpen();
    } else {
        if (threadCallDepth_ > 0) {
            // Joining the thread now would wait for ourselves: stop it taking anything more,
            // and close once the call it waits for has returned.
            deferredActive_ = false;
            if (thread_) thread_->Terminate();
            return;
        }
        // If OnBeforeClose raises, the port stays open and Active stays true.
        DoBeforeClose();
        ClosePort();
        // A handler that ran while the thread was being joined may have asked to close
        // (or reopen) later; this close has settled it.
        deferredActive_.reset();
        // As on opening, Active turns false even when OnAfterClose raises, because the port is
        // already closed.
        struct ClearOnExit {
            bool& Flag;
            ~ClearOnExit() { Flag = false; }
        } clearActive{active_};
        DoAfterClose();
    }
}

void TModbusConnection::Loaded() {
    TComponent::Loaded();
    try {
        // A failing open at load time is reported through the application instead of being thrown
        // out of loading.
        SetActive(streamedActive_);
    } catch (...) {
        platform::Application().HandleException();
    }
}

void TModbusConnection::OpenPort() {
    // Counters start fresh for each open. openNumber_ lets WindowProc ignore a line-ready notice
    // posted during an earlier open.
    frameDrops_.Reset();
    busMessages_ = 0;
    ++openNumber_;
    // If no factory has been set, the platform's serial device for port_ is used.
    device_ = deviceFactory_ ? deviceFactory_() : platform::CreateSerialDevice(port_);
    device_->SetOpenTimeout(SendTimeout());
    // This is read before UpdateSilentInterval below, which widens the gap only for network lines.
    networkLine_ = device_->IsNetworkLine();
    try {
        device_->Open(port_);
    } catch (const platform::Exception&) {
        // The failed device is dropped so that ClosePort finds nothing to close for it.
        device_.reset();
        RaiseErrorWithCause(msgOpenPort);
    }
    try {
        // Driver queue sizes, time-outs and event masks have no counterpart here: reads never
        // block and waits are explicit, so opening goes straight to the line settings.
        ApplyLineSettings();
        // The gaps are computed before the driver exists, because the driver reads them through
        // the two callbacks passed to it.
        UpdateSilentInterval();
        stopEvent_.ResetEvent();
        // The driver shares stopEvent_, which has just been reset, and reads both the widened gap
        // and the plain line gap through callbacks on each use, so later setting changes reach it
        // without rebuilding.
        driver_ = std::make_unique<TSerialPortDriver>(
            *device_, stopEvent_, transmissionMode_, connectionMode_,
            [this] { return SilentIntervalUs(); }, [this] { return LineGapUs(); });
        // The thread is made last, after everything it works with exists.
        thread_ = std::make_unique<TTransactionThread>(*this, *driver_);
    } catch (...) {
        // Whatever was already made (device, driver) is released again, so a failed open holds no
        // port.
        ClosePort();
        throw;
    }
}

void TModbusConnection::ClosePort() {
    thread_.reset();  // stops and waits for the thread, frees what is still queued
    // The driver goes only after the thread that uses it, and the device only after the driver
    // that refers to it.
    driver_.reset();
    if (device_) {
        device_->Close();
        device_.reset();
    }
}

void TModbusConnection::ApplyLineSettings() {
    // With no device open, the settings stay in line_ until OpenPort applies them.
    if (!device_) return;
    const platform::TLineSettings settings = MakeLineSettings(line_);
    // A zero baud rate from MakeLineSettings is refused before anything reaches the device.
    if (settings.BaudRate == 0) RaiseError(msgUpdateDCB);
    try {
        device_->Configure(settings);
    } catch (const platform::Exception&) {
        RaiseErrorWithCause(msgUpdateDCB);
    }
}

// A line behind the network arrives in pieces whose pauses are the server's, not the line's:
// ser2net forwards up to about 64 characters at a time, so a 255-byte frame at 9600 baud came in
// 6 pieces with pauses of up to 78 ms (p99 75 ms), at 115200 baud up to 16 ms (over loopback,
// docs/network-lines.md). Its frame-end gap is never shorter than 80 characters or 50 ms.
constexpr uint64_t kNetworkGapChars = 80;
constexpr uint64_t kNetworkMinGapUs = 50000;

void TModbusConnection::UpdateSilentInterval() {
    uint64_t us = SilentIntervalMicroseconds(lineTiming_, transmissionMode_, silentInterval_, line_);
    const uint64_t baud = BaudRateValue(line_.BaudRate, line_.CustomBaudRate);
    // This is the time of one character in whole microseconds, rounded up; a zero baud rate gives
    // 0. For 11 bits at 9600 baud: (11 × 1000000 + 9599) / 9600 = 1146 µs.
    const uint64_t charUs = baud == 0 ? 0 : (uint64_t{LineCharacterBits(line_)} * 1000000 + baud - 1) / baud;
    // The unwidened gap is kept for the driver's second callback.
    const uint64_t lineGap = us;
    // For a network line, with 1146 µs characters: max(us, 50000, 80 × 1146 = 91680) gives 91680
    // µs.
    if (networkLine_) us = std::max({us, kNetworkMinGapUs, kNetworkGapChars * charUs});
    // The three values are written under the lock their getters read them with, since they can
    // change while the thread is running.
    lock_.BeginWrite();
    silentIntervalUs_ = us;
    lineGapUs_ = lineGap;
    characterTimeUs_ = charUs;
    lock_.EndWrite();
}

// Whole milliseconds, rounded up; the tolerant gap is whole milliseconds already.
uint32_t TModbusConnection::SilentIntervalMs() const {
    // For example, 91680 µs becomes 92 ms; anything above UINT32_MAX ms is clamped.
    return static_cast<uint32_t>(std::min<uint64_t>((SilentIntervalUs() + 999) / 1000, UINT32_MAX));
}

uint64_t TModbusConnection::CharacterTimeUs() const {
    lock_.BeginRead();
    const uint64_t v = characterTimeUs_;
    lock_.EndRead();
    return v;
}

uint64_t TModbusConnection::LineGapUs() const {
    lock_.BeginRead();
    const uint64_t v = lineGapUs_;
    lock_.EndRead();
    return v;
}

uint64_t TModbusConnection::SilentIntervalUs() const {
    lock_.BeginRead();
    const uint64_t v = silentIntervalUs_;
    lock_.EndRead();
    return v;
}

void TModbusConnection::SetLineTiming(TLineTiming Value) {
    // Values past the last enumerator are refused, and the message names the valid range.
    if (Value > ltStandard) RaiseErrorFmt(msgValueRange, {0, static_cast<int>(ltStandard)});
    lineTiming_ = Value;
    // Only a live connection recomputes at once; otherwise the next OpenPort computes the gaps.
    if (IsLive()) UpdateSilentInterval();
}

void TModbusConnection::SetReplyEnd(TReplyEnd Value) {
    if (Value > reExpectedLength) RaiseErrorFmt(msgValueRange, {0, static_cast<int>(reExpectedLength)});
    replyEnd_ = Value;
}

// Each line setter calls this after storing its value. A live connection gets the new settings on
// the device, and its gaps recomputed, immediately.
void TModbusConnection::LineSettingChanged() {
    if (!IsLive()) return;
    ApplyLineSettings();
    UpdateSilentInterval();
}

// Properties ---------------------------------------------------------------------------------

void TModbusConnection::CheckActive() const {
    if (!IsLive()) RaiseError(msgConnectionInactive);
}

void TModbusConnection::CheckInactive() const {
    if (IsLive()) RaiseError(msgConnectionActive);
}

void TModbusConnection::SetBaudRate(TBaudRate Value) {
    if (Value > brCustom) RaiseErrorFmt(msgValueRange, {0, static_cast<int>(brCustom)});
    line_.BaudRate = Value;
    LineSettingChanged();
}

void TModbusConnection::SetCustomBaudRate(uint32_t Value) {
    // Setting a custom rate also switches BaudRate to brCustom, so the value is actually used.
    line_.CustomBaudRate = Value;
    line_.BaudRate = brCustom;
    LineSettingChanged();
}

void TModbusConnection::SetDataBits(TDataBits Value) {
    if (Value > db8) RaiseErrorFmt(msgValueRange, {0, static_cast<int>(db8)});
    line_.DataBits = Value;
    LineSettingChanged();
}

void TModbusConnection::SetParity(TParityScheme Value) {
    if (Value > psEven) RaiseErrorFmt(msgValueRange, {0, static_cast<int>(psEven)});
    line_.Parity = Value;
    LineSettingChanged();
}

void TModbusConnection::SetStopBits(TStopBits Value) {
    if (Value > sb2) RaiseErrorFmt(msgValueRange, {0, static_cast<int>(sb2)});
    line_.StopBits = Value;
    LineSettingChanged();
}

void TModbusConnection::SetSilentInterval(uint32_t Value) {
    silentInterval_ = Value;
    if (IsLive()) UpdateSilentInterval();
}

void TModbusConnection::SetConnectionMode(TConnectionMode Value) {
    // Setting the current value again passes even while live; only a real change needs the
    // connection closed.
    if (Value == connectionMode_) return;
    CheckInactive();
    if (Value > cmServer) RaiseErrorFmt(msgValueRange, {0, static_cast<int>(cmServer)});
    connectionMode_ = Value;
    // The codec depends on both modes, so it is rebuilt whenever either one changes.
    codec_ = TFrameCodec(transmissionMode_, connectionMode_);
}

void TModbusConnection::SetTransmissionMode(TTransmissionMode Value) {
    if (Value == transmissionMode_) return;
    CheckInactive();
    if (Value > tmASCII) RaiseErrorFmt(msgValueRange, {0, static_cast<int>(tmASCII)});
    transmissionMode_ = Value;
    codec_ = TFrameCodec(transmissionMode_, connectionMode_);
}

void TModbusConnection::SetDTREnabled(bool Value) {
    if (Value == line_.DTREnabled) return;
    CheckInactive();
    line_.DTREnabled = Value;
}

void TModbusConnection::SetRTSEnabled(bool Value) {
    if (Value == line_.RTSEnabled) return;
    CheckInactive();
    line_.RTSEnabled = Value;
}

void TModbusConnection::SetFlowControl(TFlowControl Value) {
    if (Value == line_.FlowControl) return;
    CheckInactive();
    if (Value > fcDtrDsr) RaiseErrorFmt(msgValueRange, {0, static_cast<int>(fcDtrDsr)});
    line_.FlowControl = Value;
}

void TModbusConnection::SetPort(const TSerialPort& Value) {
    if (Value == port_) return;
    CheckInactive();
    port_ = Value;
}

void TModbusConnection::SetEchoQueryBeforeReply(bool Value) {
    lock_.BeginWrite();
    echoQueryBeforeReply_.store(Value);
    lock_.EndWrite();
}

void TModbusConnection::SetThreadPriority(TThreadPriority Value) {
    if (Value > tpTimeCritical) RaiseErrorFmt(msgValueRange, {0, static_cast<int>(tpTimeCritical)});
    threadPriority_ = Value;
    // A running thread also gets the new priority at once.
    if (thread_) thread_->SetPriority(Value);
}

// SetLocked and GetLocked guard the 32-bit settings below (retries, time-outs and delays) with
// lock_.
void TModbusConnection::SetLocked(uint32_t& Field, uint32_t Value) {
    lock_.BeginWrite();
    Field = Value;
    lock_.EndWrite();
}

uint32_t TModbusConnection::GetLocked(const uint32_t& Field) const {
    lock_.BeginRead();
    const uint32_t v = Field;
    lock_.EndRead();
    return v;
}

TMaxRetries TModbusConnection::MaxRetries() const { return GetLocked(maxRetries_); }
void TModbusConnection::SetMaxRetries(TMaxRetries Value) {
    // At least one try is needed, so 0 is refused with the range 1 to 4294967295.
    if (Value == 0) RaiseErrorFmt(msgValueRange, {int64_t{1}, int64_t{4294967295}});
    SetLocked(maxRetries_, Value);
}
uint32_t TModbusConnection::ReceiveTimeout() const { return GetLocked(receiveTimeout_); }
void TModbusConnection::SetReceiveTimeout(uint32_t Value) { SetLocked(receiveTimeout_, Value); }
uint32_t TModbusConnection::RefetchDelay() const { return GetLocked(refetchDelay_); }
void TModbusConnection::SetRefetchDelay(uint32_t Value) { SetLocked(refetchDelay_, Value); }
uint32_t TModbusConnection::SendTimeout() const { return GetLocked(sendTimeout_); }
void TModbusConnection::SetSendTimeout(uint32_t Value) { SetLocked(sendTimeout_, Value); }
uint32_t TModbusConnection::TurnaroundDelay() const { return GetLocked(turnaroundDelay_); }
void TModbusConnection::SetTurnaroundDelay(uint32_t Value) { SetLocked(turnaroundDelay_, Value); }

void TModbusConnection::SetSerialDeviceFactory(platform::TSerialDeviceFactory Factory) {
    // This takes effect at the next open; an empty factory falls back to the platform device.
    deviceFactory_ = std::move(Factory);
}

// Events -------------------------------------------------------------------------------------

void TModbusConnection::DoAfterClose() { if (OnAfterClose) OnAfterClose(*this); }
void TModbusConnection::DoAfterOpen() { if (OnAfterOpen) OnAfterOpen(*this); }
void TModbusConnection::DoBeforeClose() { if (OnBeforeClose) OnBeforeClose(*this); }
void TModbusConnection::DoBeforeOpen() { if (OnBeforeOpen) OnBeforeOpen(*this); }
void TModbusConnection::DoFrameReceive(const TFrameData& Data) {
    if (OnFrameReceive) OnFrameReceive(*this, Data);
}
void TModbusConnection::DoFrameSend(const TFrameData& Data) {
    if (OnFrameSend) OnFrameSend(*this, Data);
}
void TModbusConnection::DoFrameDrop(const TFrameData& Data, TFrameDropReason Reason) {
    if (OnFrameDrop) OnFrameDrop(*this, Data, Reason);
}
void TModbusConnection::DoLineReady() { if (OnLineReady) OnLineReady(*this); }

// Frames and transactions --------------------------------------------------------------------

void TModbusConnection::WriteRequestAddress(const TModbusClient* Client, TModbusBuffer& Buffer) const {
    // Without a client, the request is addressed to 0.
    codec_.WriteAddress(Client ? Client->ServerAddress() : 0, Buffer);
}

void TModbusConnection::WriteReplyAddress(const TModbusServer& Server, TModbusBuffer& Buffer) const {
    codec_.WriteAddress(Server.Address(), Buffer);
}

void TModbusConnection::QueueTransaction(std::unique_ptr<TModbusTransaction> Transaction) {
    // Ownership passes to the thread. If the connection is inactive, CheckActive raises and the
    // transaction is freed with the parameter.
    CheckActive();
    thread_->Enqueue(std::move(Transaction));
}

namespace {
// A client component's transactions: those to its address that no raw client sent.
TTransactionThread::TQueuedMatch ClientMatch(const TModbusClient* Client) {
    if (!Client) return nullptr;
    return [Address = Client->ServerAddress()](const TModbusTransaction& T) {
        return T.RawOrigin() == 0 && T.Info().ServerAddress == Address;
    };
}
TTransactionThread::TQueuedMatch RawMatch(uint32_t Origin) {
    return [Origin](const TModbusTransaction& T) { return T.RawOrigin() == Origin; };
}
}  // namespace

int TModbusConnection::GetPendingTransactionCount(const TModbusClient* Client) {
    // A closed or never-opened connection reports 0 instead of raising.
    if (!IsLive() || !thread_) return 0;
    return thread_->CountQueued(ClientMatch(Client));
}

void TModbusConnection::DiscardPendingTransactions(const TModbusClient* Client) {
    // Only a client-mode connection has transactions to discard; otherwise this does nothing.
    if (!IsLive() || !thread_ || connectionMode_ != cmClient) return;
    thread_->DiscardQueued(ClientMatch(Client));
}

int TModbusConnection::CountRawRequests(uint32_t Origin) {
    if (!IsLive() || !thread_) return 0;
    return thread_->CountQueued(RawMatch(Origin));
}

std::vector<uint32_t> TModbusConnection::DiscardRawRequests(uint32_t Origin) {
    // Without a thread, or outside client mode, the list comes back empty.
    if (!thread_ || connectionMode_ != cmClient) return {};
    std::vector<uint32_t> ids = thread_->DiscardQueued(RawMatch(Origin));
    std::reverse(ids.begin(), ids.end());  // taken from the back: calling order again
    return ids;
}

// Bound components ---------------------------------------------------------------------------

namespace {
template <typename T>
void AddUnique(std::vector<T*>& List, T* Item) {
    // Null and already listed items are ignored, so binding twice gives one entry.
    if (Item && std::find(List.begin(), List.end(), Item) == List.end()) List.push_back(Item);
}
template <typename T>
void RemoveItem(std::vector<T*>& List, T* Item) {
    // Every copy of the item is removed; null is ignored.
    if (Item) List.erase(std::remove(List.begin(), List.end(), Item), List.end());
}
}  // namespace

void TModbusConnection::Notification(platform::TComponent* AComponent, platform::TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    // Only removals matter: a component being freed must not stay in any of the three lists.
    if (Operation != platform::opRemove) return;
    // Pointers are only compared: the component may be no more than its TComponent part.
    std::erase_if(clients_, [AComponent](TModbusClient* c) { return static_cast<TComponent*>(c) == AComponent; });
    std::erase_if(servers_, [AComponent](TModbusServer* s) { return static_cast<TComponent*>(s) == AComponent; });
    std::erase_if(rawClients_, [AComponent](TModbusRawClient* c) { return static_cast<TComponent*>(c) == AComponent; });
}

void TModbusConnection::AddClient(TModbusClient* Client) { AddUnique(clients_, Client); }
void TModbusConnection::AddRawClient(TModbusRawClient* Client) { AddUnique(rawClients_, Client); }
void TModbusConnection::RemoveRawClient(TModbusRawClient* Client) {
    // Its queued requests would find nobody to report to.
    if (Client) DiscardRawRequests(Client->origin_);
    RemoveItem(rawClients_, Client);
}
void TModbusConnection::RemoveClient(TModbusClient* Client) { RemoveItem(clients_, Client); }
void TModbusConnection::AddServer(TModbusServer* Server) { AddUnique(servers_, Server); }
void TModbusConnection::RemoveServer(TModbusServer* Server) { RemoveItem(servers_, Server); }

TModbusClient* TModbusConnection::FindClient(uint8_t Address) const {
    // The first bound client with that address wins; later ones with the same address are never
    // reached.
    for (TModbusClient* c : clients_)
        if (c->ServerAddress() == Address) return c;
    return nullptr;
}

TModbusServer* TModbusConnection::FindServer(uint8_t Address) const {
    for (TModbusServer* s : servers_)
        if (s->Address() == Address) return s;
    return nullptr;
}

// Delivery on the main thread ----------------------------------------------------------------

void TModbusConnection::WindowProc(platform::TMessage& Message) {
    // Moving the transaction out of the payload hands it to DeliverTransaction. A payload of
    // another type, or one that is already empty, is ignored.
    if (Message.Msg == WM_TRANSACTIONDONE) {
        auto* p = dynamic_cast<TTransactionPayload*>(Message.Payload.get());
        if (p && p->Transaction) DeliverTransaction(std::move(p->Transaction));
    } else if (Message.Msg == WM_FRAMEDATA) {
        auto* p = dynamic_cast<TFrameDataPayload*>(Message.Payload.get());
        if (!p) return;
        // A nonzero WParam marks a frame that was sent; zero marks one that was received.
        if (Message.WParam != 0) DoFrameSend(p->Data);
        else DoFrameReceive(p->Data);
    } else if (Message.Msg == WM_DEFERREDCLOSE) {
        FinishDeferredClose();
    } else if (Message.Msg == WM_FRAMEDROP) {
        auto* p = dynamic_cast<TFrameDataPayload*>(Message.Payload.get());
        // A reason outside the enumeration is ignored rather than cast.
        if (p && Message.WParam < FrameDropReasonCount)
            DoFrameDrop(p->Data, static_cast<TFrameDropReason>(Message.WParam));
    } else if (Message.Msg == WM_LINEREADY) {
        // A notice posted during an earlier open, or one arriving after the thread is gone, is
        // skipped: WParam must equal the current openNumber_.
        if (thread_ && Message.WParam == openNumber_) DoLineReady();
    }
}

// Only the outermost call, whose return brings the depth to 0, posts the close, and only if one
// was asked for in the meantime.
void TModbusConnection::EndThreadCall() {
    // Posted, not done here: the thread is still blocked until this call returns.
    if (--threadCallDepth_ == 0 && deferredActive_)
        platform::PostMessage(window_->Handle(), WM_DEFERREDCLOSE, 0, nullptr);
}

void TModbusConnection::FinishDeferredClose() {
    // This is checked again because a new thread call may have started, or the state may have been
    // settled, between the post and its delivery.
    if (!deferredActive_ || threadCallDepth_ > 0) return;
    const bool reopen = *deferredActive_;
    // It is cleared before SetActive is called; otherwise SetActive would only record the wish
    // again.
    deferredActive_.reset();
    if (active_) SetActive(false);
    if (reopen) SetActive(true);
}

void TModbusConnection::DeliverTransaction(std::unique_ptr<TModbusTransaction> Transaction) {
    // During destruction nothing is delivered; the transaction is freed on return.
    if (IsDestroying()) return;
    // A nonzero origin belongs to a raw client; if no bound raw client carries it, the reply is
    // dropped.
    if (const uint32_t origin = Transaction->RawOrigin()) {
        for (TModbusRawClient* raw : rawClients_)
            if (raw->origin_ == origin) return raw->ProcessReply(*Transaction);
        return;
    }
    // Otherwise the client bound to the server address gets the reply; if there is none, it is
    // dropped.
    TModbusClient* client = FindClient(Transaction->Info().ServerAddress);
    if (client) client->ProcessReply(*Transaction);
}

}  // namespace quelvan
