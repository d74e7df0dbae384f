/*
 * Builds the main window's widgets and runs its lifecycle around the application object m_app.
 * RunProgram creates the application, fixes the numeric locale, installs the clipboard and runs
 * the window inside RunGuarded. The constructor builds every widget first, then creates m_app,
 * installs the bundled examples and copies the settings into the controls. Handlers return early
 * when m_app is null, because ReleaseApp, reached from closeEvent or the destructor, saves the
 * settings and deletes it while timers and signals can still fire. The first show fits the window
 * to the screen, and the first activation opens the command-line file or lays the examples over
 * the waveform page.
 */
#include "TfrmMorvaneMain.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <clocale>
#include <cstdio>

#include "TfrmAutoSetup.h"
#include "TfrmImportData.h"
#include "TfrmMorvaneGenerateCANWaveform.h"
#include "cqlmDir.h"
#include "cqlmFile.h"
#include "cqlmzyvApplication.h"
#include "cqlmzyvAutoScroll.h"
#include "cqlmzyvBundledFiles.h"
#include "cqlmzyvCaptureControls.h"
#include "cqlmzyvDecoderSetupPage.h"
#include "cqlmzyvEventTreeModel.h"
#include "cqlmzyvFillingGuard.h"
#include "cqlmzyvHelpButtons.h"
#include "cqlmzyvMinMaxPyramid.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvPlot.h"
#include "cqlmzyvQtClipboard.h"
#include "cqlmzyvQtHelpViewer.h"
#include "cqlmzyvQtText.h"
#include "cqlmzyvScalarTreeModel.h"
#include "cqlmzyvServerControls.h"
#include "cqlmzyvTypedList.h"
#include "cqlmzyvUiServices.h"

namespace {

// The product's web page, shown and opened by the address label.
constexpr const char* ProductWebAddress = "https://www.quelmartek.com/morvane";

const char16_t* const ChannelLetters[4] = {u"A", u"B", u"C", u"D"};

// Hourglass cursor for the length of a command.
class BusyCursor {
public:
    // Qt keeps override cursors on a stack, so nested BusyCursors each restore only their own.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    // Copies are refused because each copy would pop the cursor stack once more when destroyed.
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const QString& hint = {}) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    if (!hint.isEmpty())
        b->setToolTip(hint);
    return b;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption) {
    auto* l = new QLabel(caption, parent);
    l->setObjectName(name);
    return l;
}

// The wheel over a list, a number field or a slider that the user has not
// given the focus goes on to the page under it, which scrolls, and changes
// no setting. One filter serves the window and its dialogs.
class WheelToPage : public QObject {
public:
    // The filter is a child of the owner, so it is deleted with the window. Installed on qApp it
    // sees every widget, and m_owner limits it to the owner's tree.
    explicit WheelToPage(QWidget* owner) : QObject(owner), m_owner(owner) {}

    // Such controls take the focus from a click or the Tab key, never from the wheel.
    static void TakeFocusByClickOnly(QWidget& top) {
        // Only combo boxes, spin boxes and sliders that would take the focus by wheel are changed,
        // and only those that exist when this runs; StrongFocus keeps click and Tab.
        for (QWidget* w : top.findChildren<QWidget*>())
            if (Guarded(w) && w->focusPolicy() == Qt::WheelFocus)
                w->setFocusPolicy(Qt::StrongFocus);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel)
            return false;
        auto* w = qobject_cast<QWidget*>(watched);
        // Wheels over other controls, or over guarded ones outside the owner's tree, are delivered
        // normally.
        if (w == nullptr || !Guarded(w) || !Owned(w))
            return false;
        const QWidget* focus = QApplication::focusWidget();
        // The focused control keeps the wheel, and so does one holding the focus inside it, such
        // as an editable combo box whose line edit has the focus.
        if (focus == w || (focus != nullptr && w->isAncestorOf(focus)))
            return false;
        // Not taken here: the event goes on to the parents.
        event->ignore();
        // Returning true keeps the event from the control, and its ignored state lets Qt's wheel
        // propagation carry it to the parents, so the page's scroll area scrolls.
        return true;
    }

private:
    static bool Guarded(const QWidget* w) {
        return qobject_cast<const QComboBox*>(w) != nullptr ||
               qobject_cast<const QAbstractSpinBox*>(w) != nullptr ||
               qobject_cast<const QSlider*>(w) != nullptr;
    }
    // Walks up the parent chain, so a dialog whose parent is the window counts as the owner's, and
    // the one filter serves it too.
    bool Owned(const QWidget* w) const {
        for (const QWidget* up = w; up != nullptr; up = up->parentWidget())
            if (up == m_owner)
                return true;
        return false;
    }

    QWidget* m_owner;
};

} // namespace

// The window's pictures live in the library's resources, which a static
// library must register itself.
static void InitResources() {
    // Q_INIT_RESOURCE must be used at global scope, outside any namespace, so it is placed in this
    // file-level function.
    Q_INIT_RESOURCE(morvane);
}

// ---------------------------------------------------------------- lifecycle

