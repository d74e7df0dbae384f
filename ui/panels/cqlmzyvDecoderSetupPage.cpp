/*
 * Lets the user edit the app's list of decoder configurations. A list on the left picks a
 * configuration, and a scrolling grid of grouped editors on the right shows its fields and writes
 * edits back to it. Editors are registered through AddNumberEditor, AddCheck and AddList, each
 * with a pointer to a member of Settings, so lstDecoderSetupClick can fill them all from the
 * selected configuration and their signals can store into it. Fill code raises the host's filling
 * flag through cqlmzyvFillingGuard, and every writer returns while that flag is set, so
 * programmatic updates are not stored back. Adding, removing and renaming go through
 * RefreshDecoderLists, which rebuilds this list and the host's four channel decoder lists and then
 * reselects a row.
 */
#include "cqlmzyvDecoderSetupPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <climits>

#include "IMorvaneWindow.h"
#include "cqlmParseFileString.h"
#include "cqlmzyvFillingGuard.h"
#include "cqlmzyvHelpButtons.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvNumberField.h"
#include "cqlmzyvQtText.h"
#include "cqlmzyvTypedList.h"
#include "cqlmzyvUiServices.h"

namespace {

// Texts offered in both rate lists. ParseRate reads them with the KiloMega rule, so "500 K"
// becomes 500000 and "1.25 M" becomes 1250000.
const QStringList kBaudRates = {"10 M",     "8 M",      "5 M",     "4 M",      "2.5 M",    "2.0 M",
                                "1.25 M",   "1 M",      "800 K",   "500 K",    "400 K",    "250 K",
                                "125 K",    "100 K",    "95.21 K", "83.333 K", "33.333 K", "41.666 K",
                                "19.200 K", "10.417 K", "9600"};

// The add menu: caption, decoder type and the prefix of the new configuration's name.
struct MenuEntry {
    // Object name given to the menu action.
    const char* item;
    const char* caption;
    // Decoder type passed to AddDecoderOfType, compared there with this field and in
    // lstDecoderSetupClick with the Template type constants.
    int type;
    // The count of configurations at the time of adding is appended to this text to form the new
    // name.
    const char* prefix;
};
// Menu order follows this table. Each type appears once, so AddDecoderOfType finds at most one
// entry for a type.
constexpr MenuEntry kMenu[] = {
    {"mnuAddDecoderDWCAN", "DW CAN", 0, "New DWCAN "},
    {"mnuAddDecoderSWCAN", "SW CAN", 2, "New SWCAN "},
    {"mnuAddDecoderLIN", "LIN", 4, "New LIN "},
    {"mnuAddDecoderFlexRay", "FlexRay", 1, "New FlexRay "},
    {"mnuAddDecoderLSFTCAN", "LSFT CAN", 3, "New LSFT CAN "},
    {"mnuAddDecoderUART", "UART", 9, "New UART "},
    {"mnuAddDecoderJ1850VPW", "J1850 VPW", 5, "New J1850 VPW "},
    {"mnuAddDecoderJ1850PWM", "J1850 PWM", 6, "New J1850 PWM "},
    {"mnuAddDecoderI2C", "I2C", 15, "New I2C SDA "},
    {"mnuAddDecoderSPI", "SPI", 16, "New SPI Data"},
};

// Rates the field shows as short texts.
struct RateText {
    // Compared for exact equality in ShowRate.
    double rate;
    const char* text;
};
// Only these exact rates get short texts. Any other rate, such as 83333, is shown as the number
// itself.
constexpr RateText kRateTexts[] = {{100000, "100 K"}, {500000, "500 K"}, {800000, "800 K"}, {250000, "250 K"},
                                   {125000, "125 K"}, {1e6, "1 M"},      {1e7, "10 M"}};

// Bounds of the editors: what a decoder can work with.
constexpr double kMaxVolts = 10000;  // a 100x probe on the largest range stays well inside
constexpr double kMaxIdleBits = 1e6; // bit times; whole ones, as the settings file keeps them
constexpr double kMaxTolerance = 50; // percent of a bit time
// Upper bound of the header length and byte length editors.
constexpr int kMaxFieldBits = 32;

// A range of plus or minus kMaxVolts in volts. The name is used in the editor's refusal text.
cqlmzyvNumberText::Range Volts(const char* name) {
    return {.name = name, .min = -kMaxVolts, .max = kMaxVolts, .unit = "V"};
}

// A range with whole set, used for the fields stored as int counts.
cqlmzyvNumberText::Range Whole(const char* name, double min, double max, const char* unit) {
    return {.name = name, .min = min, .max = max, .unit = unit, .whole = true};
}

// Fill code calls this so that refilling an unchanged value leaves an edit's cursor where it is.
void SetTextIfDifferent(QLineEdit* edit, const QString& text) {
    // Setting the same text again would move the cursor of an edit the user is typing in.
    if (edit->text() != text)
        edit->setText(text);
}

QLabel* UnitLabel(const QString& unit, QWidget* parent) {
    return new QLabel(unit, parent);
}

// An editor and its unit on one line.
QHBoxLayout* EditorLine(QWidget* editor, const QString& unit) {
    // The editor gets stretch 1 so the unit label keeps its natural width. An empty unit adds no
    // label.
    auto* line = new QHBoxLayout();
    line->addWidget(editor, 1);
    // The label has no parent yet. Qt reparents it when the layout is installed on a widget.
    if (!unit.isEmpty())
        line->addWidget(UnitLabel(unit, nullptr));
    return line;
}

// lstDecoderSetupClick finds type groups by this object name, so the names given here and in its
// switch must match.
QGroupBox* MakeGroup(QWidget* page, const char* name, const QString& title) {
    auto* g = new QGroupBox(title, page);
    g->setObjectName(name);
    return g;
}

} // namespace

