/*
 * Loads a saved form in design mode and picks one TModbusConnection from it, then gives back its
 * line settings and the addresses of the servers and clients on it. The form is read into a root
 * component that this object owns. Every connection, server and client pointer used later belongs
 * to that root and lives as long as the object. Every problem is raised as EUsageError carrying
 * the option and the file name.
 */
#include "form_connection.h"

#include <sstream>
#include <vector>

#include "platform/bounded_file.h"
#include "quelvan/modbus_client.h"
#include "quelvan/modbus_server.h"
#include "quelvan/platform/exceptions.h"
#include "quelvan/platform/form_stream.h"
#include "quelvan/platform/properties.h"
#include "usage_error.h"

namespace quelvan::cli {

namespace {

// 1 << 20 bytes is the 1 MiB that the refusal message names.
constexpr size_t MaxFormSize = 1 << 20;

// The published properties that make the line and its timing, in the order they are set.
// CustomBaudRate is taken only for brCustom (setting it selects brCustom).
const char* const LineProperties[] = {
    "Port", "BaudRate", "DataBits", "Parity", "StopBits", "FlowControl", "DTREnabled", "RTSEnabled",
    "TransmissionMode", "SilentInterval", "EchoQueryBeforeReply", "MaxRetries", "ReceiveTimeout",
    "RefetchDelay", "SendTimeout", "TurnaroundDelay", "ThreadPriority",
};

// The whole file, refusing what is not a regular file and anything above MaxFormSize.
std::string ReadFormText(const std::string& File) {
    // A platform read error is rethrown as a usage error, prefixed with the option and the file.
    try {
        return platform::ReadBoundedFile(File, MaxFormSize, "larger than 1 MiB: not a form file");
    } catch (const platform::Exception& E) {
        throw EUsageError("--form " + File + ": " + E.Message());
    }
}

std::string ComponentLabel(const platform::TComponent& C) {
    // An unnamed component is labelled by its class, for example "an unnamed TModbusClient".
    return C.Name().empty() ? "an unnamed " + C.ClassInfo().Name() : C.Name();
}

std::string NameList(const std::vector<const platform::TComponent*>& Components) {
    std::string names;
    for (const platform::TComponent* c : Components) names += (names.empty() ? "" : ", ") + ComponentLabel(*c);
    return names;
}

}  // namespace

TFormConnection::TFormConnection(const std::string& File, const std::string& Name)
    : file_(File), root_(std::make_unique<platform::TComponent>(nullptr)) {
    // This must come before ReadForm. With an empty handler table, the reader has no handlers to
    // bind.
    root_->SetDesigning(true);
    std::istringstream in(ReadFormText(File));
    try {
        platform::ReadForm(in, *root_, platform::THandlerTable{});
    } catch (const platform::EFormError& e) {
        // The reader's message starts "Line N: "; the file name comes first here.
        std::string what = e.Message();
        const std::string prefix = "Line " + std::to_string(e.Line()) + ": ";
        if (what.rfind(prefix, 0) == 0) what.erase(0, prefix.size());
        throw EUsageError("--form " + File + ", line " + std::to_string(e.Line()) + ": " + what);
    }

    if (!Name.empty()) {
        // A component found under this name that is of another class is refused, with its class
        // named.
        platform::TComponent* named = root_->FindComponent(Name);
        if (!named) throw EUsageError("--connection: the form " + File + " has no component named " + Name);
        connection_ = dynamic_cast<TModbusConnection*>(named);
        if (!connection_)
            throw EUsageError("--connection: " + Name + " in " + File + " is a " + named->ClassInfo().Name() +
                              ", not a TModbusConnection");
        return;
    }
    std::vector<TModbusConnection*> found;
    // Without a name, only the root's own components are scanned, and exactly one connection must
    // be found.
    for (int i = 0; i < root_->ComponentCount(); ++i)
        if (auto* c = dynamic_cast<TModbusConnection*>(root_->Components(i))) found.push_back(c);
    if (found.empty()) throw EUsageError("--form " + File + ": the form has no TModbusConnection");
    if (found.size() > 1)
        throw EUsageError("--form " + File + ": the form has " + std::to_string(found.size()) + " connections (" +
                          NameList({found.begin(), found.end()}) + "): choose one with --connection");
    connection_ = found.front();
}

TFormConnection::~TFormConnection() = default;

void TFormConnection::CopyLineSettings(TModbusConnection& To) const {
    const platform::TClassInfo& info = TModbusConnection::StaticClassInfo();
    // Properties are copied in LineProperties' order through the class's property table. A refusal
    // by any setter is reported under "--form FILE".
    CheckArgument("--form " + file_, [&] {
        for (const char* name : LineProperties) {
            const platform::TPropInfo* p = info.FindProperty(name);
            p->Set(To, p->Get(*connection_));
        }
        // This comes after the loop, so BaudRate has already been copied as brCustom when the
        // custom rate is set.
        if (connection_->BaudRate() == brCustom) To.SetCustomBaudRate(connection_->CustomBaudRate());
    });
}

std::optional<uint8_t> TFormConnection::ServerAddress() const {
    std::optional<uint8_t> address;
    for (int i = 0; i < root_->ComponentCount(); ++i) {
        const auto* s = dynamic_cast<const TModbusServer*>(root_->Components(i));
        if (!s || s->Connection() != connection_) continue;
        // A second server on the connection makes the answer ambiguous, so nothing is returned
        // instead of the first address.
        if (address) return std::nullopt;
        address = s->Address();
    }
    return address;
}

std::optional<uint8_t> TFormConnection::ClientServerAddress(const std::string& Client) const {
    if (!Client.empty()) {
        platform::TComponent* named = root_->FindComponent(Client);
        if (!named) throw EUsageError("--client: the form " + file_ + " has no component named " + Client);
        const auto* client = dynamic_cast<const TModbusClient*>(named);
        if (!client)
            throw EUsageError("--client: " + Client + " in " + file_ + " is a " + named->ClassInfo().Name() +
                              ", not a TModbusClient");
        // A client on another connection addresses a different line, so it is refused even when
        // named.
        if (client->Connection() != connection_)
            throw EUsageError("--client: " + Client + " in " + file_ + " is not on " + ComponentLabel(*connection_));
        return client->ServerAddress();
    }
    std::vector<const platform::TComponent*> found;
    for (int i = 0; i < root_->ComponentCount(); ++i) {
        const auto* c = dynamic_cast<const TModbusClient*>(root_->Components(i));
        if (c && c->Connection() == connection_) found.push_back(c);
    }
    // Having no client on the connection is not an error: nothing is returned instead of raising.
    if (found.empty()) return std::nullopt;
    if (found.size() > 1)
        throw EUsageError("--form " + file_ + ": " + ComponentLabel(*connection_) + " has " +
                          std::to_string(found.size()) + " clients (" + NameList(found) +
                          "): choose one with --client or give --address");
    // The cast back is exact: found holds only TModbusClient pointers, stored as TComponent so
    // that NameList can take them.
    return static_cast<const TModbusClient*>(found.front())->ServerAddress();
}

}  // namespace quelvan::cli