TfrmMorvaneMain::TfrmMorvaneMain(const QStringList& args, QWidget* parent) : QMainWindow(parent) {
    // The resources are registered before setWindowIcon and the builders read pictures from them.
    InitResources();
    setObjectName("frmMorvaneMain");
    setWindowTitle("Morvane");
    setWindowIcon(QIcon(":/morvane/icon-256.png"));
    BuildWindow();

    // A path with blanks given without quotes arrives as several arguments.
    m_commandLinePath = FromQString(args.join(' '));

    groupBveilSettings->hide();
    cqlmzyvQtHelpViewer::InstallForProgram();
    // m_app is created after BuildWindow, so LoadSettingsIntoControls below finds both the widgets
    // and the application object.
    m_app = new cqlmzyvMorvaneApp();
    // The example waveforms come with the program; a user's own file of the
    // same name is never replaced.
    if (!m_app->SettingsFolder.IsEmpty()) {
        cqlmzyvBundledFiles bundled;
        // The bundled examples are copied into the settings folder only when that folder is known.
        bundled.InstallMissing(cqlmString(u"examples"), cqlmString(u"*.mrvx"), m_app->SettingsFolder);
    }
    frmImportData = new TfrmImportData(this);
    frmAutoSetup = new TfrmAutoSetup(this);
    frmMorvaneGenerateCANWaveform = new TfrmMorvaneGenerateCANWaveform(this);
    LoadSettingsIntoControls();
    // A settings file that could not be read is not passed over in silence.
    if (!m_app->SettingsNotice.IsEmpty())
        ShowMessagePanel(m_app->SettingsNoticeTitle, m_app->SettingsNotice);
    mnuToolsExportThresholdedWaveform->setVisible(false);
    WheelToPage::TakeFocusByClickOnly(*this);
    // The action can fire after ReleaseApp has cleared m_app, so the lambda checks it.
    connect(mnuToolsGenerateCANWaveform, &QAction::triggered, this, [this] {
        if (m_app != nullptr)
            frmMorvaneGenerateCANWaveform->mnuToolsGenerateCANWaveformClick(*this);
    });
}

TfrmMorvaneMain::~TfrmMorvaneMain() {
    // If closeEvent has already released m_app, this returns at once; otherwise the settings are
    // saved here.
    ReleaseApp();
}

void TfrmMorvaneMain::ReleaseApp() {
    if (m_app == nullptr)
        return;
    // Nothing may paint from the decoders once they are gone.
    iPlot1->ClearRegions();
    EventModel->ClearRows();
    EventModel->SetApp(nullptr);
    ScalarModel->ClearRows();
    // Saving runs before the delete. SettingsError is copied out because it belongs to the object
    // about to be deleted.
    const bool saved = m_app->SaveDefaultsAtEnd();
    const QString why = ToQString(m_app->SettingsError);
    delete m_app;
    m_app = nullptr;
    if (!saved) {
        // Written out first: a session that ends may not wait for the message.
        std::fprintf(stderr, "Morvane: %s\n", why.toLocal8Bit().constData());
        // Flushed at once, so the reason is on stderr even if the session ends while the warning
        // box is up.
        std::fflush(stderr);
        cqlmzyvUiServices::Get().ShowMessage(why, QStringLiteral("Morvane"),
                                             cqlmzyvUiServices::Icon::Warning);
    }
}

int TfrmMorvaneMain::RunProgram(int argc, char** argv) {
    // The application object is created first and outlives the window, which is created and
    // destroyed inside RunGuarded.
    cqlmzyvApplication app(argc, argv);
    QApplication::setApplicationName("Morvane");
    QApplication::setApplicationDisplayName("Morvane");
    // Every number the core formats or parses uses the C conventions.
    std::setlocale(LC_NUMERIC, "C");
    cqlmzyvQtClipboard::InstallForProgram();
    QStringList args = QApplication::arguments();
    if (!args.isEmpty())
        args.removeFirst();
    // An exception that reaches this level is shown, and the exit status is 1.
    return app.RunGuarded([&] {
        // When exec returns, the window's destructor runs ReleaseApp if the close has not already
        // done so.
        TfrmMorvaneMain window(args);
        // Logout, shutdown, kill and Ctrl+C close the window as the user
        // would, so the settings are written.
        app.CloseOnSignals(&window);
        window.show();
        // The handlers stay until the application object ends: a signal
        // during the close only adds to the pipe.
        return QApplication::exec();
    });
}

void TfrmMorvaneMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // m_shown lets the fit, FormShow and the queued activation run on the first show only, not
    // when the window is restored or shown again.
    if (!m_shown) {
        m_shown = true;
        FitToScreen();
        // A window manager may tell the frame only once the window is up.
        QTimer::singleShot(0, this, [this] { FitToScreen(); });
        FormShow();
        // The first activation follows the first show; the offscreen and some
        // window managers never activate, so it is also queued here.
        QTimer::singleShot(0, this, [this] { FormActivate(); });
    }
}

void TfrmMorvaneMain::FitToScreen() {
    // The window with its frame lies within the screen's free area: a
    // window as large as that area is taller by its title bar.
    const QScreen* shown = screen();
    // A maximized or full-screen window keeps the size the window manager gave it.
    if (shown == nullptr || isMaximized() || isFullScreen())
        return;
    const QRect free = shown->availableGeometry();
    // This is the frame's extra width and height: an outer 1282 by 932 around a client of 1280 by
    // 900 gives 2 by 32.
    const QSize frame = frameGeometry().size() - size();
    // The client shrinks until client plus frame fits. In a free area of 1920 by 1040 a 1280 by
    // 900 client stays as it is, but a 1280 by 1100 client becomes 1280 by 1008.
    const QSize fitted = size().boundedTo(free.size() - frame);
    if (fitted != size())
        resize(fitted);
    const QRect outer = frameGeometry();
    // The upper bound is never below the lower one, as std::clamp requires, so an outer frame
    // wider than the free area is pinned to its left edge. With free x 0 to 1919 and an outer
    // width of 1282, x lands in 0 to 638.
    const int x = std::clamp(outer.x(), free.left(), std::max(free.left(), free.right() + 1 - outer.width()));
    const int y = std::clamp(outer.y(), free.top(), std::max(free.top(), free.bottom() + 1 - outer.height()));
    if (x != outer.x() || y != outer.y())
        move(x, y);
}

void TfrmMorvaneMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Only gaining activation counts, not losing it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TfrmMorvaneMain::FormActivate() {
    // During a load or save nothing is opened or shown, and a later activation tries again.
    if (m_app == nullptr || Busy())
        return;
    if (m_commandLinePath.IsEmpty()) {
        // Only the first activation lays the examples over the waveform page;
        // later ones (back from a dialog) must not hide a decoded waveform.
        if (m_firstActivation) {
            m_firstActivation = false;
            PlaceExamplesPanel();
            FillExamplesList();
            pnlExamples->show();
            pnlExamples->raise();
        }
        return;
    }
    // Any command-line path ends the first-activation case, so the examples are never laid over
    // the page by a later activation.
    m_firstActivation = false;
    // A folder, a pipe or a broken link named there is refused by the reader, saying why.
    if (!cqlmDir::EntryExists(m_commandLinePath)) {
        // A name whose bytes are not UTF-8 reaches the window with U+FFFD in
        // their place, and no file is found by it: the user is told why.
        if (m_commandLinePath.Find(0, u"\uFFFD") >= 0) {
            cqlmString why = u"The file \"";
            why += m_commandLinePath;
            why += u"\" named on the command line cannot be opened: its name is not valid UTF-8 (each "
                   u"\uFFFD stands for a byte that is not). Rename the file to open it.";
            m_commandLinePath = u"";
            ShowMessagePanel(cqlmString(u"Could not open File"), why);
        }
        // A missing name without U+FFFD stays in m_commandLinePath and is checked again at each
        // activation.
        return;
    }
    const cqlmString path = m_commandLinePath;
    // The path is cleared before the load, so no activation during or after it opens the file a
    // second time.
    m_commandLinePath = u"";
    BusyCursor busy;
    // Import type 0 is both stored and passed, as for an example file.
    m_app->LastImportType = 0;
    LoadAndProcessWaveform(path, 0, false, false);
}

void TfrmMorvaneMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Keeps the examples overlay the size of the page, or of the part above a message that is
    // shown.
    PlaceExamplesPanel();
}

void TfrmMorvaneMain::PlaceExamplesPanel() {
    if (pnlExamples == nullptr || tabWaveForm == nullptr)
        return;
    // A message shown stays readable below the examples.
    const int messageTop = pnlMessage != nullptr ? pnlMessage->mapTo(tabWaveForm, QPoint(0, 0)).y() : 0;
    const bool message = pnlMessage != nullptr && !pnlMessage->isHidden() && messageTop > 0;
    // With the message at y 540 of a 600 px tab, the examples cover 0 to 540. A hidden message, or
    // one at the very top, leaves them the whole tab.
    pnlExamples->setGeometry(0, 0, tabWaveForm->width(), message ? messageTop : tabWaveForm->height());
}

void TfrmMorvaneMain::closeEvent(QCloseEvent* event) {
    // Long work still uses the application object: the close follows its end.
    if (Busy()) {
        m_closePending = true;
        event->ignore();
        return;
    }
    // An editor left by the close takes what was typed in it before the settings go.
    if (QWidget* editor = focusWidget())
        editor->clearFocus();
    // The settings are saved by the application object's destructor; timers
    // and handlers that still run find no application object and do nothing.
    ReleaseApp();
    event->accept();
}

int TfrmMorvaneMain::CurrentPage() const {
    // The indices follow the order of addTab in BuildWindow: waveform, decoder templates, capture
    // setup.
    return TntPageControl1->currentIndex();
}

void TfrmMorvaneMain::SetStatus(const QString& text) {
    lblFileName->setText(text);
    // repaint draws at once, unlike update, so the label changes even while a long load keeps the
    // event loop from running.
    lblFileName->repaint();
}

void TfrmMorvaneMain::RepaintNow() {
    // Paints at once without running the event loop: no timer, socket or
    // remote command can run in the middle of a load.
    repaint();
}

// ---------------------------------------------------------------- settings

void TfrmMorvaneMain::LoadSettingsIntoControls() {
    if (m_app == nullptr)
        return;
    cqlmString last;
    if (m_app->GetLastWaveformName(last)) {
        // The button shows the last waveform's name, as in "Open Last: can1.mrvx", and is hidden
        // when there is none.
        cmdOpenLastWaveform->setText(QString("Open Last: ") + ToQString(last));
        cmdOpenLastWaveform->setVisible(true);
    } else {
        cmdOpenLastWaveform->setVisible(false);
    }
    // The knob's timer runs and its picture shows only while the knob is there.
    if (AutoScroll != nullptr)
        AutoScroll->StartKnob();
    {
        // The braces end the guard before RefreshDecoderLists and BuildEventListColumns, which run
        // outside it.
        cqlmzyvFillingGuard filling(m_filling);
        Capture->LoadSettingsIntoControls();
        ServerControls->LoadSettingsIntoControls();
        m_app->DefaultEventFilter.Trim();
        if (m_app->DefaultEventFilter.IsEmpty())
            m_app->DefaultEventFilter = u"<Filter>";
        lstFilter->setEditText(ToQString(m_app->DefaultEventFilter));
        QPalette pal = lstFilter->palette();
        pal.setColor(QPalette::Text,
                     lstFilter->currentText() == "<Filter>" ? QColor(0x80, 0x80, 0x80) : QColor(Qt::black));
        lstFilter->setPalette(pal);
    }
    RefreshDecoderLists();
    BuildEventListColumns();
}

// ---------------------------------------------------------------- file commands

void TfrmMorvaneMain::FormShow() {
    Capture->FormShow();
    // Keeps the strip's x and puts it at the top of its parent.
    pnlBarGraphMessage->move(pnlBarGraphMessage->x(), 0);
    // The setting is there for this: the listening side starts once, with the window.
    ServerControls->StartAtStartup();
}

void TfrmMorvaneMain::cmdReLoadClick() {
    if (m_app == nullptr)
        return;
    BusyCursor busy;
    // Channel math is undone first; the reload then passes no path and inMemory true.
    m_app->UndoChannelMath();
    LoadAndProcessWaveform(cqlmString(), 0, false, true);
}

void TfrmMorvaneMain::cmdOpenLastWaveformClick() {
    if (m_app == nullptr)
        return;
    BusyCursor busy;
    // A file gone since the button was shown is refused by the reader, saying so.
    if (!m_app->LastWaveformPath.IsEmpty())
        LoadAndProcessWaveform(m_app->LastWaveformPath, m_app->LastImportType, false, false);
}

