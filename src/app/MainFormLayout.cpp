// The window's controls, built from its layout table: names, captions, geometry, colours, fonts,
// cursors, and the accessible names that screen readers and test tools find them by.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/MainForm.h"
#include "app/Widgets.h"

namespace zelk::app {

namespace {

// Text colours are handed to SetTextColour and backgrounds to SetBackground; both copy the value
// into a widget's palette.
const QColor kNavy(0, 0, 128);
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kTeal(0, 128, 128);
const QColor kGray(128, 128, 128);
const QColor kBlack(0, 0, 0);
// The classic system colours the layout names.
const QColor kButtonFace(240, 240, 240);
// Background of the top bar and of both halves of the message bar.
const QColor kActiveBorder(180, 180, 180);
const QColor kButtonShadow(160, 160, 160);
const QColor kButtonHighlight(255, 255, 255);

// Windows has the layout's own fonts; elsewhere metric-compatible substitutes stand in.
#ifdef _WIN32
constexpr const char* kArial = "Arial";
constexpr const char* kArialNarrow = "Arial Narrow";
constexpr const char* kWindowFont = "MS Sans Serif";
#else
constexpr const char* kArial = "Liberation Sans";
constexpr const char* kArialNarrow = "Liberation Sans Narrow";
constexpr const char* kWindowFont = "DejaVu Sans";
#endif

// Sized in pixels, not points, because all geometry here is in fixed pixels: a point size would
// grow with the screen's DPI and the text would no longer fit its control. The style hint steers
// Qt to another sans-serif face when the named family is not installed.
QFont ArialFont(int pixels = 11, bool bold = false) {
    QFont font(QString::fromLatin1(kArial));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The narrow face of the two raw-data logs, which lets more of a long line fit into their 304
// pixels.
QFont ArialNarrowFont() {
    QFont font(QString::fromLatin1(kArialNarrow));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

// Font of the form itself; a control that goes through Named gets Arial instead.
QFont WindowFont() {
    QFont font(QString::fromLatin1(kWindowFont));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

// Sets a text colour for the enabled look only, so that a disabled control still looks disabled.
void SetTextColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    // The palette is edited as a copy and set back whole. The Disabled group is left as it was.
    // The caller must pass the role its widget paints with: WindowText for labels, boxes and radio
    // buttons, ButtonText for push buttons, Text for edits and memos.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
    widget->setPalette(palette);
}

// Unlike SetTextColour this sets the role for all colour groups, so the background stays the same
// when the widget is disabled. Child widgets inherit the colour unless they set their own. The
// auto-fill flag is needed because Qt does not otherwise paint a plain child widget's background.
void SetBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// Gives a new control its object name, place and the default Arial font, and returns it with its
// own type so that creation and naming fit in one expression. A control that needs another font
// must set it after this call, or it is overwritten. The geometry is relative to the parent, which
// also owns the control and deletes it.
template <typename Widget>
Widget* Named(Widget* widget, const char* name, const QRect& geometry) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    widget->setFont(ArialFont());
    return widget;
}

// A panel has no caption at this point, so its object name serves as the accessible name; labels
// and buttons use their visible text instead.
BevelPanel* MakePanel(QWidget* parent, const char* name, const QRect& geometry, Bevel inner) {
    auto* panel = Named(new BevelPanel(parent, Bevel::Raised, inner), name, geometry);
    panel->setAccessibleName(panel->objectName());
    return panel;
}

// Only the position is given. The empty size is replaced by adjustSize, which must stay after the
// font and text are set, since it measures both.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QPoint at,
                  const QColor& colour = kBlack, bool bold = false) {
    auto* label = Named(new QLabel(text, parent), name, QRect(at, QSize()));
    label->setFont(ArialFont(11, bold));
    SetTextColour(label, QPalette::WindowText, colour);
    label->setAccessibleName(text);
    label->adjustSize();
    return label;
}

// A section of the client panel: raised outer and lowered inner bevel, a bold heading at 8, 3.
BevelPanel* MakeSection(QWidget* parent, const char* name, const QRect& geometry,
                        const char* headingName, const QString& heading) {
    BevelPanel* section = MakePanel(parent, name, geometry, Bevel::Lowered);
    // Sections sit on the black client panel: without their own colour they would inherit black.
    SetBackground(section, kButtonFace);
    MakeLabel(section, headingName, heading, QPoint(8, 3), kBlack, true);
    return section;
}

// The colour set on the box is also inherited by its children, so the labels and buttons inside
// set their own.
QGroupBox* MakeGroupBox(QWidget* parent, const char* name, const QString& caption,
                        const QRect& geometry, const QColor& colour = kBlack) {
    auto* box = Named(new QGroupBox(caption, parent), name, geometry);
    SetTextColour(box, QPalette::WindowText, colour);
    box->setAccessibleName(caption);
    return box;
}

// A speed button: a push button that never takes the keyboard focus.
QPushButton* MakeSpeedButton(QWidget* parent, const char* name, const QString& caption,
                             const QRect& geometry, const QColor& colour, bool handCursor) {
    // NoFocus keeps the keyboard focus where it was when the button is clicked, and is also why
    // these buttons do not appear in the chain of SetTabOrder.
    auto* button = Named(new QPushButton(caption, parent), name, geometry);
    button->setFont(ArialFont(11, true));
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    SetTextColour(button, QPalette::ButtonText, colour);
    if (handCursor) button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(caption);
    return button;
}

// Radio buttons with the same parent exclude each other by Qt's default, so the parent passed here
// decides which buttons form a group.
QRadioButton* MakeRadioButton(QWidget* parent, const char* name, const QString& caption,
                              const QRect& geometry, const QColor& colour) {
    auto* button = Named(new QRadioButton(caption, parent), name, geometry);
    SetTextColour(button, QPalette::WindowText, colour);
    button->setAccessibleName(caption);
    return button;
}

// Takes a QString name because callers compose it from a row or index. Each field starts out
// showing "0".
QLineEdit* MakeEdit(QWidget* parent, const QString& name, const QRect& geometry) {
    auto* edit = new QLineEdit(QStringLiteral("0"), parent);
    edit->setObjectName(name);
    edit->setGeometry(geometry);
    edit->setAccessibleName(name);
    return edit;
}

// Read-only stops typing only; text appended or cleared by the program still gets through.
QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, const QRect& geometry) {
    auto* memo = Named(new QPlainTextEdit(parent), name, geometry);
    memo->setReadOnly(true);
    memo->setAccessibleName(memo->objectName());
    return memo;
}

}  // namespace