// BuildLayout creates every editor once, before any configuration can be selected.
cqlmzyvDecoderSetupPage::cqlmzyvDecoderSetupPage(IMorvaneWindow& host, QWidget* parent)
    : QWidget(parent), m_host(host) {
    setObjectName("pnlDecoderSetup");
    BuildLayout();
}

cqlmzyvDecoderSetupPage::~cqlmzyvDecoderSetupPage() = default;

// May be null; every handler below checks it before touching configurations.
cqlmzyvMorvaneApp* cqlmzyvDecoderSetupPage::App() const {
    return m_host.App();
}

// ---------------------------------------------------------------- layout

void cqlmzyvDecoderSetupPage::BuildLayout() {
    // The configuration list column gets stretch 1 and the editor scroll area gets stretch 3.
    auto* top = new QHBoxLayout(this);

    auto* left = new QVBoxLayout();
    left->addWidget(new QLabel(QStringLiteral("Decoders"), this));
    m_lstDecoderSetup = new QListWidget(this);
    m_lstDecoderSetup->setObjectName("lstDecoderSetup");
    left->addWidget(m_lstDecoderSetup, 1);
    auto* buttons = new QHBoxLayout();
    m_cmdAddDecoder = new QPushButton(QStringLiteral("Add..."), this);
    m_cmdAddDecoder->setObjectName("cmdAddDecoder");
    auto* remove = new QPushButton(QStringLiteral("Remove"), this);
    remove->setObjectName("TntButton4");
    buttons->addWidget(m_cmdAddDecoder);
    buttons->addWidget(remove);
    buttons->addWidget(cqlmzyvHelpButtons::Make(m_host, QStringLiteral("cmdHelpDecoders"), this));
    left->addLayout(buttons);
    top->addLayout(left, 1);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    // The scroll area takes ownership of the editor page.
    scroll->setWidget(BuildEditors());
    top->addWidget(scroll, 3);

    m_popupDecoders = new QMenu(this);
    m_popupDecoders->setObjectName("popupDecoders");
    for (const MenuEntry& m : kMenu) {
        QAction* action = m_popupDecoders->addAction(QString::fromLatin1(m.caption));
        action->setObjectName(m.item);
        // Copied so the lambda captures the type by value rather than a reference to the loop
        // entry.
        const int type = m.type;
        connect(action, &QAction::triggered, this, [this, type] { AddDecoderOfType(type); });
        // That decoder only annotates bits and bytes: it is not offered.
        if (m.type == Template::TypeJ1850PWM)
            action->setVisible(false);
    }

    // Fires on user clicks and on unblocked setCurrentRow. Code that changes the row itself blocks
    // the list's signals and calls lstDecoderSetupClick directly.
    connect(m_lstDecoderSetup, &QListWidget::currentRowChanged, this, [this] { lstDecoderSetupClick(); });
    connect(m_cmdAddDecoder, &QPushButton::clicked, this, [this] { cmdAddDecoderClick(); });
    connect(remove, &QPushButton::clicked, this, [this] { TntButton4Click(); });
}

// A row of a form: label, editor and unit, and below them the editor's refusal when it has one.
void cqlmzyvDecoderSetupPage::AddRow(QFormLayout* form, QWidget* label, QWidget* editor,
                                     const QString& unit) {
    // The message row is found in m_numbers. The editor must therefore be registered through
    // AddNumber or AddRate before this call, or its refusal label is never placed. Arguments are
    // evaluated before the call, so passing AddNumber(...) inline meets this.
    form->addRow(label, EditorLine(editor, unit));
    for (const NumberEditor& e : m_numbers)
        if (e.editor == editor)
            form->addRow(e.message);
}

void cqlmzyvDecoderSetupPage::AddRow(QFormLayout* form, const QString& label, QWidget* editor,
                                     const QString& unit) {
    AddRow(form, new QLabel(label), editor, unit);
}