void TfrmMorvaneMain::cmdShowExamplesClick() {
    // The panel is placed before it is shown, so it appears at the right size.
    PlaceExamplesPanel();
    FillExamplesList();
    pnlExamples->show();
    pnlExamples->raise();
}

void TfrmMorvaneMain::TntButton1Click() {
    pnlExamples->hide();
}

void TfrmMorvaneMain::FillExamplesList() {
    // The list is cleared before the m_app check, so it stays empty once the application object is
    // gone.
    listExamples->clear();
    if (m_app == nullptr)
        return;
    cqlmStringArray names;
    cqlmDir::GetFileList(m_app->SettingsFolder + u"examples/", cqlmString(u"*.mrvx"), names);
    for (int i = 0; i < names.Count(); ++i) {
        const QString file = ToQString(*names.Get(i));
        auto* item = new QTreeWidgetItem(listExamples);
        // The five characters of ".mrvx" are cut for display, so "CAN demo.mrvx" is listed as "CAN
        // demo".
        item->setText(0, file.left(file.size() - 5));
        // The listed file's own name opens it, whatever the letter case of
        // its extension.
        item->setData(0, Qt::UserRole, file);
        item->setIcon(0, ImageIcon(14));
    }
}

void TfrmMorvaneMain::cmdOpenExampleClick() {
    if (m_app == nullptr)
        return;
    QTreeWidgetItem* item = listExamples->currentItem();
    // The current item can be unselected after a Ctrl+click; only a selected one is opened.
    if (item == nullptr || !item->isSelected())
        return;
    const cqlmString path =
        m_app->SettingsFolder + u"examples/" + FromQString(item->data(0, Qt::UserRole).toString());
    BusyCursor busy;
    m_app->LastImportType = 0;
    LoadAndProcessWaveform(path, 0, false, false);
}

void TfrmMorvaneMain::TntLabel23Click() {
    const QString address = QString::fromLatin1(ProductWebAddress);
    // Only a web address is handed to the desktop, never a file or a program.
    if (address.startsWith("https://", Qt::CaseInsensitive) ||
        address.startsWith("http://", Qt::CaseInsensitive))
        cqlmzyvUiServices::Get().OpenUrl(address);
}

// ---------------------------------------------------------------- layout