// Creates the whole window. The order matters: Panel3 must exist before the four sections that are
// its children, and the button list and tab order copy pointers, so they come after every control
// has been created.
void TMainForm::BuildLayout() {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("ZELK / QRT(for TKS-7310) Master v1.0"));
    // Set on the window before any child exists; children inherit these colours until one sets its
    // own, as Panel3 and the sections do.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kButtonFace);
    palette.setColor(QPalette::Button, kButtonFace);
    palette.setColor(QPalette::WindowText, kBlack);
    palette.setColor(QPalette::Light, kButtonHighlight);
    palette.setColor(QPalette::Dark, kButtonShadow);
    setPalette(palette);
    setFont(WindowFont());
    // No layout manager is used, so the window must not be resized. The height is the sum of the
    // three bands: 26 for the top bar, 396 for Panel3 and 19 for the bottom bar make 441.
    setFixedSize(630, 441);
    move(291, 393);

    BuildTopBar();
    Panel3 = MakePanel(this, "Panel3", QRect(0, 26, 630, 396), Bevel::None);
    // The black shows as thin lines between the sections. For example, Panel4 ends at x = 3 + 374
    // = 377 and Result starts at 379, which leaves two pixels; changing a section's size changes
    // these lines.
    SetBackground(Panel3, kBlack);
    BuildBasicSetting(Panel3);
    BuildExecution(Panel3);
    BuildResult(Panel3);
    BuildRawData(Panel3);
    BuildBottomBar();
    // The ten buttons that run commands; sbClear and sbClose are not among them.
    commandButtons_ = {checkVersion, checkLED, checkBIC, checkXY,   checkALL,
                       endTEST,      setIP,    getIP,    defaultIP, getMAC};
    SetTabOrder();
}