// Wires one numeric editor, either a line edit or an editable rate list, to a cqlmzyvNumberField.
// The field validates text against the range, shows refusals in the red message label, and calls
// store and show as needed.
void cqlmzyvDecoderSetupPage::AddNumberEditor(QWidget* editor, const NumberSetting& setting) {
    editor->setObjectName(setting.name);
    // The tooltip is the refusal text after its first ": ", so it reads as the allowed range
    // without the leading name.
    editor->setToolTip(cqlmzyvNumberText::Refusal(setting.range).section(QStringLiteral(": "), 1));
    auto* message = new QLabel();
    message->setObjectName(QLatin1String(setting.name) + QStringLiteral("Message"));
    message->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    message->hide();
    auto* list = qobject_cast<QComboBox*>(editor);
    cqlmzyvNumberField::Setup setup;
    setup.list = list;
    setup.edit = list != nullptr ? list->lineEdit() : qobject_cast<QLineEdit*>(editor);
    setup.range = setting.range;
    setup.message = message;
    // Stores happen only with an app present and outside fill code.
    setup.writable = [this] { return App() != nullptr && !m_host.FillingFlag(); };
    // Selected(true) picks row 0 when nothing is selected, so an edit made before any selection
    // goes to the first configuration. With whole set, the value is cast to int, so 12.9 would
    // store 12.
    setup.store = [this, setting](double value) {
        if (Template* c = Selected(true)) {
            if (setting.whole != nullptr)
                c->*(setting.whole) = static_cast<int>(value);
            else
                c->*(setting.real) = value;
        }
    };
    // Rate lists always show the real field through ShowRate, which is why AddRate passes a double
    // field. Plain edits show whichever field is set, converted to text through cqlmString.
    setup.show = [this, setting, list, edit = setup.edit] {
        const Template* c = Selected(false);
        if (c == nullptr)
            return;
        // Raises the filling flag so the text set here is not stored back as an edit.
        const cqlmzyvFillingGuard guard(m_host.FillingFlag());
        if (list != nullptr) {
            ShowRate(list, c->*(setting.real));
            return;
        }
        cqlmString text;
        if (setting.whole != nullptr)
            text = c->*(setting.whole);
        else
            text = c->*(setting.real);
        SetTextIfDifferent(edit, ToQString(text));
    };
    // The field is parented to the page, so Qt deletes it with the page.
    m_numbers.push_back({editor, message, new cqlmzyvNumberField(std::move(setup), this)});
}

QLineEdit* cqlmzyvDecoderSetupPage::AddNumber(const NumberSetting& setting) {
    auto* edit = new QLineEdit();
    AddNumberEditor(edit, setting);
    return edit;
}

QComboBox* cqlmzyvDecoderSetupPage::AddRate(const char* name, double Settings::*field,
                                            const cqlmzyvNumberText::Range& range) {
    auto* list = new QComboBox();
    // Runs before AddNumberEditor, which takes the list's line edit as the field's edit.
    MakeTypedList(*list);
    list->addItems(kBaudRates);
    // A rate is stored in a double field, so the whole member is null.
    AddNumberEditor(list, {name, range, field, nullptr});
    list->setToolTip(list->toolTip() + QStringLiteral("; K and M multiply by 1000 and 1000000"));
    return list;
}

QCheckBox* cqlmzyvDecoderSetupPage::AddCheck(const char* name, const QString& caption, bool Settings::*field,
                                             After after) {
    auto* box = new QCheckBox(caption);
    box->setObjectName(name);
    m_checks.push_back({box, field, after});
    // Qt emits clicked only for user clicks, not for setChecked in fill code. The filling check
    // also covers clicks made while the flag is raised.
    connect(box, &QCheckBox::clicked, this, [this, field, after](bool ticked) {
        if (m_host.FillingFlag())
            return;
        Template* c = Selected(true);
        if (c == nullptr)
            return;
        c->*field = ticked;
        // Checkboxes that gate other editors re-evaluate the enabled states right after storing.
        if (after == After::EnableEditors)
            EnableDecoderEditors();
    });
    return box;
}

QComboBox* cqlmzyvDecoderSetupPage::AddList(const char* name, const QStringList& items,
                                            int Settings::*field) {
    auto* list = new QComboBox();
    list->setObjectName(name);
    list->addItems(items);
    m_lists.push_back({list, field});
    // activated comes only from the user, not from setCurrentIndex. The index itself is stored, so
    // item order is the encoding: picking "Mode 2" stores 2.
    connect(list, &QComboBox::activated, this, [this, field](int index) {
        if (m_host.FillingFlag())
            return;
        if (Template* c = Selected(true))
            c->*field = index;
    });
    return list;
}

// Common groups take grid rows 0 to 2. Type groups follow two per row from row 3: the first at
// (3,0), the second at (3,1), the third at (4,0). The eight groups fill rows 3 to 6, leaving r at
// 7, and the stretch goes to row 8. Each group keeps its cell while hidden.
QWidget* cqlmzyvDecoderSetupPage::BuildEditors() {
    auto* page = new QWidget();
    auto* grid = new QGridLayout(page);
    BuildCommonGroups(page, grid);
    BuildTypeGroups(page);
    int r = 3;
    int col = 0;
    for (QGroupBox* g : m_typeGroups) {
        grid->addWidget(g, r, col);
        col = 1 - col;
        r += col == 0 ? 1 : 0;
    }
    grid->setRowStretch(r + 1, 1);
    return page;
}

