#pragma once

#include <QObject>

class IMorvaneWindow;
class cqlmzyvNumberField;
class QCheckBox;
class QComboBox;
class QLabel;
class QTimer;
class QWheelEvent;
class QWidget;

// What moves the detail view besides its own mouse handling: auto-scroll by
// bit times of one channel or by events, the 3-D knob, and the mouse wheel
// over the overview. The window puts Panel() (auto-scroll check box, rate,
// type and the knob's image) into its event-list panel and hands the
// overview chart to WatchOverviewWheel.
class cqlmzyvAutoScroll : public QObject {
    Q_OBJECT
public:
    // lstBits items before "Event": one per channel.
    static constexpr int ChannelItems = 4;
    // The narrowest detail view a zoom leaves, microseconds.
    static constexpr double MinimumSpan = 1e-3;
    // Knob deflections within these bands count as rest.
    static constexpr int PanZoomDeadBand = 50;
    static constexpr int PointerDeadBand = 25;
    static constexpr int MarkModeDeadBand = 200;
    // Wheel angle of one notch, eighths of a degree.
    static constexpr int WheelStep = 120;
    // The largest auto-scroll rate either way: bit times, or tenths of events, per tick.
    static constexpr double MaximumRate = 1000;

    cqlmzyvAutoScroll(IMorvaneWindow& host, QWidget* parent);

    QWidget* Panel() const { return m_panel; }

    // lstBits: "CHA BPS (<channel A's decoder>)" .. "CHD BPS (...)", then
    // "Event"; the selected index is kept.
    void FillAutoScrollTypeList();
    // When the knob device is present: its timer runs and its image shows.
    void StartKnob();
    // Wheel events over widget go to the overview wheel handling.
    void WatchOverviewWheel(QWidget* widget);
    // Sums the wheel's angle into whole notches and acts once per notch;
    // false when the event holds no vertical turn.
    bool OverviewWheel(QWheelEvent* event);
    // One notch of the wheel over the overview: zoom about the centre, or pan with Ctrl.
    void plotSummaryMouseWheelDataView(int delta, bool ctrl);

    int AutoScrollCounter = 0; // ticks counted in event mode
    double AutoScrollRate = 1; // the rate lstAutoScrollRate shows, taken when the user finishes it
    bool KnobLatch = false;    // the cursor-mode axis has stepped and not yet come back to rest

    QCheckBox* chkAutoScroll;
    QComboBox* lstAutoScrollRate;
    QComboBox* lstBits;
    QLabel* lblAutoScrollProblem; // why a rate typed was refused
    QLabel* img3D;
    QTimer* tmrAutoScroll;
    QTimer* tmrKnob;

public slots:
    void chkAutoScrollClick();
    void tmrAutoScrollTimer();
    void tmrKnobTimer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Sets the detail view to span about its centre (no narrower than MinimumSpan).
    void ZoomAboutCentre(double span);

    IMorvaneWindow& m_host;
    QWidget* m_panel;
    cqlmzyvNumberField* m_rate;
    int m_wheelRest = 0; // angle not yet summed into a whole notch
};
