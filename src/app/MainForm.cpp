#include "app/MainForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStringList>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "app/Application.h"
#include "app/PortToolTip.h"
#include "app/Widgets.h"
#include "netfields/OctetRule.h"
#include "serial/PortScan.h"
#include "serial/Util.h"

namespace zelk::app {

TMainForm* MainForm = nullptr;

namespace {

// Opens the chosen port; a failure's reason goes to standard error, where a technician who
// started the tool from a terminal sees why. OpenFailureText keeps it for a dialog's details:
// a window program started from the desktop (on Windows, always) has no terminal.
bool OpenSelectedPort(int port) {
    if (OpenModulePort(port)) return true;
    std::cerr << "zelk-qrt-master: " << OpenFailureText() << std::endl;
    return false;
}

// Whether two listings of a number name the same port: the same path opened (a user's link
// counts as itself, whatever it points to now) and, for a USB adapter, the same label. Kernel
// names are handed out in plugging order, so a number, and even a kernel name, can pass to
// another adapter between two listings.
bool SameDevice(const SystemPort& before, const SystemPort& now) {
    return before.device == now.device && before.usb.maker == now.usb.maker &&
           before.usb.product == now.usb.product && before.usb.serial == now.usb.serial;
}

using Handler = void (TMainForm::*)();

// Connects `signal` to `handler`, which runs as an event handler of the program.
template <typename Sender, typename Signal>
void Connect(Sender* sender, Signal signal, TMainForm* form, Handler handler) {
    QObject::connect(sender, signal, form,
                     [form, handler] { RunHandler([form, handler] { (form->*handler)(); }); });
}

// Runs `handler` when `button` becomes selected, inside the call that selects it; a button that
// is cleared, or selected again, runs nothing.
void OnSelected(QRadioButton* button, TMainForm* form, Handler handler) {
    QObject::connect(button, &QRadioButton::toggled, form, [form, handler](bool selected) {
        if (selected) RunHandler([form, handler] { (form->*handler)(); });
    });
}

}  // namespace

TMainForm::TMainForm(PortLister listPorts, MessageDialog* dialog)
    : listPorts_(std::move(listPorts)),
      standardDialog_(this),
      dialog_(dialog != nullptr ? dialog : &standardDialog_) {
    MainForm = this;
    BuildLayout();
    txLog_ = std::make_unique<MemoLog>(*oRead);
    rxLog_ = std::make_unique<MemoLog>(*mRead);
    resultLog_ = std::make_unique<MemoLog>(*tRead);
    CollectQrtOnlyControls();
    ConnectHandlers();
    SetCommandButtonsEnabled(false);
    FormCreate();
}

TMainForm::~TMainForm() {
    if (MainForm == this) MainForm = nullptr;
}

void TMainForm::ConnectHandlers() {
    Connect(sbClear, &QPushButton::clicked, this, &TMainForm::sbClearClick);
    Connect(sbClose, &QPushButton::clicked, this, &TMainForm::sbCloseClick);
    OnSelected(rbComOpen, this, &TMainForm::rbComOpenClick);
    OnSelected(rbComClose, this, &TMainForm::rbComCloseClick);
    OnSelected(Port0, this, &TMainForm::Port0Click);
    OnSelected(Port1, this, &TMainForm::Port1Click);
    // Only the operator changes the check mark; the handler runs with the new mark in place.
    Connect(chQRT, &QCheckBox::toggled, this, &TMainForm::chQRTClick);
    Connect(Comport_select, &QComboBox::currentIndexChanged, this,
            &TMainForm::Comport_selectChange);
    Connect(Comport_select, &QComboBox::editTextChanged, this, &TMainForm::Comport_selectChange);
    Comport_select->beforeDropDown = [this] { RunHandler([this] { Comport_selectDropDown(); }); };
    const std::array<Handler, 10> commandHandlers = {
        &TMainForm::checkVersionClick, &TMainForm::checkLEDClick, &TMainForm::checkBICClick,
        &TMainForm::checkXYClick,      &TMainForm::checkALLClick, &TMainForm::endTESTClick,
        &TMainForm::setIPClick,        &TMainForm::getIPClick,    &TMainForm::defaultIPClick,
        &TMainForm::getMACClick};
    for (std::size_t i = 0; i < commandButtons_.size(); ++i) {
        Connect(commandButtons_[i], &QPushButton::clicked, this, commandHandlers[i]);
    }
    ConnectOctetFields();
}

void TMainForm::ConnectOctetFields() {
    const std::array<Handler, kOctetFieldCount> octetHandlers = {
        &TMainForm::IP0Change,   &TMainForm::IP1Change,   &TMainForm::IP2Change,
        &TMainForm::IP3Change,   &TMainForm::Mask0Change, &TMainForm::Mask1Change,
        &TMainForm::Mask2Change, &TMainForm::Mask3Change, &TMainForm::Gate0Change,
        &TMainForm::Gate1Change, &TMainForm::Gate2Change, &TMainForm::Gate3Change,
        &TMainForm::mDNS0Change, &TMainForm::mDNS1Change, &TMainForm::mDNS2Change,
        &TMainForm::mDNS3Change, &TMainForm::sDNS0Change, &TMainForm::sDNS1Change,
        &TMainForm::sDNS2Change, &TMainForm::sDNS3Change};
    // textChanged, not textEdited: the rule also sees what is pasted, and it runs again, nested,
    // on the emptying it does itself.
    for (std::size_t i = 0; i < octetFields_.size(); ++i) {
        Connect(octetFields_[i], &QLineEdit::textChanged, this, octetHandlers[i]);
    }
}

void TMainForm::OctetChange(std::size_t index) {
    QLineEdit* field = octetFields_.at(index);
    if (OctetTextAllowed(field->text().toStdString())) return;
    ShowMessage(
        DialogKind::Information,
        QString::fromUtf8(kOctetRefusal.data(), static_cast<qsizetype>(kOctetRefusal.size())));
    field->setText(QString());
}

void TMainForm::checkVersionClick() {
    RunCommandButton(*this, protocol_, Operation::VersionCheck);
}

void TMainForm::checkLEDClick() {
    RunCommandButton(*this, protocol_, Operation::LedTest);
}

void TMainForm::checkBICClick() {
    RunCommandButton(*this, protocol_, Operation::BicModeCheck);
}

void TMainForm::checkXYClick() {
    RunCommandButton(*this, protocol_, Operation::XByYCheck);
}

void TMainForm::checkALLClick() {
    RunTestAll(*this, protocol_);
}

void TMainForm::endTESTClick() {
    RunCommandButton(*this, protocol_, Operation::EndOfTest);
}

void TMainForm::getIPClick() {
    RunCommandButton(*this, protocol_, Operation::GetTcpIp);
}

void TMainForm::setIPClick() {
    RunCommandButton(*this, protocol_, Operation::SetTcpIp);
}

void TMainForm::defaultIPClick() {
    RunCommandButton(*this, protocol_, Operation::DefaultTcpIp);
}

void TMainForm::getMACClick() {
    RunCommandButton(*this, protocol_, Operation::GetMac);
}

bool TMainForm::ConfirmOperation() {
    return ShowMessage(DialogKind::Confirmation, QStringLiteral("Are you sure?")) == kDialogYes;
}

void TMainForm::ShowStatus(std::string_view text) {
    ShowStatus(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void TMainForm::ShowOutcomeDialog(std::string_view text) {
    ShowMessage(DialogKind::Information,
                QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void TMainForm::FormCreate() {
    CloseComPort();
    rbComClose->setChecked(true);
    rbComOpen->setChecked(false);
    Port0->setChecked(true);
    Port1->setChecked(false);
    Result->setEnabled(false);
    for (QPlainTextEdit* memo : {oRead, mRead, tRead}) {
        QPalette palette = memo->palette();
        palette.setColor(QPalette::Base, this->palette().color(QPalette::Button));
        memo->setPalette(palette);
    }
    FillPortBox();
}

void TMainForm::FillPortBox() {
    const std::vector<std::string> entries = portScan_.ScanComPorts(listPorts_());
    SetComPortDevices(portScan_.Devices());
    // The scan happens before any choice: SelectedPort stays 0 and no entry is selected.
    const QSignalBlocker blocker(Comport_select);
    Comport_select->clear();
    for (const std::string& entry : entries) {
        const QString name = QString::fromStdString(entry);
        const auto port = portScan_.Ports().find(name.mid(3).toInt());
        Comport_select->addItem(name);
        if (port != portScan_.Ports().end()) {
            Comport_select->setItemData(Comport_select->count() - 1,
                                        PortToolTip(name, port->second), Qt::ToolTipRole);
        }
    }
    Comport_select->model()->sort(0);
    Comport_select->setCurrentIndex(-1);
}

void TMainForm::Comport_selectDropDown() {
    const auto listed = portScan_.Ports().find(selectedPort_);
    const std::optional<SystemPort> chosen =
        listed != portScan_.Ports().end() ? std::optional(listed->second) : std::nullopt;
    FillPortBox();
    const auto now = portScan_.Ports().find(selectedPort_);
    if (chosen && now != portScan_.Ports().end() && SameDevice(*chosen, now->second)) {
        const QSignalBlocker blocker(Comport_select);
        Comport_select->setCurrentIndex(
            Comport_select->findText(QString::fromStdString(TwoDigitPortName(selectedPort_))));
    }
    Comport_selectChange();
}

void TMainForm::ShowStatus(const QString& text) {
    pMsgBar->SetCaption(text.toUpper());
    // A command blocks the event loop while it waits for the module: paint now, not later.
    pMsgBar->repaint();
}

int TMainForm::ShowMessage(DialogKind kind, const QString& text, const QString& details) {
    return dialog_->Show(kind, text, details);
}

void TMainForm::sbClearClick() {
    rxLog_->Clear();
    txLog_->Clear();
    resultLog_->Clear();
    ShowStatus(QString());
}

void TMainForm::sbCloseClick() {
    if (ShowMessage(DialogKind::Confirmation, QStringLiteral("Are you sure?")) == kDialogYes) {
        close();
    }
}

void TMainForm::SetCommandButtonsEnabled(bool enabled) {
    for (QPushButton* button : commandButtons_) button->setEnabled(enabled);
}

void TMainForm::CollectQrtOnlyControls() {
    const auto servesQrtOnly = [](const QString& name) {
        for (const auto table : {SingleCommandOperations(), TestAllStages()}) {
            for (const OperationInfo& info : table) {
                if (info.qrtOnly && name.toStdString() == info.button) return true;
            }
        }
        return false;
    };
    qrtOnlyControls_ = {Port0, Port1};
    for (QPushButton* button : commandButtons_) {
        if (servesQrtOnly(button->objectName())) qrtOnlyControls_.push_back(button);
    }
}

void TMainForm::SetQrtOnlyEnabled(bool enabled) {
    for (QWidget* control : qrtOnlyControls_) control->setEnabled(enabled);
}

void TMainForm::SetNetworkButtonsEnabled(bool enabled) {
    for (QPushButton* button : {setIP, getIP, defaultIP, getMAC}) button->setEnabled(enabled);
}

void TMainForm::SetPortOpenControls() {
    for (QWidget* control :
         std::initializer_list<QWidget*>{sbClose, sbClear, rbComOpen, rbComClose, Result}) {
        control->setEnabled(true);
    }
    // Every command of a port-open period goes to the port that "Open" proved.
    Comport_select->setEnabled(false);
    checkVersion->setEnabled(true);
    endTEST->setEnabled(true);
    SetNetworkButtonsEnabled(true);
    SetQrtOnlyEnabled(chQRT->isChecked());
}

void TMainForm::SetPortClosedControls() {
    for (QWidget* control :
         std::initializer_list<QWidget*>{sbClose, sbClear, rbComOpen, rbComClose, Comport_select}) {
        control->setEnabled(true);
    }
    Result->setEnabled(false);
    SetCommandButtonsEnabled(false);
    SetQrtOnlyEnabled(false);
}

void TMainForm::rbComOpenClick() {
    if (OpenSelectedPort(selectedPort_)) {
        rbComClose->setChecked(false);
        rbComOpen->setChecked(true);
        SetPortOpenControls();
    } else {
        const QString reason = QString::fromStdString(OpenFailureText());
        CloseComPort();
        // Selecting "Close" runs rbComCloseClick right here, before the dialog shows.
        rbComClose->setChecked(true);
        rbComOpen->setChecked(false);
        SetPortClosedControls();
        ShowMessage(DialogKind::Error, QStringLiteral("Com. Port Error.. Try again!!"), reason);
    }
    // "Open" only proves the port; every command opens it again.
    CloseComPort();
}

void TMainForm::rbComCloseClick() {
    CloseComPort();
    rbComClose->setChecked(true);
    rbComOpen->setChecked(false);
    SetPortClosedControls();
}

void TMainForm::chQRTClick() {
    if (rbComOpen->isChecked()) {
        SetPortOpenControls();
    } else {
        SetPortClosedControls();
    }
}

void TMainForm::Port0Click() {
    Port0->setChecked(true);
    Port1->setChecked(false);
}

void TMainForm::Port1Click() {
    Port1->setChecked(true);
    Port0->setChecked(false);
}

int TMainForm::SelectedPosition() const {
    const QString text = Comport_select->currentText();
    const int current = Comport_select->currentIndex();
    if (current >= 0 && Comport_select->itemText(current) == text) return current;
    return Comport_select->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void TMainForm::Comport_selectChange() {
    selectedPort_ = portScan_.PortAt(SelectedPosition());
}

void TMainForm::BeginOperation() {
    txLog_->Clear();
    rxLog_->Clear();
    resultLog_->Clear();
    ShowStatus(QString());
    SetCommandButtonsEnabled(false);
    for (QWidget* control :
         std::initializer_list<QWidget*>{rbComOpen, Comport_select, rbComClose, Port0, Port1}) {
        control->setEnabled(false);
    }
    // A port that does not open makes the command itself fail with a port error.
    OpenSelectedPort(selectedPort_);
}

void TMainForm::EndOperation() {
    // What the operator clicked or typed while the command blocked the window is dropped
    // before the controls that could start another command take input again.
    DiscardQueuedInput();
    if (rbComOpen->isChecked()) {
        SetPortOpenControls();
    } else {
        SetPortClosedControls();
    }
}

bool TMainForm::QrtChecked() const {
    return chQRT->isChecked();
}

bool TMainForm::PdpSideSelected() const {
    return Port1->isChecked();
}

std::string TMainForm::OctetText(std::size_t index) const {
    return octetFields_.at(index)->text().toStdString();
}

void TMainForm::SetOctetText(std::size_t index, const std::string& text) {
    octetFields_.at(index)->setText(QString::fromStdString(text));
}

std::string TMainForm::MacText(std::size_t index) const {
    return macFields_.at(index)->text().toStdString();
}

void TMainForm::SetMacText(std::size_t index, const std::string& text) {
    macFields_.at(index)->setText(QString::fromStdString(text));
}

}  // namespace zelk::app