// The editors every decoder type has, in the grid's first three rows.
void cqlmzyvDecoderSetupPage::BuildCommonGroups(QWidget* page, QGridLayout* grid) {
    using S = Settings;
    const QString volts = QStringLiteral("V");

    // general
    auto* general = MakeGroup(page, "groupGeneral", QStringLiteral("Decoder "));
    auto* generalForm = new QFormLayout(general);
    m_txtDescription = new QLineEdit();
    m_txtDescription->setObjectName("txtDescription");
    generalForm->addRow(QStringLiteral("Description"), m_txtDescription);
    // Registered before AddRow so its refusal row is placed under it.
    m_lstBaudRate = AddRate("lstBaudRate", &S::BaudRate, cqlmzyvNumberText::kBaudRate);
    AddRow(generalForm, QStringLiteral("Baud Rate"), m_lstBaudRate, QStringLiteral("bit/s"));
    m_chkAutoBaudRate =
        AddCheck("chkAutoBaudRate", QStringLiteral("Auto select baud rate from standard list"),
                 &S::EnableAutoBaudRate, After::EnableEditors);
    generalForm->addRow(m_chkAutoBaudRate);
    m_txtBasicDatabase = new QLineEdit();
    m_txtBasicDatabase->setObjectName("txtBasicDatabase");
    auto* browse = new QPushButton(QStringLiteral("Browse..."));
    browse->setObjectName("cmdBrowseBasicDatabase");
    auto* databaseLine = new QHBoxLayout();
    databaseLine->addWidget(m_txtBasicDatabase, 1);
    databaseLine->addWidget(browse);
    databaseLine->addWidget(cqlmzyvHelpButtons::Make(m_host, QStringLiteral("cmdHelpBasicDatabase"), page));
    generalForm->addRow(QStringLiteral("Basic Database"), databaseLine);
    // Spans both columns of the first row.
    grid->addWidget(general, 0, 0, 1, 2);

    // thresholds
    auto* thresholds = MakeGroup(page, "groupThresholds", QStringLiteral("Thresholds "));
    auto* thresholdForm = new QFormLayout(thresholds);
    QCheckBox* manual = AddCheck("chkManualThreshold", QStringLiteral("Manual Thresholding"),
                                 &S::EnableManualThreshold, After::EnableEditors);
    thresholdForm->addRow(manual);
    QLineEdit* high = AddNumber({"txtTriggerPointHigh", Volts("upper threshold"), &S::ThresholdHigh});
    QLineEdit* low = AddNumber({"txtTriggerPointLow", Volts("lower threshold"), &S::ThresholdLow});
    QLineEdit* rearmA = AddNumber({"txtRearmA", Volts("rearm A"), &S::RearmA});
    QLineEdit* rearmB = AddNumber({"txtRearmB", Volts("rearm B"), &S::RearmB});
    AddRow(thresholdForm, QStringLiteral("Upper Threshold"), high, volts);
    AddRow(thresholdForm, QStringLiteral("Lower Threshold"), low, volts);
    AddRow(thresholdForm, QStringLiteral("Rearm A"), rearmA, volts);
    AddRow(thresholdForm, QStringLiteral("Rearm B"), rearmB, volts);
    QCheckBox* inverted = AddCheck("chkInverted", QStringLiteral("Inverted"), &S::IsInverted, After::Nothing);
    thresholdForm->addRow(inverted);
    thresholdForm->addRow(AddCheck("chkUseFilter", QStringLiteral("3 Point Thresholding Filter"),
                                   &S::EnableMovingAverageFilter, After::Nothing));
    // Enabled only while manual thresholding is on. The filter checkbox is not included and stays
    // enabled.
    m_byManualThreshold = {inverted, rearmA, rearmB, high, low};
    grid->addWidget(thresholds, 1, 0);

    // voltage range of the chart
    auto* voltage = MakeGroup(page, "groupVoltageRange", QStringLiteral("Voltage Range "));
    auto* voltageForm = new QFormLayout(voltage);
    voltageForm->addRow(AddCheck("chkManualVoltage", QStringLiteral("Manual Voltage Range"),
                                 &S::EnableManualVoltage, After::EnableEditors));
    QLineEdit* vmin = AddNumber({"txtVoltageRangeMin", Volts("voltage minimum"), &S::VoltageMin});
    QLineEdit* vmax = AddNumber({"txtVoltageRangeMax", Volts("voltage maximum"), &S::VoltageMax});
    AddRow(voltageForm, QStringLiteral("Minimum"), vmin, volts);
    AddRow(voltageForm, QStringLiteral("Maximum"), vmax, volts);
    m_byManualVoltage = {vmin, vmax};
    grid->addWidget(voltage, 1, 1);

    auto* idle = MakeGroup(page, "groupIdle", QStringLiteral("Idle Bus Detection "));
    auto* idleForm = new QFormLayout(idle);
    AddRow(idleForm, QStringLiteral("Idle Bits"),
           AddNumber({"txtIdleBitTimes", Whole("idle bits", 0, kMaxIdleBits, "bit times"), &S::IdleBitCount}),
           QStringLiteral("bit times"));
    grid->addWidget(idle, 2, 0);

    auto* limit = MakeGroup(page, "groupErrorLimit", QStringLiteral("Decode Error Limit "));
    auto* limitForm = new QFormLayout(limit);
    // The real member is null, so the value goes to the int field ErrorDecodeLimit.
    QLineEdit* errorLimit = AddNumber(
        {"txtErrorDecodeLimit", Whole("error limit", 0, INT_MAX, "errors"), nullptr, &S::ErrorDecodeLimit});
    errorLimit->setToolTip(errorLimit->toolTip() + QStringLiteral("; 0: no limit"));
    AddRow(limitForm, QStringLiteral("Errors"), errorLimit, QStringLiteral("errors (0: no limit)"));
    grid->addWidget(limit, 2, 1);

    // textEdited fires only for user typing, not for setText, so fill code does not trigger these.
    connect(m_txtDescription, &QLineEdit::textEdited, this, [this] { OnDescriptionEdited(); });
    connect(m_txtBasicDatabase, &QLineEdit::textEdited, this, [this] { OnDatabaseEdited(); });
    connect(browse, &QPushButton::clicked, this, [this] { cmdBrowseBasicDatabaseClick(); });
}

