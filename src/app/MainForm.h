#pragma once

// The main window (unit Main): every control of the layout, the control state rules, the
// message bar, the message dialog, the window's side of the module console, and the host in
// which the command buttons run.

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "app/MemoLog.h"
#include "app/MessageDialog.h"
#include "operations/Operations.h"
#include "protocol/ModuleConsole.h"
#include "protocol/ModuleProtocol.h"
#include "protocol/PortIo.h"
#include "serial/PortDiscovery.h"
#include "serial/PortScan.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace zelk::app {

class BevelPanel;
class LogoImage;
class PortBox;

// Where the port box gets its ports from: the machine's own by default, a test's in a test.
using PortLister = std::function<std::vector<SystemPort>()>;

class TMainForm final : public QWidget, public ModuleConsole, public OperationHost {
    Q_OBJECT

  public:
    // Builds the window, disables the command buttons and runs FormCreate. The port list comes
    // from `listPorts`; every dialog goes through `dialog` (the on-screen one when null).
    explicit TMainForm(PortLister listPorts = ListMachinePorts, MessageDialog* dialog = nullptr);
    ~TMainForm() override;

    // Shows `text` in capitals in the message bar and repaints the bar before returning.
    void ShowStatus(const QString& text);
    // The message dialog, with `details` behind its button for them when given; returns
    // kDialogYes or kDialogNo.
    int ShowMessage(DialogKind kind, const QString& text, const QString& details = QString());

    // The bracket around every command: empties the logs, the result memo and the bar, disables
    // the command and port controls and reopens the selected port (its result is not looked at).
    void BeginOperation() override;
    // Discards the input given while the command ran, then enables the controls of the current
    // port-open (or port-closed) state again.
    void EndOperation() override;

    // The port chosen in the port box; 0 when none is chosen.
    int SelectedPort() const { return selectedPort_; }
    // The twenty octet fields, IP0 … sDNS3.
    QLineEdit* OctetField(std::size_t index) const { return octetFields_.at(index); }

    // ModuleConsole
    bool QrtChecked() const override;
    bool PdpSideSelected() const override;
    std::string OctetText(std::size_t index) const override;
    void SetOctetText(std::size_t index, const std::string& text) override;
    std::string MacText(std::size_t index) const override;
    void SetMacText(std::size_t index, const std::string& text) override;
    LogMemo& TxLog() override { return *txLog_; }
    LogMemo& RxLog() override { return *rxLog_; }
    LogMemo& ResultMemo() override { return *resultLog_; }

    // OperationHost
    bool ConfirmOperation() override;
    void ShowStatus(std::string_view text) override;
    void ShowOutcomeDialog(std::string_view text) override;

  public slots:
    void FormCreate();
    void sbClearClick();
    void sbCloseClick();
    void rbComOpenClick();
    void rbComCloseClick();
    void chQRTClick();
    void Port0Click();
    void Port1Click();
    void Comport_selectChange();
    // Reads the ports afresh as the box drops down its list, keeping the chosen port chosen
    // while its number still names the same device.
    void Comport_selectDropDown();
    // The command buttons' handlers.
    void checkVersionClick();
    void checkLEDClick();
    void checkBICClick();
    void checkXYClick();
    void checkALLClick();
    void endTESTClick();
    void getIPClick();
    void setIPClick();
    void defaultIPClick();
    void getMACClick();
    // The octet fields' change handlers; each applies the octet rule to its own field.
    void IP0Change() { OctetChange(0); }
    void IP1Change() { OctetChange(1); }
    void IP2Change() { OctetChange(2); }
    void IP3Change() { OctetChange(3); }
    void Mask0Change() { OctetChange(4); }
    void Mask1Change() { OctetChange(5); }
    void Mask2Change() { OctetChange(6); }
    void Mask3Change() { OctetChange(7); }
    void Gate0Change() { OctetChange(8); }
    void Gate1Change() { OctetChange(9); }
    void Gate2Change() { OctetChange(10); }
    void Gate3Change() { OctetChange(11); }
    void mDNS0Change() { OctetChange(12); }
    void mDNS1Change() { OctetChange(13); }
    void mDNS2Change() { OctetChange(14); }
    void mDNS3Change() { OctetChange(15); }
    void sDNS0Change() { OctetChange(16); }
    void sDNS1Change() { OctetChange(17); }
    void sDNS2Change() { OctetChange(18); }
    void sDNS3Change() { OctetChange(19); }