// The two buttons abut: sbClear ends at 465 + 84 = 549, where sbClose begins.
void TMainForm::BuildTopBar() {
    Panel1 = MakePanel(this, "Panel1", QRect(0, 0, 630, 26), Bevel::Lowered);
    SetBackground(Panel1, kActiveBorder);
    Brenlo = Named(new LogoImage(Panel1), "Brenlo", QRect(10, 4, 52, 20));
    Brenlo->setAccessibleName(Brenlo->objectName());
    sbClear = MakeSpeedButton(Panel1, "sbClear", QStringLiteral("CLEAR"), QRect(465, 4, 84, 20),
                              kNavy, true);
    sbClose = MakeSpeedButton(Panel1, "sbClose", QStringLiteral("CLOSE"), QRect(549, 4, 79, 20),
                              kNavy, true);
}

void TMainForm::BuildBasicSetting(QWidget* parent) {
    Panel4 = MakeSection(parent, "Panel4", QRect(3, 3, 374, 94), "Label1",
                         QStringLiteral("Basic setting"));
    Comport =
        MakeGroupBox(Panel4, "Comport", QStringLiteral("Comport Select"), QRect(4, 30, 149, 60));
    MakeLabel(Comport, "Label3", QStringLiteral("Com Port"), QPoint(14, 18), kGray);
    Comport_select = Named(new PortBox(Comport), "Comport_select", QRect(13, 31, 62, 22));
    // The box accepts typed text, but NoInsert keeps Enter from adding it to the list, so the list
    // holds only entries the program put there. The text can therefore name no entry at all, the
    // case for which SelectedPosition returns -1.
    Comport_select->setEditable(true);
    Comport_select->setInsertPolicy(QComboBox::NoInsert);
    Comport_select->setFont(ArialFont(11, true));
    SetTextColour(Comport_select, QPalette::Text, kBlack);
    Comport_select->setCursor(Qt::PointingHandCursor);
    Comport_select->setToolTip(QStringLiteral("Com Port selcet"));
    Comport_select->setAccessibleName(Comport_select->objectName());
    // Both buttons are children of Comport and so form one exclusive pair, separate from Port0 and
    // Port1 in QRT_Port: choosing a daisy-chain side does not disturb the open or closed choice.
    rbComOpen =
        MakeRadioButton(Comport, "rbComOpen", QStringLiteral("Open"), QRect(93, 24, 49, 12), kNavy);
    rbComOpen->setCursor(Qt::PointingHandCursor);
    rbComClose = MakeRadioButton(Comport, "rbComClose", QStringLiteral("Close"),
                                 QRect(93, 42, 53, 11), kNavy);
    rbComClose->setCursor(Qt::PointingHandCursor);

    QRT_Port = MakeGroupBox(Panel4, "QRT_Port", QStringLiteral("Port Select"),
                            QRect(157, 30, 211, 60), kNavy);
    Port0 = MakeRadioButton(QRT_Port, "Port0", QStringLiteral("From PC (Daisy-chain In)"),
                            QRect(18, 22, 151, 17), kBlue);
    Port1 = MakeRadioButton(QRT_Port, "Port1", QStringLiteral("To PDP (Daisy-chain Out)"),
                            QRect(18, 41, 152, 14), kBlue);
    // A child of Panel4, not of QRT_Port, although it is drawn just above that box: enabling or
    // disabling the box does not affect it.
    chQRT = Named(new QCheckBox(QStringLiteral("Test for QRT(for TKS7310)"), Panel4), "chQRT",
                  QRect(215, 13, 157, 17));
    SetTextColour(chQRT, QPalette::WindowText, kBlue);
    chQRT->setAccessibleName(chQRT->text());
}

