// Charts and lists of the main window.

#include <QComboBox>
#include <QLabel>
#include <QTreeView>

#include "TfrmMorvaneMain.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvQtText.h"

// Shows trace 0's sample interval in lblPeriod. When there is no application object or no trace,
// nothing changes and the label keeps its old text.
void TfrmMorvaneMain::ShowSampleInterval() {
    if (m_app == nullptr || m_app->Traces.Count() == 0)
        return;
    cqlmString text;
    // The interval is multiplied by 1e-6, so it is read as microseconds and shown in seconds: an
    // interval of 0.5 becomes 5e-7 before formatting.
    text.FormatEngineering(m_app->Traces.Item(0)->GetSampleInterval() * 1e-6, cqlmString(u"0.00"),
                           cqlmString(u"s"), true);
    // ToQString turns the program's own string type into the QString the label takes.
    lblPeriod->setText(ToQString(text));
}

void TfrmMorvaneMain::PrepareTraceViews() {}
void TfrmMorvaneMain::PlotOverview() {}
void TfrmMorvaneMain::DrawThresholdLimits() {}
void TfrmMorvaneMain::LayoutStackedAxes() {}
void TfrmMorvaneMain::SetChannelYRanges() {}
void TfrmMorvaneMain::ClearDetailChart() {}
void TfrmMorvaneMain::UpdateDetailPlot() {}
void TfrmMorvaneMain::SyncOverviewCursor() {}
void TfrmMorvaneMain::DetailView(double& min, double& span) const {
    min = 0;
    span = 0;
}
void TfrmMorvaneMain::SetDetailView(double, double) {}
void TfrmMorvaneMain::FillCursorModeList() {}
void TfrmMorvaneMain::ClearEventLists() {}
bool TfrmMorvaneMain::BuildEventRows(int) {
    return true;
}
void TfrmMorvaneMain::AddScalarRow(int, int) {}
void TfrmMorvaneMain::ShowListsAfterLoad() {}
void TfrmMorvaneMain::BuildEventListColumns() {}
void TfrmMorvaneMain::FilteredEventListText(cqlmString& out, const cqlmString&) {
    out = u"";
}
bool TfrmMorvaneMain::AnyEventMatchesFilter() {
    return true;
}
void TfrmMorvaneMain::cmdNextEventClick() {}
void TfrmMorvaneMain::cmdPrevEventClick() {}
QIcon TfrmMorvaneMain::ImageIcon(int) {
    return QIcon();
}

// ---- pages of other parts of the window
void TfrmMorvaneMain::DecoderSetupSelectionCleared() {}
int TfrmMorvaneMain::CaptureModeIndex() const {
    return 0;
}
void TfrmMorvaneMain::PlayMatchSound() {}
void TfrmMorvaneMain::StartCaptureFromKey() {}
bool TfrmMorvaneMain::ChooseImportType(int& importType, QString&) {
    importType = 0;
    return true;
}