  private:
    void BuildLayout();
    void BuildTopBar();
    void BuildBasicSetting(QWidget* parent);
    void BuildExecution(QWidget* parent);
    void BuildResult(QWidget* parent);
    void BuildRawData(QWidget* parent);
    void BuildBottomBar();
    void SetTabOrder();
    void ConnectHandlers();
    void FillPortBox();
    void ConnectOctetFields();
    // The octet rule: a text that cannot be one octet is refused with "It's wrong" and emptied.
    void OctetChange(std::size_t index);

    void SetCommandButtonsEnabled(bool enabled);
    // Port0, Port1 and the buttons the operations table marks as serving a QRT module only.
    void CollectQrtOnlyControls();
    void SetQrtOnlyEnabled(bool enabled);
    void SetNetworkButtonsEnabled(bool enabled);
    // The controls of a port-open state (ZELK or QRT, as chQRT shows) and of port closed; the
    // radio buttons' selection is left to the caller.
    void SetPortOpenControls();
    void SetPortClosedControls();
    // The selected entry's position, or -1 when the edit text names no entry.
    int SelectedPosition() const;

    PortLister listPorts_;
    QtMessageDialog standardDialog_;
    MessageDialog* dialog_;
    PortScan portScan_;
    int selectedPort_ = 0;

    // The controls, by their names in the layout.
    BevelPanel* Panel1 = nullptr;
    LogoImage* Brenlo = nullptr;
    QPushButton* sbClear = nullptr;
    QPushButton* sbClose = nullptr;
    BevelPanel* Panel3 = nullptr;
    BevelPanel* Panel4 = nullptr;
    QGroupBox* Comport = nullptr;
    PortBox* Comport_select = nullptr;
    QRadioButton* rbComOpen = nullptr;
    QRadioButton* rbComClose = nullptr;
    QGroupBox* QRT_Port = nullptr;
    QRadioButton* Port0 = nullptr;
    QRadioButton* Port1 = nullptr;
    QCheckBox* chQRT = nullptr;
    BevelPanel* Panel5 = nullptr;
    QPushButton* checkVersion = nullptr;
    QPushButton* endTEST = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QPushButton* checkBIC = nullptr;
    QPushButton* checkLED = nullptr;
    QPushButton* checkALL = nullptr;
    QPushButton* checkXY = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QPushButton* getIP = nullptr;
    QPushButton* setIP = nullptr;
    QPushButton* getMAC = nullptr;
    QPushButton* defaultIP = nullptr;
    BevelPanel* Result = nullptr;
    QPlainTextEdit* tRead = nullptr;
    std::array<QLineEdit*, kOctetFieldCount> octetFields_{};
    std::array<QLineEdit*, kMacFieldCount> macFields_{};
    BevelPanel* Panel7 = nullptr;
    QPlainTextEdit* oRead = nullptr;
    QPlainTextEdit* mRead = nullptr;
    BevelPanel* Panel2 = nullptr;
    BevelPanel* pMessage = nullptr;
    BevelPanel* pMsgBar = nullptr;

    std::array<QPushButton*, 10> commandButtons_{};
    std::vector<QWidget*> qrtOnlyControls_;
    std::unique_ptr<MemoLog> txLog_;
    std::unique_ptr<MemoLog> rxLog_;
    std::unique_ptr<MemoLog> resultLog_;

    ComPortIo port_;
    ModuleProtocol protocol_{*this, port_};
};

// The one main window, set while it exists.
extern TMainForm* MainForm;

}  // namespace zelk::app