// The groups of single decoder types, shown by the type of the configuration selected.
void cqlmzyvDecoderSetupPage::BuildTypeGroups(QWidget* page) {
    using S = Settings;
    const QString volts = QStringLiteral("V");

    auto* groupID = MakeGroup(page, "groupID", QStringLiteral("ID "));
    auto* idForm = new QFormLayout(groupID);
    AddRow(idForm, QStringLiteral("Header Length Bits"),
           AddNumber({"txtHeaderLengthBits", Whole("header length", 0, kMaxFieldBits, "bits"), nullptr,
                      &S::IDLengthBits}),
           QStringLiteral("bits"));

    auto* groupSPI = MakeGroup(page, "groupSPI", QStringLiteral("SPI Bus "));
    auto* spiForm = new QFormLayout(groupSPI);
    spiForm->addRow(QStringLiteral("Mode"),
                    AddList("lstSPIBusMode",
                            {"Mode 0 - CPHA 0 CPOL 0 - Clock Idle Low Data sampled on Rising Edge",
                             "Mode 1 - CPHA 1 CPOL 0 - Clock Idle Low Data sampled on Falling Edge",
                             "Mode 2 - CPHA 0 CPOL 1 - Clock Idle High Data sampled on Falling Edge",
                             "Mode 3 - CPHA 1 CPOL 1 - Clock Idle High Data sampled on Rising Edge"},
                            &S::SPIMode));

    auto* groupBitOrg = MakeGroup(page, "groupBitOrg", QStringLiteral("Bit Organization"));
    auto* bitForm = new QFormLayout(groupBitOrg);
    bitForm->addRow(QStringLiteral("Bit Order"),
                    AddList("lstSPIBitOrder", {"MSBit First", "LSBit First"}, &S::DataBitOrdering));
    AddRow(bitForm, QStringLiteral("Byte Length (bits)"),
           AddNumber(
               {"txtBitLength", Whole("byte length", 1, kMaxFieldBits, "bits"), nullptr, &S::DataLengthBits}),
           QStringLiteral("bits"));

    auto* groupUART = MakeGroup(page, "groupUART", QStringLiteral("UART Setup "));
    auto* uartForm = new QFormLayout(groupUART);
    uartForm->addRow(QStringLiteral("Parity"),
                     AddList("lstUARTParity",
                             {"None", "Even", "Odd", "Mark (logic 1)", "Space (logic 0)", "Ignore"},
                             &S::UARTParity));
    uartForm->addRow(QStringLiteral("Stop Bits"),
                     AddList("lstUARTStopBits", {"1", "1.5", "2"}, &S::UARTStopBitCount));

    auto* groupFlexRay = MakeGroup(page, "groupFlexRay", QStringLiteral("FlexRay "));
    auto* flexForm = new QFormLayout(groupFlexRay);
    flexForm->addRow(QStringLiteral("Channel"),
                     AddList("lstFlexRayChannel", {"A", "B", "Auto"}, &S::FlexRayChannel));

    auto* groupSWCAN = MakeGroup(page, "groupSWCAN", QStringLiteral("Single Wire CAN "));
    auto* swForm = new QFormLayout(groupSWCAN);
    swForm->addRow(AddCheck("chkGMAutoSwitch", QStringLiteral("Enable GMLAN CAN Autoswitch Baudrate"),
                            &S::EnableGMLANCANSwitch, After::EnableEditors));
    auto* lblAutoSwitch = new QLabel(QStringLiteral("Autoswitch BaudRate (High)"));
    lblAutoSwitch->setObjectName("lblAutoSwitch");
    cqlmzyvNumberText::Range highRate = cqlmzyvNumberText::kBaudRate;
    highRate.name = "autoswitch baud rate";
    highRate.letters = "";
    // A plain edit, not a rate list, so its value is shown as number text rather than through
    // ShowRate.
    QLineEdit* autoSwitch = AddNumber({"txtAutoSwitchRate", highRate, &S::HighBaudRate});
    AddRow(swForm, lblAutoSwitch, autoSwitch, QStringLiteral("bit/s"));
    AddRow(swForm, QStringLiteral("High Voltage Threshold"),
           AddNumber(
               {"txtSWCANHighVoltageThreshold", Volts("high voltage threshold"), &S::HighVoltageThreshold}),
           volts);
    // Enabled only while the GMLAN autoswitch checkbox's field is set.
    m_byGMLANSwitch = {autoSwitch, lblAutoSwitch};

    auto* groupCAN = MakeGroup(page, "groupCAN", QStringLiteral("CAN "));
    auto* canForm = new QFormLayout(groupCAN);
    AddRow(canForm, QStringLiteral("Bit Tolerance Max (%)"),
           AddNumber({"txtBitToleranceMax",
                      {.name = "bit tolerance", .min = 0, .max = kMaxTolerance, .unit = "%"},
                      &S::CANBitTolerance}),
           QStringLiteral("%"));
    canForm->addRow(
        AddCheck("chkEnableCANFD", QStringLiteral("Enable CAN-FD"), &S::EnableCANFD, After::EnableEditors));
    auto* lblFD = new QLabel(QStringLiteral("CAN FD Data Phase Baud Rate"));
    lblFD->setObjectName("lblCANFDPhaseBaudRate");
    // The data phase needs a rate of its own, as the nominal phase does.
    cqlmzyvNumberText::Range fdRate = cqlmzyvNumberText::kBaudRate;
    fdRate.name = "data phase baud rate";
    m_lstCANFDBaudRate = AddRate("lstCANFDBaudRate", &S::CANFDDataPhaseBaud, fdRate);
    AddRow(canForm, lblFD, m_lstCANFDBaudRate, QStringLiteral("bit/s"));
    QCheckBox* iso = AddCheck("chkEnableISOCANFD", QStringLiteral("Use ISO CAN-FD"), &S::CANFDISOFormat,
                              After::EnableEditors);
    canForm->addRow(iso);
    // Enabled only while EnableCANFD is set.
    m_byCANFD = {lblFD, m_lstCANFDBaudRate, iso};

    auto* groupChannels = MakeGroup(page, "groupI2CSPIChannels", QStringLiteral("Additional Channels"));
    auto* channelForm = new QFormLayout(groupChannels);
    const QStringList channels = {"Ch A", "Ch B", "Ch C", "Ch D"};
    m_lstSPII2CClock = new QComboBox();
    m_lstSPII2CClock->setObjectName("lstSPII2CClock");
    m_lstSPII2CClock->addItems(channels);
    // Not registered through AddList. It has its own handler, and lstDecoderSetupClick fills it
    // explicitly from SPII2CClockChannel.
    connect(m_lstSPII2CClock, &QComboBox::activated, this, [this] { OnClockChannelSelected(); });
    channelForm->addRow(QStringLiteral("Clock Channel"), m_lstSPII2CClock);
    auto* lblCS = new QLabel(QStringLiteral("SPI Chip Select Channel"));
    lblCS->setObjectName("lblSPIChipSelect");
    // Five items, so "None" is stored as index 4.
    QComboBox* cs = AddList("lstSPIChipSelect", channels + QStringList{"None"}, &S::SPIChipSelectChannel);
    channelForm->addRow(lblCS, cs);
    QCheckBox* csLow = AddCheck("chkSPICSActiveLow", QStringLiteral("Chip Select Active Low"),
                                &S::SPIChipSelectActiveLow, After::Nothing);
    channelForm->addRow(csLow);
    // Hidden on every selection by lstDecoderSetupClick.
    m_chipSelect = {lblCS, cs, csLow};

    // This order sets each group's grid cell in BuildEditors.
    m_typeGroups = {groupSPI, groupUART, groupFlexRay, groupSWCAN,
                    groupCAN, groupID,   groupBitOrg,  groupChannels};
}