void TMainForm::BuildExecution(QWidget* parent) {
    Panel5 = MakeSection(parent, "Panel5", QRect(3, 99, 374, 184), "Label2",
                         QStringLiteral("Execution"));
    checkVersion = MakeSpeedButton(Panel5, "checkVersion", QStringLiteral("Check Version"),
                                   QRect(8, 26, 120, 74), kNavy, false);
    endTEST = MakeSpeedButton(Panel5, "endTEST", QStringLiteral("End of Execution"),
                              QRect(8, 105, 120, 74), kRed, true);

    // The four buttons form a grid of 110 by 25 cells with columns at 6 and 116 and rows at 23 and
    // 48, so neighbours touch.
    GroupBox1 = MakeGroupBox(Panel5, "GroupBox1", QStringLiteral("Test (Only QRT)"),
                             QRect(135, 21, 233, 79), kNavy);
    checkBIC = MakeSpeedButton(GroupBox1, "checkBIC", QStringLiteral("Check BIC Mode"),
                               QRect(6, 23, 110, 25), kBlue, true);
    checkLED = MakeSpeedButton(GroupBox1, "checkLED", QStringLiteral("Test LED"),
                               QRect(116, 23, 110, 25), kBlue, false);
    checkALL = MakeSpeedButton(GroupBox1, "checkALL", QStringLiteral("Test ALL"),
                               QRect(6, 48, 110, 25), kBlue, false);
    checkXY = MakeSpeedButton(GroupBox1, "checkXY", QStringLiteral("Check X by Y"),
                              QRect(116, 48, 110, 25), kBlue, false);

    GroupBox2 = MakeGroupBox(Panel5, "GroupBox2", QStringLiteral("Ethernet Configuration"),
                             QRect(135, 102, 233, 77));
    getIP = MakeSpeedButton(GroupBox2, "getIP", QStringLiteral("Get TCP/IP Info."),
                            QRect(6, 20, 110, 25), kNavy, false);
    setIP = MakeSpeedButton(GroupBox2, "setIP", QStringLiteral("Set TCP/IP Info."),
                            QRect(116, 20, 110, 25), kNavy, false);
    getMAC = MakeSpeedButton(GroupBox2, "getMAC", QStringLiteral("Get MAC Address"),
                             QRect(6, 46, 110, 25), kNavy, false);
    // The caption ends in a blank, and since the accessible name is taken from the caption, it
    // ends in one too; a lookup by name must include it.
    defaultIP = MakeSpeedButton(GroupBox2, "defaultIP", QStringLiteral("Set Default TCP/IP "),
                                QRect(116, 46, 110, 25), kTeal, false);
}

void TMainForm::BuildResult(QWidget* parent) {
    Result =
        MakeSection(parent, "Result", QRect(379, 3, 249, 280), "Label4", QStringLiteral("Result"));
    // Stands beside the Version, BIC and X by Y captions. Without scroll bars the text keeps the
    // full 170 pixels of width.
    tRead = MakeMemo(Result, "tRead", QRect(72, 30, 170, 81));
    tRead->setFont(ArialFont(11, true));
    SetTextColour(tRead, QPalette::Text, kBlack);
    tRead->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tRead->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    struct Caption {
        const char* name;
        const char* text;
        int top;
    };
    static constexpr Caption kCaptions[] = {
        {"Label_Version", "Version", 45},
        {"Label_BIC", "BIC On/Off", 65},
        {"Label_NxM", "X by Y", 85},
        {"Lable_IP_Address", "IP Address", 141},
        {"Lable_Subnet_Mask", "SubNet Mask", 162},
        {"Lable_Gate_way", "Gate Way", 184},
        {"Lable_DNS_Sever0", "DNS Server0", 205},
        {"Lable_DNS_Server1", "DNS Server1", 225},
        {"Label_MAC", "MAC Address", 248},
    };
    // The captions share one column at x = 5, left of the fields that begin at 72. Their tops are
    // set by hand, five or six pixels below the top of the field row they describe, so moving a
    // row means moving its caption as well.
    for (const Caption& caption : kCaptions) {
        MakeLabel(Result, caption.name, QString::fromLatin1(caption.text), QPoint(5, caption.top),
                  kGray);
    }

    // The order of the rows and columns fixes each field's index, row * 4 + column, which the
    // change handlers in the header repeat as literals. Gate2 is row 2, column 2, thus index 10,
    // and Gate2Change calls OctetChange(10). Reordering the rows would make the handlers act on
    // the wrong fields.
    static constexpr const char* kRows[] = {"IP", "Mask", "Gate", "mDNS", "sDNS"};
    static constexpr int kOctetLefts[] = {72, 115, 158, 201};
    for (std::size_t row = 0; row < std::size(kRows); ++row) {
        for (std::size_t column = 0; column < std::size(kOctetLefts); ++column) {
            const QString name = QString::fromLatin1(kRows[row]) + QString::number(column);
            // Rows are 21 pixels apart but 22 high, so adjoining borders overlap by one pixel. The
            // last row, 4, starts at 136 + 84 = 220.
            const QRect geometry(kOctetLefts[column], 136 + 21 * static_cast<int>(row), 41, 22);
            octetFields_.at(row * 4 + column) = MakeEdit(Result, name, geometry);
        }
    }
    // The step is 28, the field width, except from 128 to 158, where two extra pixels split the
    // address into two groups of three.
    static constexpr int kMacLefts[] = {72, 100, 128, 158, 186, 214};
    for (std::size_t index = 0; index < std::size(kMacLefts); ++index) {
        QLineEdit* mac = MakeEdit(Result, QStringLiteral("MAC%1").arg(index),
                                  QRect(kMacLefts[index], 246, 28, 22));
        // The address is only displayed: the user cannot edit it, while the program can still set
        // the text.
        mac->setReadOnly(true);
        SetTextColour(mac, QPalette::Text, kBlack);
        macFields_.at(index) = mac;
    }
}