void TfrmMorvaneMain::BuildWindow() {
    auto* central = new QWidget(this);
    central->setObjectName("pnlMain");
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(4, 4, 4, 4);
    root->setSpacing(3);

    // The capture row sits above everything.
    auto* scopeHolder = new QWidget(central);
    scopeHolder->setObjectName("pnlScopeHolder");
    // The slot stays empty until Capture's row is added below.
    pnlScopeSlot = new QVBoxLayout(scopeHolder);
    pnlScopeSlot->setContentsMargins(0, 0, 0, 0);
    root->addWidget(scopeHolder);

    // Status strip: what the program does, the progress and the sample interval.
    pnlBarGraphMessage = new QWidget(central);
    pnlBarGraphMessage->setObjectName("pnlBarGraphMessage");
    auto* strip = new QHBoxLayout(pnlBarGraphMessage);
    strip->setContentsMargins(2, 0, 2, 0);
    lblFileName = MakeLabel(pnlBarGraphMessage, "lblFileName", "");
    lblFileName->setMinimumWidth(260);
    progressBar = new QProgressBar(pnlBarGraphMessage);
    progressBar->setObjectName("progressBar");
    progressBar->setRange(0, 100);
    progressBar->setMinimumWidth(160); // room for what it does and the percent
    progressBar->setMaximumWidth(240);
    progressBar->setMaximumHeight(14);
    progressBar->setTextVisible(true);
    progressBar->hide();
    auto* periodCaption = MakeLabel(pnlBarGraphMessage, "lblPeriodCaption", "Sample interval:");
    lblPeriod = MakeLabel(pnlBarGraphMessage, "lblPeriod", "");
    lblPeriod->setMinimumWidth(70);
    // Stretch 1 gives the file name label the spare width; the bar, the captions and the interval
    // keep their sizes.
    strip->addWidget(lblFileName, 1);
    strip->addWidget(progressBar);
    strip->addStretch(0);
    strip->addWidget(periodCaption);
    strip->addWidget(lblPeriod);
    root->addWidget(pnlBarGraphMessage);

    TntPageControl1 = new QTabWidget(central);
    TntPageControl1->setObjectName("TntPageControl1");
    // The tabs start without a parent; addTab reparents each one to the tab widget.
    tabWaveForm = new QWidget();
    tabWaveForm->setObjectName("tabWaveForm");
    tabDecoderSetup = new QWidget();
    // Its object name is "TntTabSheet1", not the member's name, and lookups by name must use that.
    tabDecoderSetup->setObjectName("TntTabSheet1");
    tabCaptureSetup = new QWidget();
    tabCaptureSetup->setObjectName("tabCaptureSetup");
    TntPageControl1->addTab(tabWaveForm, "Waveform");
    TntPageControl1->addTab(tabDecoderSetup, "Decoder Templates");
    TntPageControl1->addTab(tabCaptureSetup, "Capture Setup");
    auto* setupLayout = new QVBoxLayout(tabDecoderSetup);
    // DecoderSetup, Capture and ServerControls each receive the window itself.
    DecoderSetup = new cqlmzyvDecoderSetupPage(*this, tabDecoderSetup);
    setupLayout->addWidget(DecoderSetup);
    auto* captureContent = new QWidget();
    auto* captureLayout = new QVBoxLayout(captureContent);
    Capture = new cqlmzyvCaptureControls(*this, this);
    // Capture is one object with two widgets: its row goes into the slot above the status strip,
    // and its setup page onto the capture tab.
    pnlScopeSlot->addWidget(Capture->CaptureRow());
    captureLayout->addWidget(Capture->SetupPage());
    // ServerControls takes Capture, so Capture must be built first.
    ServerControls = new cqlmzyvServerControls(*this, *Capture, captureContent);
    captureLayout->addWidget(ServerControls);
    groupBveilSettings = new QWidget(captureContent);
    groupBveilSettings->setObjectName("groupBveilSettings");
    // The constructor hides it right after BuildWindow.
    captureLayout->addWidget(groupBveilSettings);
    // A page taller than its groups keeps them together at the top.
    captureLayout->addStretch(1);
    ScrollPage(tabCaptureSetup, "scrollCaptureSetup", captureContent);
    root->addWidget(TntPageControl1, 1);

    auto* waveContent = new QWidget();
    waveContent->setObjectName("pnlWaveFormPage");
    auto* page = new QVBoxLayout(waveContent);
    page->setContentsMargins(2, 2, 2, 2);
    page->setSpacing(2);
    // Widgets are stacked in the order they are added: the tool row, the chart splitter, then the
    // message panel.
    page->addWidget(BuildToolRow());

    splitCharts = new QSplitter(Qt::Vertical, tabWaveForm);
    splitCharts->setObjectName("splitCharts");
    pnlTop = new QWidget(splitCharts);
    pnlTop->setObjectName("pnlTop");
    // An empty layout is attached to pnlTop and is reached through pnlTop->layout().
    new QVBoxLayout(pnlTop);
    pnlTop->layout()->setContentsMargins(0, 0, 0, 0);
    pnlZoomPlot = new QWidget(splitCharts);
    pnlZoomPlot->setObjectName("pnlZoomPlot");
    auto* zoomRow = new QHBoxLayout(pnlZoomPlot);
    zoomRow->setContentsMargins(0, 0, 0, 0);
    zoomRow->setSpacing(1);
    cmdPageLeft = MakeButton(pnlZoomPlot, "cmdPageLeft", QString::fromUtf8("\u25C0"), "Page Left");
    cmdPageRight = MakeButton(pnlZoomPlot, "cmdPageRight", QString::fromUtf8("\u25B6"), "Page Right");
    cmdPageLeft->setFixedWidth(18);
    cmdPageRight->setFixedWidth(18);
    cmdPageLeft->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    cmdPageRight->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    zoomRow->addWidget(cmdPageLeft);
    // The detail chart goes between the page buttons.
    zoomRow->addWidget(cmdPageRight);
    pnlEventList = BuildEventPanel();
    splitCharts->addWidget(pnlTop);
    splitCharts->addWidget(pnlZoomPlot);
    splitCharts->addWidget(pnlEventList);
    splitCharts->setStretchFactor(0, 1);
    splitCharts->setStretchFactor(1, 4);
    splitCharts->setStretchFactor(2, 3);
    // Stretch factors 1, 4 and 3 share any later growth; 110, 420 and 300 are the starting heights
    // of pnlTop, pnlZoomPlot and the event panel.
    splitCharts->setSizes({110, 420, 300});
    page->addWidget(splitCharts, 1);

    BuildMessagePanel();
    page->addWidget(pnlMessage);
    ScrollPage(tabWaveForm, "scrollWaveForm", waveContent);
    // The examples panel is put in no layout: it is an overlay on tabWaveForm, sized by
    // PlaceExamplesPanel.
    BuildExamplesPanel();
    // BuildMenus can run after BuildToolRow because that row's lambdas read popupSaveBuffer and
    // popupTools only when clicked.
    BuildMenus();
    SetUpCharts();
    SetUpLists();
    SetUpAutoScroll();

    tmrAsyncPlotUpdate = new QTimer(this);
    tmrAsyncPlotUpdate->setObjectName("tmrAsyncPlotUpdate");
    tmrAsyncPlotUpdate->setInterval(50);
    // Single-shot at 50 ms. Starting it again while it is pending pushes the update back, and a
    // busy window keeps re-arming it until the work ends.
    tmrAsyncPlotUpdate->setSingleShot(true);
    connect(tmrAsyncPlotUpdate, &QTimer::timeout, this, [this] {
        if (Busy())
            tmrAsyncPlotUpdate->start(); // the decoders may be half made: after the work
        else if (m_app != nullptr)
            UpdateDetailPlot();
    });

    setCentralWidget(central);
    // As large as the layout wants, within the screen the window opens on.
    QSize size(1280, 900);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size);
    // Installed on qApp, the window's own eventFilter sees events for every object in the
    // application.
    qApp->installEventFilter(this);
    // The wheel filter is owned by the window, and Qt drops a deleted filter from the
    // application's list.
    qApp->installEventFilter(new WheelToPage(this));
}

