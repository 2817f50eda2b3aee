#pragma once
// The demo's main window: the command pages of the client, the local server's item map, the
// transaction log and the status bar, around one connection with one client and one server.
// Main thread only; the library's events reach it through Qt's loop (the Qt wake adapter).

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quelvan/modbus_client.h"
#include "quelvan/modbus_connection.h"
#include "quelvan/modbus_server.h"

class QLabel;
class QLineEdit;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace Ui {
class TQuelvanDemoMainForm;
}

namespace quelvan::demo {

enum TServerItemKind : uint8_t;
struct TServerItem;
class TServerItemEditorForm;

struct TDemoOptions {
    // Set before the start-up open when given (--port); the library's default otherwise.
    std::optional<std::string> Port;
    // Set before the start-up open when given (--mode): the window starts in that mode.
    std::optional<TConnectionMode> Mode;
    // The rich text of the Introduction page; empty: "Introduction.rtf" beside the program.
    QString IntroductionFile;
};

class TQuelvanDemoMainForm : public QMainWindow {
    Q_OBJECT

public:
    // Raises when the introduction cannot be loaded: the program cannot start without it.
    explicit TQuelvanDemoMainForm(const TDemoOptions& Options = {});
    ~TQuelvanDemoMainForm() override;

    TModbusConnection& Connection() { return *ModbusConnection1; }
    TModbusClient& Client() { return *ModbusClient1; }
    TModbusServer& Server() { return *ModbusServer1; }

    // The notice about the two modes is shown once per run, on the first activation.
    static void SetFirstActivation(bool Value);

    // Log lines shared by the pages.
    void LogLine(const QString& Text);  // "\n" inside the text starts further lines
    void LogInit(uint32_t ID, const QString& Command);
    void LogDone(uint32_t ID, const QString& Command);
    void LogReply(const TTransactionInfo& Info);
    void LogBroadcast();
    void LogFrame(const TFrameData& Data, bool Sent);
    void LogBlank();

    void ApplyConnectionMode();
    void UpdateStatusBar();

protected:
    bool event(QEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private slots:
    // Window and menus.
    void FormActivate();
    void FileExitItemClick();
    void ConnectionOptionsItemClick();
    void ClientOptionsItemClick();
    void ServerOptionsItemClick();
    void DiscardTransactionsItemClick();
    void ClearLogItemClick();
    void HelpAboutItemClick();
    void Timer1Timer();

    // Client command pages.
    void ReadCoilsButtonClick();
    void ReadDiscreteInputsButtonClick();
    void WriteSingleCoilButtonClick();
    void WriteMultipleCoilsButtonClick();
    void ReadHoldingRegistersButtonClick();
    void ReadInputRegistersButtonClick();
    void WriteSingleRegisterButtonClick();
    void WriteMultipleRegistersButtonClick();
    void MaskWriteSingleRegisterButtonClick();
    void DiagnosticsButtonClick();
    void RegisterListViewDblClick(QTreeWidgetItem* Row);

    // Local server's item map.
    void AddButtonClick();
    void AddServerItemClick();
    void EditButtonClick();
    void RemoveButtonClick();
    void RemoveAllButtonClick();
    void ServerItemsListViewDblClick(QTreeWidgetItem* Row);

private:
    void ConnectUi();
    void ConnectClientPages();
    void ConnectServerMap();
    void CreateStatusPanels();
    void CreatePopupMenu();
    void ArrangeLists();
    void LoadIntroduction(const QString& FileName);

    // Connection notifications.
    void BindConnectionEvents();
    // Client result events (each writes its DONE block).
    void BindClientEvents();
    // Server requests answered from the item map.
    void BindServerEvents();

    // Runs a list rebuild for an edit the user left; a refusal is reported once the focus
    // has settled.
    void RebuildListOnExit(const std::function<void()>& Rebuild);
    // Puts back the page of an edit whose exit was refused when the exit was a page change.
    void KeepRefusedEditsPage();
    // A write from a value list: nothing while an exit is refused, and the list brought up to
    // its edits first (which refuses what they hold, whichever way the write was started).
    void WriteFromList(const std::function<void()>& Rebuild, const std::function<void()>& Write);
    void RebuildCoilList();
    void RebuildRegisterList();
    void EditRegisterValue(QTreeWidgetItem* Row);
    // A read command: its start and count edits checked, then the call and its INIT line.
    using TReadCall = uint32_t (TModbusClient::*)(uint16_t, uint16_t, void*);
    void StartRead(QLineEdit& Start, QLineEdit& Count, int MaxCount, TReadCall Read, const QString& Command);
    uint32_t StartWrite(bool Broadcast, const QString& Command, const std::function<uint32_t()>& Unicast,
                        const std::function<uint32_t()>& ToAll);
    void LogResult(const TTransactionInfo& Info, const QString& Command,
                   const std::function<void()>& Details);
    bool EditAddress(const QString& Title, const QString& Prompt, int Current,
                     const std::function<void(uint8_t)>& Apply);

    // Item map.
    TServerItem* FindServerItem(uint16_t Address, TServerItemKind Kind) const;
    void UpdateServerItemRow(QTreeWidgetItem& Row);
    void RefreshServerItemRow(const TServerItem& Item);
    void EditSelectedServerItem();
    void LogReadRequestError(TServerItemKind Kind, uint16_t Address);
    void LogWriteRequestError(TServerItemKind Kind, uint16_t Address, TItemWriteStatus Status,
                              uint16_t Value);
    bool CanRead(TServerItemKind Kind, uint16_t Address);

    std::unique_ptr<Ui::TQuelvanDemoMainForm> ui;
    QLabel* statusPanels_[3] = {};
    QMenu* PopupMenu1 = nullptr;
    QTimer Timer1;
    bool destroying_ = false;
    bool ignoreExits_ = false;  // a refused edit is taking the focus back
    // An edit whose exit was refused, until it has the focus back and the refusal is shown:
    // the click or page change that left it is swallowed meanwhile.
    QPointer<QLineEdit> refusedEdit_;
    // The item editor while it is open on an item of the map, to show remote writes to it.
    QPointer<TServerItemEditorForm> itemEditor_;
    const TServerItem* editedItem_ = nullptr;

    // The client and the server unbind themselves from the connection when they go first.
    std::unique_ptr<TModbusConnection> ModbusConnection1;
    std::unique_ptr<TModbusClient> ModbusClient1;
    std::unique_ptr<TModbusServer> ModbusServer1;
};

}  // namespace quelvan::demo