// ---------------------------------------------------------------- selection and display

void cqlmzyvDecoderSetupPage::ClearSelection() {
    // Blocked so that clearing the row does not run lstDecoderSetupClick.
    const QSignalBlocker blocker(m_lstDecoderSetup);
    m_lstDecoderSetup->setCurrentRow(-1);
    m_lstDecoderSetup->clearSelection();
}

// Writers pass true so an edit always has a target when the list is non-empty. Readers pass false.
// The row goes to Configurations.Item as is, and callers treat a null result as no configuration.
cqlmzyvDecoderSetupPage::Template* cqlmzyvDecoderSetupPage::Selected(bool selectFirst) const {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr)
        return nullptr;
    int row = m_lstDecoderSetup->currentRow();
    if (row < 0 && selectFirst && m_lstDecoderSetup->count() > 0) {
        // Selected without showing it: the editor being handled keeps what the user typed.
        const QSignalBlocker blocker(m_lstDecoderSetup);
        m_lstDecoderSetup->setCurrentRow(0);
        row = 0;
    }
    return app->Configurations.Item(row);
}

// Example: 500000 matches a table entry and shows "500 K". 83333 matches none and is converted to
// a number text.
void cqlmzyvDecoderSetupPage::ShowRate(QComboBox* list, double rate) {
    for (const RateText& r : kRateTexts) {
        if (rate == r.rate) {
            list->setEditText(QString::fromLatin1(r.text));
            return;
        }
    }
    cqlmString text;
    text = rate;
    list->setEditText(ToQString(text));
}

void cqlmzyvDecoderSetupPage::ShowBaudRateText(double rate) {
    ShowRate(m_lstBaudRate, rate);
}

void cqlmzyvDecoderSetupPage::ShowCanFdBaudRateText(double rate) {
    ShowRate(m_lstCANFDBaudRate, rate);
}

// Returns 0 when the text does not parse. Validity is reported through ok only when ok is
// non-null.
double cqlmzyvDecoderSetupPage::ParseRate(const QComboBox& list, bool* ok) {
    double v = 0;
    const bool valid = cqlmzyvNumberText::Parse(list.currentText(), cqlmzyvNumberText::KiloMega, v);
    if (ok)
        *ok = valid;
    return valid ? v : 0;
}