void TfrmMorvaneMain::ScrollPage(QWidget* tab, const char* name, QWidget* content) {
    // On a small screen, or at a large scale, a page may be larger than the
    // window leaves it: it scrolls, and the window stays within the screen.
    auto* scroll = new QScrollArea(tab);
    scroll->setObjectName(name);
    // The content is stretched to fill the view and scrolls only when its minimum size exceeds it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

QWidget* TfrmMorvaneMain::BuildToolRow() {
    pnlBookMarks = new QWidget(tabWaveForm);
    pnlBookMarks->setObjectName("pnlBookMarks");
    auto* lines = new QVBoxLayout(pnlBookMarks);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    auto* row = new QHBoxLayout();
    row->setSpacing(4);
    auto* channels = new QHBoxLayout();
    channels->setSpacing(4);
    lines->addLayout(row);
    lines->addLayout(channels);

    cmdOpenWaveform = MakeButton(pnlBookMarks, "cmdOpenWaveform", "Open...", "Open a waveform file");
    cmdReLoad = MakeButton(pnlBookMarks, "cmdReLoad", "Refresh", "Refresh with New Decoder");
    // Hidden until ShowReloadButton shows it.
    cmdReLoad->hide();
    cmdShowExamples = MakeButton(pnlBookMarks, "cmdShowExamples", "Examples...");
    cmdSaveBuffer = MakeButton(pnlBookMarks, "cmdSaveBuffer", "Save...", "Save Event List or Raw Data");
    cmdExportWaveForm = MakeButton(pnlBookMarks, "cmdExportWaveForm", "Modify...");
    cmdShowStuff = MakeButton(pnlBookMarks, "cmdShowStuff", "Show");
    for (QPushButton* b :
         {cmdOpenWaveform, cmdReLoad, cmdShowExamples, cmdSaveBuffer, cmdExportWaveForm, cmdShowStuff})
        row->addWidget(b);
    row->addSpacing(12);
    auto* cursorCaption = new QLabel("Cursor:", pnlBookMarks);
    lstCursorMode = new QComboBox(pnlBookMarks);
    lstCursorMode->setObjectName("lstCursorMode");
    lstCursorMode->setToolTip("Cursor measurement");
    lstCursorMode->setMinimumContentsLength(11);
    row->addWidget(cursorCaption);
    row->addWidget(lstCursorMode);
    row->addSpacing(12);
    cmdSetTimeDiffA =
        MakeButton(pnlBookMarks, "cmdSetTimeDiffA", "T1", "Set mark T1 at the first cursor pointer");
    cmdSetTimeDiffB =
        MakeButton(pnlBookMarks, "cmdSetTimeDiffB", "T2", "Set mark T2 at the second cursor pointer");
    cmdClearTimeDiff = MakeButton(pnlBookMarks, "cmdClearTimeDiff", "Clear", "Clear the time marks");
    for (QPushButton* b : {cmdSetTimeDiffA, cmdSetTimeDiffB})
        b->setFixedWidth(34);
    row->addWidget(cmdSetTimeDiffA);
    row->addWidget(cmdSetTimeDiffB);
    row->addWidget(cmdClearTimeDiff);
    auto* deltaCaption = new QLabel(QString::fromUtf8("T2 \u2212 T1:"), pnlBookMarks);
    lblDeltaT = MakeLabel(pnlBookMarks, "lblDeltaT", "Not Set");
    lblDeltaT->setMinimumWidth(90);
    row->addWidget(deltaCaption);
    row->addWidget(lblDeltaT);
    row->addStretch(1);
    cmdShowHelp = cqlmzyvHelpButtons::Make(*this, "cmdShowHelp", pnlBookMarks);
    row->addWidget(cmdShowHelp);
    // On a narrow screen the row's buttons give up their spare width first.
    for (QPushButton* b : pnlBookMarks->findChildren<QPushButton*>())
        b->setMinimumWidth(
            std::min(b->sizeHint().width(), b->fontMetrics().horizontalAdvance(b->text()) + 16));

    static const char* const names[4] = {"lstDecodingChannelA", "lstDecodingChannelB", "lstDecodingChannelC",
                                         "lstDecodingChannelD"};
    for (int k = 0; k < 4; ++k) {
        auto* caption = new QLabel(QString("Ch %1:").arg(QChar('A' + k)), pnlBookMarks);
        caption->setObjectName(QString("lblDecodingChannel%1").arg(QChar('A' + k)));
        lstDecodingChannel[k] = new QComboBox(pnlBookMarks);
        lstDecodingChannel[k]->setObjectName(names[k]);
        lstDecodingChannel[k]->setMinimumContentsLength(12);
        lstDecodingChannel[k]->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        lstDecodingChannel[k]->setToolTip(QString("Decoder of channel %1").arg(QChar('A' + k)));
        channels->addWidget(caption);
        channels->addWidget(lstDecodingChannel[k]);
        channels->addSpacing(6);
        // activated is emitted only for the user's choice, so filling the lists by code does not
        // call lstDecodingChannelSelect.
        connect(lstDecodingChannel[k], &QComboBox::activated, this,
                [this, k] { lstDecodingChannelSelect(k); });
    }
    channels->addStretch(1);
    TntLabel23 = MakeLabel(pnlBookMarks, "TntLabel23", QString::fromLatin1(ProductWebAddress));
    TntLabel23->setCursor(Qt::PointingHandCursor);
    TntLabel23->setStyleSheet("color: navy; text-decoration: underline;");
    // The label's events go through the window's eventFilter.
    TntLabel23->installEventFilter(this);
    channels->addWidget(TntLabel23);

    connect(cmdOpenWaveform, &QPushButton::clicked, this, [this] { cmdOpenWaveformClick(); });
    connect(cmdReLoad, &QPushButton::clicked, this, [this] { cmdReLoadClick(); });
    connect(cmdShowExamples, &QPushButton::clicked, this, [this] { cmdShowExamplesClick(); });
    connect(cmdSaveBuffer, &QPushButton::clicked, this, [this] {
        // The menu opens 2 px below the button's lower left corner.
        popupSaveBuffer->popup(cmdSaveBuffer->mapToGlobal(QPoint(0, cmdSaveBuffer->height() + 2)));
    });
    connect(cmdExportWaveForm, &QPushButton::clicked, this, [this] {
        if (m_app == nullptr)
            return;
        // Before any waveform the traces are marked in use but hold nothing:
        // no channel can be modified, channel A's entries included.
        const cqlmzyvWaveForm* a = m_app->Traces.Item(0);
        // The menus follow the captured count: 2 captured channels enable the Channel A and B
        // menus, and with no samples in trace A all four stay disabled.
        const int captured = a != nullptr && a->SampleCount() > 0 ? m_app->CountCapturedChannels() : 0;
        for (int k = 0; k < 4; ++k)
            mnuPopupChannel[k]->setEnabled(captured >= k + 1);
        popupTools->popup(cmdExportWaveForm->mapToGlobal(QPoint(0, cmdExportWaveForm->height() + 2)));
    });
    return pnlBookMarks;
}

QWidget* TfrmMorvaneMain::BuildEventPanel() {
    auto* panel = new QWidget(tabWaveForm);
    panel->setObjectName("pnlEventList");
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(4);
    lstEvents = new QComboBox(panel);
    lstEvents->setObjectName("lstEvents");
    lstEvents->setToolTip("Event kind the filter and the navigation look at");
    lstEvents->setMinimumContentsLength(14);
    lstFilter = new QComboBox(panel);
    lstFilter->setObjectName("lstFilter");
    // The items added below are reminders of the filter syntax, offered as choices in the
    // drop-down.
    MakeTypedList(*lstFilter);
    lstFilter->setMinimumContentsLength(30);
    lstFilter->setToolTip("Event filter: terms separated by commas");
    lstFilter->addItems({"= value   (equal)", "> value   (greater than)", "< value   (less than)",
                         ">= value   (greater or equal)", "<= value   (less or equal)",
                         "{} low-high   (range)", "$ before a number: hexadecimal ($7DF)"});
    cmdPrevEvent = MakeButton(panel, "cmdPrevEvent", "<<", "Previous Event");
    cmdNextEvent = MakeButton(panel, "cmdNextEvent", ">>", "Next Event");
    cmdPrevEvent->setFixedWidth(36);
    cmdNextEvent->setFixedWidth(36);
    bar->addWidget(lstEvents);
    bar->addWidget(lstFilter, 1);
    bar->addWidget(cmdPrevEvent);
    bar->addWidget(cmdNextEvent);
    cmdHelpAnalysis = cqlmzyvHelpButtons::Make(*this, "cmdHelpAnalysis", panel);
    bar->addWidget(cmdHelpAnalysis);
    pnlAutoScrollSlot = new QVBoxLayout();
    pnlAutoScrollSlot->setContentsMargins(0, 0, 0, 0);
    bar->addLayout(pnlAutoScrollSlot);
    column->addLayout(bar);

    auto* split = new QSplitter(Qt::Horizontal, panel);
    split->setObjectName("splitEventList");
    treeEventList = new QTreeView(split);
    treeEventList->setObjectName("treeEventList");
    treeEventList->setUniformRowHeights(true);
    treeEventList->setAlternatingRowColors(true);
    treeEventList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeEventList->setSelectionBehavior(QAbstractItemView::SelectRows);
    treeEventList->header()->setSectionsMovable(true);
    // Columns can be dragged into another order, and the last one is not stretched to the view's
    // width.
    treeEventList->header()->setStretchLastSection(false);
    treeEventList->setIconSize(QSize(16, 16));
    pnlScalars = new QWidget(split);
    pnlScalars->setObjectName("pnlScalars");
    auto* scalarColumn = new QVBoxLayout(pnlScalars);
    scalarColumn->setContentsMargins(0, 0, 0, 0);
    scalarColumn->setSpacing(1);
    BitBtn1 = MakeButton(pnlScalars, "BitBtn1", QString::fromUtf8("\u25B8"), "Collapse the measurements");
    BitBtn1->setFixedSize(18, 18);
    treeScalars = new QTreeView(pnlScalars);
    treeScalars->setObjectName("treeScalars");
    treeScalars->setUniformRowHeights(true);
    treeScalars->setAlternatingRowColors(true);
    scalarColumn->addWidget(BitBtn1, 0, Qt::AlignRight);
    scalarColumn->addWidget(treeScalars, 1);
    split->addWidget(treeEventList);
    split->addWidget(pnlScalars);
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);
    split->setSizes({900, 280});
    column->addWidget(split, 1);

    connect(BitBtn1, &QPushButton::clicked, this, [this, split] {
        QList<int> sizes = split->sizes();
        if (sizes.size() == 2) {
            // The measurements pane is left 10 px and the event list takes the rest, so sizes of
            // 900 and 280 become 1170 and 10.
            sizes[0] += sizes[1] - 10;
            sizes[1] = 10;
            split->setSizes(sizes);
        }
    });
    return panel;
}

