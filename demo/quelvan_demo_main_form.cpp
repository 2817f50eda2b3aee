// The window frame: start-up, menus, status bar, timer, connection notifications and the log.

#include "quelvan_demo_main_form.h"
#include "hint_pause.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTextCursor>
#include <QTextDocument>

#include "demo_guard.h"
#include "integer_text.h"
#include "platform/qt/classic_fonts.h"
#include "quelvan/dialogs.h"
#include "quelvan/platform/application.h"
#include "quelvan/platform/format.h"
#include "rtf_reader.h"
#include "ui_quelvan_demo_main_form.h"

namespace quelvan::demo {

using platform::Application;
using platform::Format;

namespace {

// Program-wide: the notice about the two modes comes once per run.
bool firstActivation = true;

// Printed in the first log line as the Quelvan version; the text is fixed here, not read from the
// library.
const char* const kVersionText = "2.4";
// Passed to setMaximumBlockCount on the log, so the log holds at most this many lines; once it is
// full, each appended line drops the oldest.
const int kMaxLogLines = 100000;

// Only cmServer gets the server wording; any other mode value reads as client mode.
// ApplyConnectionMode puts the result into the window title.
QString ModeName(TConnectionMode Mode) {
    return Mode == cmServer ? QStringLiteral("local server mode") : QStringLiteral("local client mode");
}

// Maps a transaction's reply kind to the log's result line. rkNormalReply breaks out of the switch
// and, like any value not listed, falls through to the success text after it.
QString ReplyText(TReplyKind Reply) {
    switch (Reply) {
        case rkNoReply: return QStringLiteral("Modbus transaction failed (no reply was received).");
        case rkUnmatchedReply: return QStringLiteral("Modbus transaction failed (unmatched reply was received).");
        case rkExceptionReply: return QStringLiteral("Modbus transaction failed (exception reply was received).");
        case rkNormalReply: break;
    }
    return QStringLiteral("Modbus transaction succeeded (normal reply was received).");
}

// Converts the library's std::string text (titles, formatted messages, port names) for Qt widgets;
// QString::fromStdString reads the bytes as UTF-8.
QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// FormActivate shows this once per run. It is written with CR-LF pairs, which FormActivate turns
// into single newlines before the message box gets the text.
const char* const kModesNotice =
    "Quelvan Demo is now able to operate in two connection modes, depending on whether you would "
    "like the application/PC to behave as (i) a local Modbus client or (ii) a local Modbus "
    "server.\r\n\r\n"
    "After startup, Quelvan Demo will operate initially in a local client mode. Later, you can "
    "switch into a local server mode, at any time. To do so, please follow these steps:\r\n\r\n"
    "1. Select 'Tools -> Modbus Connection Options...' on the main menu bar. A dialog will appear.\r\n"
    "2. Select 'Modbus Transaction Management' tab sheet to make it active.\r\n"
    "3. Click on 'Connection Mode -> Server'.\r\n"
    "4. Close the dialog by clicking on the OK button.";

}  // namespace

// The window is built in a fixed order. The client and server are bound to the connection first,
// and fonts are registered before setupUi. The UI, menus and every event binding exist before the
// connection is opened, so the open's own notifications already reach the log. Port and mode
// options are applied just before that open.
TQuelvanDemoMainForm::TQuelvanDemoMainForm(const TDemoOptions& Options)
    : ui(std::make_unique<Ui::TQuelvanDemoMainForm>()),
      ModbusConnection1(std::make_unique<TModbusConnection>()),
      ModbusClient1(std::make_unique<TModbusClient>()),
      ModbusServer1(std::make_unique<TModbusServer>()) {
    ModbusConnection1->SetName("ModbusConnection1");
    ModbusClient1->SetName("ModbusClient1");
    ModbusServer1->SetName("ModbusServer1");
    // The client and the server share the one connection; which of them the window presents
    // depends on the connection mode applied later.
    ModbusClient1->SetConnection(ModbusConnection1.get());
    ModbusServer1->SetConnection(ModbusConnection1.get());

    platform::RegisterClassicFonts();  // before the widgets pick their fonts
    ui->setupUi(this);
    CreateStatusPanels();
    CreatePopupMenu();
    ArrangeLists();
    ConnectUi();
    BindConnectionEvents();
    BindClientEvents();
    BindServerEvents();
    // Only options that were given are applied; otherwise the connection keeps whatever port and
    // mode it already had.
    if (Options.Port) ModbusConnection1->SetPort(*Options.Port);
    if (Options.Mode) ModbusConnection1->SetConnectionMode(*Options.Mode);

    LogLine(Q(Format("%s is running on Quelvan version %s", {Application().Title(), kVersionText})));
    // An open failure is caught and logged so the window can finish building. The exception is
    // kept and passed on after the catch block, not thrown out of the constructor.
    std::exception_ptr openError;
    try {
        ModbusConnection1->Open();
    } catch (...) {
        openError = std::current_exception();
        LogLine(Q(Format("Failed to open Modbus connection. %s\n", {ErrorText(openError)})));
    }
    if (openError) Application().HandleException(openError);
    // Runs whether or not the open succeeded, so the title, menus and tabs match the mode set
    // above.
    ApplyConnectionMode();
    UpdateStatusBar();

    // The long hints stay up for 20 s, in this window and in every dialog.
    new THintPause(this);
    ui->PageControl1->setCurrentWidget(ui->IntroductionTabSheet);
    RebuildCoilList();
    RebuildRegisterList();
    // A load failure throws out of the constructor. LoadIntroduction raises when the file cannot
    // be opened or read, and ReadRtf raises on text it cannot parse. With no option given, the
    // file is Introduction.rtf in the program's own directory.
    LoadIntroduction(Options.IntroductionFile.isEmpty()
                         ? QDir(QCoreApplication::applicationDirPath()).filePath("Introduction.rtf")
                         : Options.IntroductionFile);

    Timer1.setObjectName("Timer1");
    // Every 250 ms the pending-transaction panel is refreshed. The direct call after start fills
    // the panel at once, so it is not blank for the first quarter second.
    Timer1.setInterval(250);
    connect(&Timer1, &QTimer::timeout, this, &TQuelvanDemoMainForm::Timer1Timer);
    Timer1.start();
    Timer1Timer();
}

// The timer is stopped first so no tick reads a connection that is being freed. The server and
// client go before the connection, and all three go while the window's widgets still exist, so
// late notifications still find the log.
TQuelvanDemoMainForm::~TQuelvanDemoMainForm() {
    // Closing the connection now writes nothing to the log.
    destroying_ = true;
    Timer1.stop();
    ModbusServer1.reset();
    ModbusClient1.reset();
    ModbusConnection1.reset();
}

// Writes the program-wide flag, not a member, so it affects every window of this class. Setting it
// true makes the next activation show the notice again.
void TQuelvanDemoMainForm::SetFirstActivation(bool Value) { firstActivation = Value; }

// Creates three sunken label panels. The first two are at least 190 and 150 pixels wide; the
// third, with width 0, takes the rest of the bar. UpdateStatusBar and Timer1Timer address the
// panels by index 0-2.
void TQuelvanDemoMainForm::CreateStatusPanels() {
    static const int widths[] = {190, 150, 0};
    for (int i = 0; i < 3; ++i) {
        auto* panel = new QLabel(ui->StatusBar1);
        panel->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        // At least the designed width; wider when a long port name needs it.
        if (widths[i] > 0) panel->setMinimumWidth(widths[i]);
        // Stretch factor 0 for the sized panels and 1 for the last, so only the pending-count
        // panel grows with the window.
        ui->StatusBar1->addWidget(panel, widths[i] > 0 ? 0 : 1);
        statusPanels_[i] = panel;
    }
}

void TQuelvanDemoMainForm::ConnectUi() {
    // The introduction on the tooltip background; the log in the highlight colour.
    QPalette intro = ui->IntroductionRichEdit->palette();
    intro.setColor(QPalette::Base, intro.color(QPalette::ToolTipBase));
    intro.setColor(QPalette::Text, intro.color(QPalette::ToolTipText));
    ui->IntroductionRichEdit->setPalette(intro);
    // The item map's selection stays plain to see when the list has no focus.
    QPalette map = ui->ServerItemsListView->palette();
    // Copies the active highlight colours into the inactive group, so the selection looks the same
    // with or without focus.
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        map.setColor(QPalette::Inactive, role, map.color(QPalette::Active, role));
    ui->ServerItemsListView->setPalette(map);
    // Four pages' tabs in the page control's width: the style's padding is trimmed. Only on
    // the tab bar, with its font named, since a style sheet stops fonts passing to children.
    ui->PageControl1->tabBar()->setStyleSheet(QStringLiteral("QTabBar { font: %1pt \"%2\"; } QTabBar::tab { padding: 3px 5px; }")
                                                  .arg(font().pointSize())
                                                  .arg(font().family()));
    // A flooded line can write for days; the oldest lines give way (about 80 MiB at the cap).
    ui->LogMemo->setMaximumBlockCount(kMaxLogLines);
    QPalette log = ui->LogMemo->palette();
    log.setColor(QPalette::Text, log.color(QPalette::Highlight));
    ui->LogMemo->setPalette(log);

    connect(ui->FileExitItem, &QAction::triggered, this, &TQuelvanDemoMainForm::FileExitItemClick);
    connect(ui->ConnectionOptionsItem, &QAction::triggered, this,
            &TQuelvanDemoMainForm::ConnectionOptionsItemClick);
    connect(ui->ClientOptionsItem, &QAction::triggered, this, &TQuelvanDemoMainForm::ClientOptionsItemClick);
    connect(ui->ServerOptionsItem, &QAction::triggered, this, &TQuelvanDemoMainForm::ServerOptionsItemClick);
    connect(ui->DiscardTransactionsItem, &QAction::triggered, this,
            &TQuelvanDemoMainForm::DiscardTransactionsItemClick);
    connect(ui->ClearLogItem, &QAction::triggered, this, &TQuelvanDemoMainForm::ClearLogItemClick);
    connect(ui->HelpAboutItem, &QAction::triggered, this, &TQuelvanDemoMainForm::HelpAboutItemClick);
    ConnectClientPages();
    ConnectServerMap();
}

// Reads the whole file and only then hands the bytes to ReadRtf. Open and read failures throw
// platform::Exception with the path and Qt's error text, before the widget's document is touched.
// The default font is set before parsing, so text that sets no face of its own uses it.
void TQuelvanDemoMainForm::LoadIntroduction(const QString& FileName) {
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw platform::Exception(Format("Cannot open file \"%s\". %s",
                                         {QDir::toNativeSeparators(FileName).toStdString(),
                                          file.errorString().toStdString()}));
    const QByteArray text = file.readAll();
    // readAll returns whatever it managed to read; this check tells a failed read from a whole
    // file.
    if (file.error() != QFileDevice::NoError)
        throw platform::Exception(Format("Cannot read file \"%s\". %s",
                                         {FileName.toStdString(), file.errorString().toStdString()}));
    // The page names word-processor fonts this system may not have; one plain sans face
    // keeps headings, bold and body text alike instead of mixing substitutes.
    QFont face(QStringLiteral("DejaVu Sans"));
    face.setStyleHint(QFont::SansSerif);
    ui->IntroductionRichEdit->document()->setDefaultFont(face);
    ReadRtf(text, *ui->IntroductionRichEdit->document());
    // Leaves the view at the top of the page instead of after the last inserted text.
    ui->IntroductionRichEdit->moveCursor(QTextCursor::Start);
}

// Log ------------------------------------------------------------------------------------------

void TQuelvanDemoMainForm::LogLine(const QString& Text) { ui->LogMemo->appendPlainText(Text); }

// An empty line that sets blocks of the log apart.
void TQuelvanDemoMainForm::LogBlank() { LogLine(QString()); }

void TQuelvanDemoMainForm::LogInit(uint32_t ID, const QString& Command) {
    // For example, Command "Read Coils" with ID 7 gives 'INIT: Read Coils [ID: 7]'; LogDone writes
    // the matching DONE line with the same ID.
    LogLine(QStringLiteral("INIT: %1 [ID: %2]").arg(Command).arg(ID));
}

void TQuelvanDemoMainForm::LogDone(uint32_t ID, const QString& Command) {
    LogLine(QStringLiteral("DONE: %1 [ID: %2]").arg(Command).arg(ID));
}

// Writes the reply line. Only for an exception reply does it add a second line with the client's
// text for the raw exception code.
void TQuelvanDemoMainForm::LogReply(const TTransactionInfo& Info) {
    LogLine(ReplyText(Info.Reply));
    if (Info.Reply == rkExceptionReply)
        LogLine("Server exception: " + Q(ModbusClient1->GetExceptionCodeText(Info.RawExceptionCode)));
}

void TQuelvanDemoMainForm::LogBroadcast() {
    LogLine(QStringLiteral("Broadcasting mode: No reply is expected to be returned from a remote server(s)."));
}

// Writes each byte as two uppercase hex digits and a space. For example, sent bytes 1, 3, 0x2A
// give 'TX: 01 03 2A ' with the trailing space kept. An empty frame logs '<empty>' after the
// prefix. Three characters per byte are reserved before appending.
void TQuelvanDemoMainForm::LogFrame(const TFrameData& Data, bool Sent) {
    QString line = Sent ? QStringLiteral("TX: ") : QStringLiteral("RX: ");
    if (Data.empty()) line += QStringLiteral("<empty>");
    line.reserve(line.size() + static_cast<qsizetype>(Data.size()) * 3);
    for (uint8_t byte : Data) line += QStringLiteral("%1 ").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    LogLine(line);
}

// Mode and status ------------------------------------------------------------------------------

void TQuelvanDemoMainForm::ApplyConnectionMode() {
    const TConnectionMode mode = ModbusConnection1->ConnectionMode();
    setWindowTitle(Q(Format("%s [operating in a %s]", {Application().Title(), ModeName(mode).toStdString()})));
    const bool client = mode == cmClient;
    ui->ClientOptionsItem->setVisible(client);
    ui->ServerOptionsItem->setVisible(!client);
    ui->DiscardTransactionsItem->setVisible(client);
    QTabWidget& pages = *ui->PageControl1;
    // Tabs are hidden with setTabVisible, not removed, so their pages and edits keep their content
    // across mode changes.
    pages.setTabVisible(pages.indexOf(ui->RegisterAccessTabSheet), client);
    pages.setTabVisible(pages.indexOf(ui->DiscreteAccessTabSheet), client);
    pages.setTabVisible(pages.indexOf(ui->DiagnosticsTabSheet), client);
    pages.setTabVisible(pages.indexOf(ui->ServerMapTabSheet), !client);
}

// Panel 0 shows whether the connection is active and, if it is, its port. Panel 1 shows the
// address that matters in the current mode: the remote server's in client mode and the local
// server's otherwise. It is called again after each change to the connection or an address.
void TQuelvanDemoMainForm::UpdateStatusBar() {
    statusPanels_[0]->setText(ModbusConnection1->Active()
                                  ? Q(Format("Modbus connection: Opened [%s]", {ModbusConnection1->Port()}))
                                  : QStringLiteral("Modbus connection: Closed"));
    statusPanels_[1]->setText(
        ModbusConnection1->ConnectionMode() == cmClient
            ? QStringLiteral("Remote server address: %1").arg(ModbusClient1->ServerAddress())
            : QStringLiteral("Local server address: %1").arg(ModbusServer1->Address()));
}

// In server mode the third panel is blanked. In client mode it shows the connection's pending
// count, and a count of zero or less reads as nothing pending. For example, 3 pending gives
// 'Pending Modbus transaction count: 3'.
void TQuelvanDemoMainForm::Timer1Timer() {
    if (ModbusConnection1->ConnectionMode() == cmServer) {
        statusPanels_[2]->clear();
        return;
    }
    const int count = ModbusConnection1->GetPendingTransactionCount();
    statusPanels_[2]->setText(count <= 0 ? QStringLiteral("There is no Modbus transaction currently pending.")
                                         : QStringLiteral("Pending Modbus transaction count: %1").arg(count));
}

// Connection notifications --------------------------------------------------------------------

void TQuelvanDemoMainForm::BindConnectionEvents() {
    TModbusConnection& c = *ModbusConnection1;
    c.OnBeforeOpen = [this](TModbusConnection& Sender) {
        LogLine(Q(Format("Opening Modbus connection on %s...", {Sender.Port()})));
    };
    c.OnAfterOpen = [this](TModbusConnection&) {
        LogLine(QStringLiteral("Modbus connection has been successfully opened.\n"));
    };
    c.OnBeforeClose = [this](TModbusConnection&) {
        if (!destroying_) LogLine(QStringLiteral("Closing Modbus connection..."));
    };
    c.OnAfterClose = [this](TModbusConnection&) {
        if (!destroying_) LogLine(QStringLiteral("Modbus Connection has been closed.\n"));
    };
    // Every frame in either direction is logged in hex; Sent is true only for OnFrameSend.
    c.OnFrameSend = [this](TModbusConnection&, const TFrameData& Data) { LogFrame(Data, true); };
    c.OnFrameReceive = [this](TModbusConnection&, const TFrameData& Data) { LogFrame(Data, false); };
}

// Window and menus -----------------------------------------------------------------------------

bool TQuelvanDemoMainForm::event(QEvent* Event) {
    // Shown after the activation has been handled, not inside it.
    if (Event->type() == QEvent::WindowActivate && firstActivation)
        QTimer::singleShot(0, this, &TQuelvanDemoMainForm::FormActivate);
    // Always passes the event on to the base class, so Qt's own activation handling is unchanged.
    return QMainWindow::event(Event);
}

// Checks the flag again because several activations may each queue a call before the first one
// runs. The flag is cleared before the message box opens, so the box's own reactivation of the
// window queues nothing that shows.
void TQuelvanDemoMainForm::FormActivate() {
    if (!firstActivation) return;
    firstActivation = false;
    QMessageBox::information(this, Q(Application().Title()), QString::fromLatin1(kModesNotice).replace("\r\n", "\n"));
}

void TQuelvanDemoMainForm::FileExitItemClick() { close(); }

// The connection is opened only when the dialog returns true. Any exception from the dialog or the
// open is caught and logged. The title, menus and status are refreshed either way, so they show
// the state after a failed open, and only then is the exception passed on.
void TQuelvanDemoMainForm::ConnectionOptionsItemClick() {
    std::exception_ptr error;
    try {
        if (EditModbusConnection(*ModbusConnection1, "Modbus Connection Options")) ModbusConnection1->Open();
    } catch (...) {
        error = std::current_exception();
        LogLine(Q(Format("Failed to open Modbus connection. %s\n", {ErrorText(error)})));
    }
    ApplyConnectionMode();
    UpdateStatusBar();
    if (error) Application().HandleException(error);
}

// Returns false on cancel and changes nothing. Text that TextToInt64 cannot read, or that lies
// outside the int32 range, throws. Otherwise Apply gets the value, or 0, and the status bar is
// refreshed. For example, '12' applies 12, '300' and '-5' apply 0, and 'abc' throws.
bool TQuelvanDemoMainForm::EditAddress(const QString& Title, const QString& Prompt, int Current,
                                       const std::function<void(uint8_t)>& Apply) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(this, Title, Prompt, QLineEdit::Normal, QString::number(Current), &ok);
    if (!ok) return false;
    const auto value = dialogs::TextToInt64(text.toStdString());
    // The int32 check comes before the byte check, so a number such as 99999999999 gets the 'not a
    // valid server address' message instead of going to the setter.
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        throw platform::Exception(Format("'%s' is not a valid server address.", {text.toStdString()}));
    // A number beyond a byte goes to the setter as 0, so the library refuses it with its own
    // range message instead of taking its low byte.
    Apply(*value >= 0 && *value <= 255 ? static_cast<uint8_t>(*value) : 0);
    // Reached only after Apply has returned without throwing.
    UpdateStatusBar();
    return true;
}