double cqlmzyvDecoderSetupPage::ParseBaudRate(bool* ok) const {
    return ParseRate(*m_lstBaudRate, ok);
}

double cqlmzyvDecoderSetupPage::ParseCanFdBaudRate(bool* ok) const {
    return ParseRate(*m_lstCANFDBaudRate, ok);
}

// Shows the selected configuration. It fills every editor under the filling guard, then shows the
// type groups for its decoder type and re-evaluates enabled states.
void cqlmzyvDecoderSetupPage::lstDecoderSetupClick() {
    const Template* c = Selected(false);
    if (c == nullptr)
        return;
    {
        const cqlmzyvFillingGuard guard(m_host.FillingFlag());
        SetTextIfDifferent(m_txtDescription, ToQString(c->Description));
        for (const NumberEditor& e : m_numbers) {
            e.field->Show();
            // Any earlier refusal refers to text just replaced, so it is hidden.
            e.message->hide();
        }
        SetTextIfDifferent(m_txtBasicDatabase, ToQString(c->BasicDatabasePath));
        for (const CheckEditor& e : m_checks)
            e.box->setChecked(c->*(e.field));
        for (const ListEditor& e : m_lists)
            e.list->setCurrentIndex(c->*(e.field));
        m_lstSPII2CClock->setCurrentIndex(c->SPII2CClockChannel);
    }

    for (QGroupBox* g : m_typeGroups)
        g->hide();
    auto show = [this](std::initializer_list<const char*> names) {
        for (const char* name : names)
            for (QGroupBox* g : m_typeGroups)
                if (g->objectName() == QLatin1String(name))
                    g->show();
    };
    // Example: an SPI configuration shows its bus, ID, bit organization and channel groups. Types
    // without a case here, such as LIN, show no type group.
    switch (c->DecoderType) {
    case Template::TypeI2C:
        show({"groupID", "groupI2CSPIChannels"});
        break;
    case Template::TypeSPI:
        show({"groupSPI", "groupID", "groupBitOrg", "groupI2CSPIChannels"});
        break;
    case Template::TypeJ1850VPW:
        show({"groupID"});
        break;
    case Template::TypeUART:
        show({"groupUART", "groupID", "groupBitOrg"});
        break;
    case Template::TypeFlexRay:
        show({"groupFlexRay"});
        break;
    case Template::TypeSWCAN:
        show({"groupSWCAN", "groupCAN"});
        break;
    case Template::TypeDWCAN:
    case Template::TypeFTCAN:
        show({"groupCAN"});
        break;
    default:
        break;
    }
    // Only the clock channel is offered besides the data channel.
    for (QWidget* w : m_chipSelect)
        w->hide();
    // Runs after the fill, since the auto baud rate checkbox it reads was just set.
    EnableDecoderEditors();
}

void cqlmzyvDecoderSetupPage::EnableDecoderEditors() {
    const Template* c = Selected(false);
    if (c == nullptr)
        return;
    auto enable = [](const std::vector<QWidget*>& widgets, bool on) {
        for (QWidget* w : widgets)
            w->setEnabled(on);
    };
    enable(m_byGMLANSwitch, c->EnableGMLANCANSwitch);
    enable(m_byManualThreshold, c->EnableManualThreshold);
    // Follows the checkbox, whose state the fill set from EnableAutoBaudRate.
    m_lstBaudRate->setEnabled(!m_chkAutoBaudRate->isChecked());
    enable(m_byManualVoltage, c->EnableManualVoltage);
    enable(m_byCANFD, c->EnableCANFD);
}

// ---------------------------------------------------------------- lists

void cqlmzyvDecoderSetupPage::FillChannelDecoderLists() {
    // Called from RefreshDecoderLists after that method has checked App().
    cqlmzyvMorvaneApp* app = App();
    using A = cqlmzyvMorvaneApp;
    struct Extra {
        const char* text;
        int code;
    };
    // Fixed items placed before the configurations in each channel's list k. Each item's data is
    // its code, or for a configuration its index. With two configurations, list 1 holds Disabled,
    // A - B, A + B, the two configurations with data 0 and 1, then No Decode.
    const std::vector<Extra> before[4] = {
        {},
        {{"Disabled", A::CodeDisabled}, {"A - B", A::CodeDifference}, {"A + B", A::CodeSum}},
        {{"Disabled", A::CodeDisabled}},
        {{"Disabled", A::CodeDisabled}, {"C - D", A::CodeDifference}, {"C + D", A::CodeSum}},
    };
    for (int k = 0; k < 4; ++k) {
        QComboBox* list = m_host.ChannelDecoderList(k);
        if (list == nullptr)
            continue;
        // Blocked so host handlers do not react to the list being cleared and refilled.
        const QSignalBlocker blocker(list);
        list->clear();
        for (const Extra& e : before[k])
            list->addItem(QString::fromLatin1(e.text), e.code);
        for (int i = 0; i < app->Configurations.Count(); ++i)
            list->addItem(ToQString(app->Configurations.Item(i)->Description), i);
        list->addItem(QStringLiteral("No Decode"), A::CodeNoDecode);
    }
}