void TfrmMorvaneMain::BuildMessagePanel() {
    pnlMessage = new QFrame(tabWaveForm);
    pnlMessage->setObjectName("pnlMessage");
    pnlMessage->setFrameShape(QFrame::StyledPanel);
    // The selector names pnlMessage, so the colours do not spread to its labels and button.
    pnlMessage->setStyleSheet("#pnlMessage { background: #fff4d6; border: 1px solid #d9a400; }");
    auto* row = new QHBoxLayout(pnlMessage);
    row->setContentsMargins(8, 4, 8, 4);
    auto* texts = new QVBoxLayout();
    lblErrorMessage = MakeLabel(pnlMessage, "lblErrorMessage", "");
    QFont bold = lblErrorMessage->font();
    bold.setBold(true);
    lblErrorMessage->setFont(bold);
    lblErrorDescription = MakeLabel(pnlMessage, "lblErrorDescription", "");
    lblErrorDescription->setWordWrap(true);
    texts->addWidget(lblErrorMessage);
    texts->addWidget(lblErrorDescription);
    row->addLayout(texts, 1);
    cmdMessage = MakeButton(pnlMessage, "cmdMessage", "OK", "Hide this message");
    row->addWidget(cmdMessage, 0, Qt::AlignTop);
    pnlMessage->hide();
    connect(cmdMessage, &QPushButton::clicked, this, [this] {
        pnlMessage->hide();
        // With the message gone, the examples overlay grows back over the whole tab.
        PlaceExamplesPanel();
    });
}