void TMainForm::BuildRawData(QWidget* parent) {
    Panel7 = MakeSection(parent, "Panel7", QRect(3, 285, 625, 109), "Label5",
                         QStringLiteral("Raw data"));
    // The arrow lies outside Latin-1, so these captions go through fromUtf8 rather than the
    // fromLatin1 used for the plain ones.
    MakeLabel(Panel7, "Label_tx", QString::fromUtf8("Tx (App.\u2192Module)"), QPoint(5, 23), kGray);
    MakeLabel(Panel7, "Label_rx", QString::fromUtf8("Rx (Module\u2192App.)"), QPoint(314, 23),
              kGray);
    oRead = MakeMemo(Panel7, "oRead", QRect(5, 39, 304, 65));
    mRead = MakeMemo(Panel7, "mRead", QRect(314, 39, 304, 65));
    // Without wrapping, each logged line stays on one row and is read by scrolling sideways. Bars
    // that are always shown keep the text area from changing size as lines arrive.
    for (QPlainTextEdit* log : {oRead, mRead}) {
        log->setFont(ArialNarrowFont());
        SetTextColour(log, QPalette::Text, kGray);
        log->setLineWrapMode(QPlainTextEdit::NoWrap);
        log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
}

void TMainForm::BuildBottomBar() {
    // The bar is 19 pixels high and its two panels 20, so their lowest pixel row is clipped. Their
    // widths, 88 and 542, fill the 630 of the window.
    Panel2 = MakePanel(this, "Panel2", QRect(0, 422, 630, 19), Bevel::None);
    pMessage = MakePanel(Panel2, "pMessage", QRect(0, 0, 88, 20), Bevel::Lowered);
    pMessage->setFont(ArialFont(12, true));
    SetTextColour(pMessage, QPalette::WindowText, kRed);
    SetBackground(pMessage, kActiveBorder);
    pMessage->SetCaption(QStringLiteral("MESSAGE"));
    pMsgBar = MakePanel(Panel2, "pMsgBar", QRect(88, 0, 542, 20), Bevel::Lowered);
    pMsgBar->setFont(ArialFont(11, true));
    SetTextColour(pMsgBar, QPalette::WindowText, kBlack);
    SetBackground(pMsgBar, kActiveBorder);
    // Repeats the object name as the description, so the bar can be recognised by it independently
    // of its accessible name.
    pMsgBar->setAccessibleDescription(QStringLiteral("pMsgBar"));
    pMsgBar->SetCaption(QStringLiteral("   "));
}

// Links the focusable controls into one chain, from the port settings through the result fields to
// the logs. The octet and MAC arrays are filled in reading order, so inserting them whole gives
// row by row, left to right.
void TMainForm::SetTabOrder() {
    std::vector<QWidget*> chain = {Comport_select, rbComOpen, rbComClose, chQRT,
                                   Port0,          Port1,     tRead};
    chain.insert(chain.end(), octetFields_.begin(), octetFields_.end());
    chain.insert(chain.end(), macFields_.begin(), macFields_.end());
    chain.push_back(oRead);
    chain.push_back(mRead);
    // Qt takes the order as pairs, each placing the second widget after the first, so the pairs
    // must be linked from front to back.
    for (std::size_t i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
}

}  // namespace zelk::app