void cqlmzyvDecoderSetupPage::RefreshDecoderLists() {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr)
        return;
    {
        const QSignalBlocker blocker(m_lstDecoderSetup);
        // Read before clear, which would reset it.
        const int remembered = m_lstDecoderSetup->currentRow();
        m_lstDecoderSetup->clear();
        for (int i = 0; i < app->Configurations.Count(); ++i)
            m_lstDecoderSetup->addItem(ToQString(app->Configurations.Item(i)->Description));
        const int n = m_lstDecoderSetup->count();
        int row = 0;
        // Example: the remembered row is 5, but after a removal only 5 entries remain, so the row
        // falls back to DecoderChA if valid, else 0.
        if (remembered >= 0 && remembered < n)
            row = remembered;
        else if (app->DecoderChA >= 0 && app->DecoderChA < n)
            row = app->DecoderChA;
        m_lstDecoderSetup->setCurrentRow(n > 0 ? row : -1);
    }
    // Called directly because the row change above was made with signals blocked.
    lstDecoderSetupClick();
    FillChannelDecoderLists();
    for (int k = 0; k < 4; ++k)
        m_host.SelectComboByTag(k, app->ChannelCode(k));
    m_host.ShowScopeModel();
    m_host.FillAutoScrollTypeList();
}

// ---------------------------------------------------------------- adding and removing

void cqlmzyvDecoderSetupPage::cmdAddDecoderClick() {
    if (App() == nullptr)
        return;
    // Opens the menu just below the Add button.
    m_popupDecoders->popup(m_cmdAddDecoder->mapToGlobal(QPoint(0, m_cmdAddDecoder->height() + 2)));
}

void cqlmzyvDecoderSetupPage::AddDecoderOfType(int decoderType) {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr)
        return;
    for (const MenuEntry& m : kMenu) {
        if (m.type != decoderType)
            continue;
        cqlmString name(m.prefix);
        // Uses the count before adding, so with three configurations a LIN decoder is named "New
        // LIN 3".
        name += app->Configurations.Count();
        app->AddDecoder(decoderType, name);
        // RefreshDecoderLists keeps the previously selected row, so the last row is selected
        // afterwards and shown.
        RefreshDecoderLists();
        {
            const QSignalBlocker blocker(m_lstDecoderSetup);
            m_lstDecoderSetup->setCurrentRow(m_lstDecoderSetup->count() - 1);
        }
        lstDecoderSetupClick();
        return;
    }
}

void cqlmzyvDecoderSetupPage::TntButton4Click() {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr)
        return;
    const int index = m_lstDecoderSetup->currentRow();
    // At least two entries must exist, so the last configuration cannot be removed. The row is
    // also checked against the configuration count.
    if (index < 0 || m_lstDecoderSetup->count() < 2 || index >= app->Configurations.Count())
        return;
    if (!cqlmzyvUiServices::Get().AskYesNo(QStringLiteral("Are you sure you want to delete this decoder?"),
                                           QStringLiteral("Morvane")))
        return;
    // RefreshDecoderLists then keeps the old row if still in range, otherwise falls back as
    // described there.
    app->RemoveConfiguration(index);
    RefreshDecoderLists();
}

void cqlmzyvDecoderSetupPage::cmdBrowseBasicDatabaseClick() {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr)
        return;
    const QString chosen = cqlmzyvUiServices::Get().GetOpenFileName(
        QStringLiteral("Basic Database"), QStringLiteral("Morvane Basic Database (*.mrdb)"),
        ToQString(app->SettingsFolder));
    if (chosen.isEmpty())
        return;
    const cqlmParseFileString parts(FromQString(chosen));
    cqlmString folder;
    parts.GetFolder(folder);
    cqlmString shown;
    // A file in the settings folder is kept as its file name alone. Any other file keeps its full
    // path.
    if (folder == app->SettingsFolder)
        parts.GetFileName(shown);
    else
        shown = parts.path;
    m_txtBasicDatabase->setText(ToQString(shown));
    // setText does not emit textEdited, so the path is stored by calling the handler directly.
    OnDatabaseEdited();
}

// ---------------------------------------------------------------- editors

void cqlmzyvDecoderSetupPage::OnDescriptionEdited() {
    if (m_host.FillingFlag())
        return;
    Template* c = Selected(true);
    if (c == nullptr)
        return;
    c->Description = FromQString(m_txtDescription->text());
    // Rebuilds every list so the new name appears in them. The current row is kept and the editors
    // are refilled, and SetTextIfDifferent leaves the typing cursor in place.
    RefreshDecoderLists();
}

void cqlmzyvDecoderSetupPage::OnDatabaseEdited() {
    if (m_host.FillingFlag())
        return;
    if (Template* c = Selected(true))
        c->BasicDatabasePath = FromQString(m_txtBasicDatabase->text());
}

void cqlmzyvDecoderSetupPage::OnClockChannelSelected() {
    if (m_host.FillingFlag() || App() == nullptr)
        return;
    // Does not fall back to the first configuration. With nothing selected, it asks the user to
    // select one first.
    Template* c = Selected(false);
    if (c == nullptr) {
        m_host.ShowMessagePanel(cqlmString(u"Problem with PicoScope"),
                                cqlmString(u"Please Select Decoder first"));
        return;
    }
    c->SPII2CClockChannel = m_lstSPII2CClock->currentIndex();
}