void TfrmMorvaneMain::BuildExamplesPanel() {
    pnlExamples = new QFrame(tabWaveForm);
    pnlExamples->setObjectName("pnlExamples");
    // The overlay fills its own background, so the page beneath does not show through.
    pnlExamples->setAutoFillBackground(true);
    pnlExamples->setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(pnlExamples);
    column->setContentsMargins(24, 16, 24, 16);
    auto* titleRow = new QHBoxLayout();
    auto* picture = new QLabel(pnlExamples);
    picture->setObjectName("imgExamples");
    picture->setPixmap(QPixmap(":/morvane/icon-64.png"));
    titleRow->addWidget(picture);
    auto* title = MakeLabel(pnlExamples, "lblExamplesTitle", "Morvane - Example Waveforms");
    QFont big = title->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    title->setFont(big);
    TntButton1 = MakeButton(pnlExamples, "TntButton1", "X", "Close");
    TntButton1->setFixedWidth(30);
    titleRow->addWidget(title, 1);
    titleRow->addWidget(TntButton1);
    column->addLayout(titleRow);
    auto* intro =
        new QLabel("Open an example waveform to see the decoders at work, or open a waveform file of "
                   "your own.",
                   pnlExamples);
    intro->setWordWrap(true);
    column->addWidget(intro);
    listExamples = new QTreeWidget(pnlExamples);
    listExamples->setObjectName("listExamples");
    listExamples->setColumnCount(1);
    listExamples->setHeaderLabels({"File Name"});
    // A 2000 px first section keeps long example names from being cut.
    listExamples->header()->resizeSection(0, 2000);
    listExamples->setRootIsDecorated(false);
    listExamples->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listExamples->setIconSize(QSize(16, 16));
    column->addWidget(listExamples, 1);
    auto* buttons = new QHBoxLayout();
    cmdOpenExample = MakeButton(pnlExamples, "cmdOpenExample", "Open Selected");
    TntBitBtn1 = MakeButton(pnlExamples, "TntBitBtn1", "Open...");
    // LoadSettingsIntoControls puts the last waveform's name after this caption, or hides the
    // button.
    cmdOpenLastWaveform = MakeButton(pnlExamples, "cmdOpenLastWaveform", "Open Last: ");
    buttons->addWidget(cmdOpenExample);
    buttons->addWidget(TntBitBtn1);
    buttons->addWidget(cmdOpenLastWaveform);
    buttons->addStretch(1);
    column->addLayout(buttons);
    pnlExamples->hide();

    connect(TntButton1, &QPushButton::clicked, this, [this] { TntButton1Click(); });
    connect(cmdOpenExample, &QPushButton::clicked, this, [this] { cmdOpenExampleClick(); });
    // A double-click opens the item as the button does.
    connect(listExamples, &QTreeWidget::itemDoubleClicked, this, [this] { cmdOpenExampleClick(); });
    connect(TntBitBtn1, &QPushButton::clicked, this, [this] { cmdOpenWaveformClick(); });
    connect(cmdOpenLastWaveform, &QPushButton::clicked, this, [this] { cmdOpenLastWaveformClick(); });
}

void TfrmMorvaneMain::BuildMenus() {
    popupTools = new QMenu(this);
    popupTools->setObjectName("popupTools");
    mnuToolsGenerateCANWaveform = popupTools->addAction("Generate CAN Waveform...");
    mnuToolsGenerateCANWaveform->setObjectName("mnuToolsGenerateCANWaveform");
    mnuToolsExportThresholdedWaveform = popupTools->addAction("Export Thresholded Waveform...");
    mnuToolsExportThresholdedWaveform->setObjectName("mnuToolsExportThresholdedWaveform");
    static const char* const menuNames[4] = {"mnuPopupChannelA", "mnuPopupChannelB1", "mnuPopupChannelC",
                                             "mnuPopupChannelD"};
    for (int k = 0; k < 4; ++k) {
        mnuPopupChannel[k] = popupTools->addMenu(QString("Channel %1").arg(QChar('A' + k)));
        mnuPopupChannel[k]->setObjectName(menuNames[k]);
        // Channel A's entries are written with a blank before the dots, as
        // they always have been.
        const QStringList captions =
            k == 0 ? QStringList{"Modify Change Voltage ...", "Modify Multiply Voltage ...",
                                 "Modify Offset Voltage..."}
                   : QStringList{"Modify Change Voltage...", "Modify Multiply Voltage...",
                                 "Modify Offset Voltage..."};
        for (int how = 0; how < 3; ++how) {
            QAction* a = mnuPopupChannel[k]->addAction(captions[how]);
            // The action names carry the channel letter and the entry index: "mnuModifyB2" is
            // channel B's third entry and calls ModifyChannel(1, 2).
            a->setObjectName(QString("mnuModify%1%2").arg(QChar('A' + k)).arg(how));
            connect(a, &QAction::triggered, this, [this, k, how] { ModifyChannel(k, how); });
        }
    }

    popupSaveBuffer = new QMenu(this);
    popupSaveBuffer->setObjectName("popupSaveBuffer");
    mnuSaveBveilBuffer = popupSaveBuffer->addAction("Busveil Buffer...");
    mnuSaveBveilBuffer->setObjectName("mnuSaveBveilBuffer");
    RawWaveformzoomedsubset1 = popupSaveBuffer->addAction("Zoomed View Raw Waveform...");
    RawWaveformzoomedsubset1->setObjectName("RawWaveformzoomedsubset1");
    mnuSaveRawBuffer = popupSaveBuffer->addAction("Entire Raw Waveform...");
    mnuSaveRawBuffer->setObjectName("mnuSaveRawBuffer");
    mnuSaveFilteredEventList = popupSaveBuffer->addAction("Filtered Event List...");
    mnuSaveFilteredEventList->setObjectName("mnuSaveFilteredEventList");
    connect(mnuSaveBveilBuffer, &QAction::triggered, this, [this] { mnuSaveBveilBufferClick(); });
    // One SaveRawWaveform serves both entries: true saves the zoomed view, false the whole
    // waveform.
    connect(RawWaveformzoomedsubset1, &QAction::triggered, this, [this] { SaveRawWaveform(true); });
    connect(mnuSaveRawBuffer, &QAction::triggered, this, [this] { SaveRawWaveform(false); });
    connect(mnuSaveFilteredEventList, &QAction::triggered, this, [this] { mnuSaveFilteredEventListClick(); });

    popupShow = new QMenu(this);
    popupShow->setObjectName("popupShow");
    mnuShowDecoding = popupShow->addAction("Decoding");
    mnuShowDecoding->setObjectName("mnuShowDecoding");
    // Both show entries are checkable toggles.
    mnuShowDecoding->setCheckable(true);
    mnuShowCursorHint = popupShow->addAction("Cursor Hint");
    mnuShowCursorHint->setObjectName("mnuShowCursorHint");
    mnuShowCursorHint->setCheckable(true);
}