void TQuelvanDemoMainForm::ClientOptionsItemClick() {
    Guarded([this] {
        // The current address fills the input box; the lambda stores the new one on the client.
        EditAddress(QStringLiteral("Modbus Client Options"),
                    QStringLiteral("Enter the address of a remote server (acceptable values are 1 through 247):"),
                    ModbusClient1->ServerAddress(), [this](uint8_t A) { ModbusClient1->SetServerAddress(A); });
    });
}

void TQuelvanDemoMainForm::ServerOptionsItemClick() {
    Guarded([this] {
        EditAddress(QStringLiteral("Modbus Server Options"),
                    QStringLiteral("Enter the address of a local server (acceptable values are 1 through 247):"),
                    ModbusServer1->Address(), [this](uint8_t A) { ModbusServer1->SetAddress(A); });
    });
}

// The blank lines around the notice set it apart. The discard runs after the log lines, so any log
// output it causes comes after them.
void TQuelvanDemoMainForm::DiscardTransactionsItemClick() {
    LogBlank();
    LogLine(QStringLiteral("Pending Modbus transactions are being discarded..."));
    LogBlank();
    ModbusConnection1->DiscardPendingTransactions();
}

// Clears only the log's text; its line cap stays in place.
void TQuelvanDemoMainForm::ClearLogItemClick() { ui->LogMemo->clear(); }

void TQuelvanDemoMainForm::HelpAboutItemClick() {
    Guarded([] { ShowQuelvanAboutBox(); });
}

}  // namespace quelvan::demo
