// File commands, exports, the modify tools and the keyboard.

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <cmath>

#include "TfrmMorvaneMain.h"
#include "cqlmFile.h"
#include "cqlmzyvChannelChange.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvNumberText.h"
#include "cqlmzyvQtText.h"
#include "cqlmzyvUiServices.h"

namespace {

void ProblemSaving() {
    cqlmzyvUiServices::Get().ShowMessage("Problem saving file - is it open?", "Morvane",
                                         cqlmzyvUiServices::Icon::Information);
}

// Writes text to path, replacing the file; every write is checked.
bool WriteTextFile(const cqlmString& path, const cqlmString& text) {
    // Both the write and the close must succeed; a failed close counts as a failed save.
    cqlmFile file;
    if (!file.Open(path, true, true))
        return false;
    const bool written = file.WriteLine(text);
    const bool closed = file.Close();
    return written && closed;
}

} // namespace

void TfrmMorvaneMain::cmdOpenWaveformClick() {
    if (m_app == nullptr)
        return;
    int importType = 0;
    QString filter;
    // A cancelled import-type choice or an empty file name ends the command before anything
    // changes.
    if (!ChooseImportType(importType, filter))
        return;
    const QString file = cqlmzyvUiServices::Get().GetOpenFileName("Open Waveform", filter, QString());
    if (file.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Open Last reads the file again the way it was read now.
    m_app->LastImportType = importType;
    LoadAndProcessWaveform(FromQString(file), importType, false, false);
    QApplication::restoreOverrideCursor();
}

void TfrmMorvaneMain::mnuSaveBveilBufferClick() {
    // Does nothing while a load or save runs or before any decoder exists.
    if (m_app == nullptr || Busy() || m_app->ChannelDecoders.Count() == 0)
        return;
    const QString file =
        cqlmzyvUiServices::Get().GetSaveFileName("Save Bus Traffic", "Comma Separated (*.csv)", QString());
    if (file.isEmpty())
        return;
    if (!SaveWithProgress([&] { return m_app->SaveBusTrafficFile(FromQString(file), cqlmString()); }))
        ProblemSaving();
}

void TfrmMorvaneMain::mnuSaveFilteredEventListClick() {
    if (m_app == nullptr || Busy() || m_app->ChannelDecoders.Count() == 0)
        return;
    const QString file =
        cqlmzyvUiServices::Get().GetSaveFileName("Save Event List", "Comma Separated (*.csv)", QString());
    if (file.isEmpty())
        return;
    // Hundreds of thousands of rows take a while: the bar shows how far the text has come.
    const bool ok = SaveWithProgress([&] {
        cqlmString text;
        FilteredEventListText(text, cqlmString(u","), ProgressCallback());
        const bool written = WriteTextFile(FromQString(file), text);
        // State 0 tells DecoderProgress the work is finished once the text is written.
        DecoderProgress(0, 100);
        return written;
    });
    if (!ok)
        ProblemSaving();
}

void TfrmMorvaneMain::SaveRawWaveform(bool zoomed) {
    if (m_app == nullptr || Busy())
        return;
    cqlmzyvWaveForm* a = m_app->Traces.Item(0);
    if (a == nullptr || a->SampleCount() == 0)
        return;
    const QString file = cqlmzyvUiServices::Get().GetSaveFileName(
        zoomed ? "Save Zoomed View" : "Save Waveform",
        "Morvane waveform (*.mrvx);;Binary waveform (*.mrvs);;Comma Separated (*.csv)", QString());
    if (file.isEmpty())
        return;
    // By default the whole trace A is saved; the zoomed case takes the sample indexes at both
    // edges of the detail view.
    int from = 0;
    int to = a->SampleCount() - 1;
    if (zoomed) {
        double min = 0, span = 0;
        DetailView(min, span);
        from = a->FindIndexAtTime(min);
        to = a->FindIndexAtTime(min + span);
        // A negative index is clamped to the trace: with 1000 samples and a view past the end, to
        // becomes 999.
        if (from < 0)
            from = 0;
        if (to < 0 || to >= a->SampleCount())
            to = a->SampleCount() - 1;
    }
    // The decoders see the channels as captured, never a sum or difference.
    m_app->UndoChannelMath();
    const bool ok = SaveWithProgress(
        [&] { return m_app->SaveWaveform(FromQString(file), from, to, !zoomed, false, false, 0.0, false); });
    // The channel math is applied again whether or not the save succeeded.
    m_app->ApplyChannelMath();
    if (!ok)
        ProblemSaving();
}

bool TfrmMorvaneMain::SaveWithProgress(const std::function<bool()>& save) {
    // LongWork keeps m_saving set for the whole save, so Busy() turns other commands away.
    const LongWork saving(*this, m_saving);
    SetProgressText(QStringLiteral("Saving"));
    m_app->FileProgress = ProgressCallback();
    const bool ok = save();
    // Cleared after the save so later file work reports no progress through this window.
    m_app->FileProgress = nullptr;
    return ok;
}

void TfrmMorvaneMain::ModifyChannel(int channel, int how) {
    if (m_app == nullptr || channel < 0 || channel >= m_app->Traces.Count())
        return;
    cqlmzyvWaveForm& trace = *m_app->Traces.Item(channel);
    if (trace.SampleCount() == 0)
        return;
    // how indexes these arrays, so it must be 0, 1 or 2.
    static const char* const captions[3] = {"Change Voltage", "Multiply Voltage", "Offset Voltage"};
    static const char* const labels[3] = {
        "New peak voltage of the channel (V):", "Multiply every sample by:", "Add to every sample (V):"};
    // The change applies to the channel as captured; a change not made puts
    // the channel sum or difference shown back.
    m_app->UndoChannelMath();
    const auto change = static_cast<cqlmzyvChannelChange::How>(how);
    const double peak = trace.GetMaxValue();
    // The channel letter comes from its index: channel 2 gives "Channel C".
    const QString caption = QString("%1, Channel %2").arg(captions[how]).arg(QChar('A' + channel));
    // Scaling to a new peak needs a positive peak; otherwise only the status line explains why
    // nothing happens.
    if (change == cqlmzyvChannelChange::NewPeak && peak <= 0.0) {
        m_app->ApplyChannelMath();
        SetStatus(caption + QStringLiteral(": the channel peaks at %1 V, no peak can be scaled").arg(peak));
        return;
    }
    // The whole text is the number, within a range that keeps the samples
    // finite and within reach; any other text is asked again with the range.
    const cqlmzyvNumberText::Range range = cqlmzyvChannelChange::RangeFor(trace, change);
    // The proposal leaves the trace unchanged: its peak (for example 3.3), factor 1 or offset 0.
    const double unchanged = change == cqlmzyvChannelChange::NewPeak    ? peak
                             : change == cqlmzyvChannelChange::Multiply ? 1.0
                                                                        : 0.0;
    const QString proposed = QString::number(unchanged);
    QString text = proposed;
    QString label = labels[how];
    double value = unchanged;
    for (;;) {
        // Cancelling the dialog leaves the trace untouched.
        if (!cqlmzyvUiServices::Get().GetText(caption, label, text)) {
            m_app->ApplyChannelMath();
            return;
        }
        if (text == proposed) {
            value = unchanged; // the value proposed, not its rounding as shown
            break;
        }
        if (cqlmzyvNumberText::Take(text, range, value))
            break;
        // Refused text is offered again, with the allowed range added to the label.
        label = QString::fromLatin1(labels[how]) + QLatin1Char('\n') + cqlmzyvNumberText::Refusal(range);
    }
    cqlmzyvChannelChange::Apply(trace, change, value);
    // Makes SetChannelYRanges re-range this channel during the in-memory reload below.
    m_yRangeRequest[channel] = true;
    LoadAndProcessWaveform(cqlmString(), 0, false, true);
}

bool TfrmMorvaneMain::eventFilter(QObject* watched, QEvent* event) {
    // A click on TntLabel23 runs its command and goes no further.
    if (watched == TntLabel23 && event->type() == QEvent::MouseButtonRelease) {
        TntLabel23Click();
        return true;
    }
    if (event->type() == QEvent::ShortcutOverride || event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    // Keys of the whole application while this window is the active one.
    auto* key = static_cast<QKeyEvent*>(event);
    QWidget* target = qobject_cast<QWidget*>(watched);
    // Only keys for widgets in this window are taken; auto-repeated F5 is passed on, so holding
    // the key does not start capture again and again.
    if (target == nullptr || target->window() != this || (key->isAutoRepeat() && key->key() == Qt::Key_F5))
        return QMainWindow::eventFilter(watched, event);
    const Qt::KeyboardModifiers mods = key->modifiers();
    const bool alt = mods & Qt::AltModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    // Alt with Ctrl does not match; Alt+Right and Alt+Left step through the events.
    if (alt && !ctrl && key->key() == Qt::Key_Right) {
        cmdNextEventClick();
        return true;
    }
    if (alt && !ctrl && key->key() == Qt::Key_Left) {
        cmdPrevEventClick();
        return true;
    }
    if (!alt && !ctrl && key->key() == Qt::Key_F5) {
        StartCaptureFromKey();
        return true;
    }
    if (!alt && !ctrl && key->key() == Qt::Key_F1) {
        if (m_app != nullptr)
            m_app->ShowHelpTopic(cqlmString(u"index.html"));
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}
