#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <vector>

#include "cqlmzyvMinMaxPyramid.h"

class QCustomPlot;
class QCPAxis;
class QCPAxisRect;
class QCPGraph;
class QCPItemLine;
class QCPItemRect;
class QCPItemStraightLine;
class QCPItemText;
class QCPAbstractItem;
class QCPMarginGroup;
class QToolBar;
class QAction;
class cqlmzyvCursorLayer;
class cqlmzyvRegionLayer;
class cqlmzyvWaveForm;
class cqlmzyvWaveFormAnalysis;

// One chart of the main window over QCustomPlot: four channels of (time,
// value) points on one time axis (microseconds) and either one voltage axis
// (the overview) or one stacked voltage axis per shown channel (the detail
// chart), a two-pointer data cursor, the decoded-bit regions drawn straight
// from the decoders, threshold limits, vertical marks, a watermark and a
// small toolbar.
//
// Changes made between BeginUpdate and EndUpdate cost one replot at the end;
// outside an update each change queues a replot for the next event-loop turn.
class cqlmzyvPlot : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Overview, Detail };
    enum class CursorStyle { DeltaX, DeltaY, ValueY };
    static constexpr int ChannelCount = 4;
    // Markers are shown on a detail channel holding at most this many points.
    static constexpr int MarkerPointLimit = 1000;
    // Regions drawn per channel and paint.
    static constexpr int MaxRegionsPerChannel = 1201;

    explicit cqlmzyvPlot(Kind kind, QWidget* parent = nullptr);
    ~cqlmzyvPlot() override;

    QCustomPlot* Chart() const { return m_plot; }
    QToolBar* ToolBar() const { return m_toolBar; }

    void BeginUpdate();
    // Replots once when the outermost update ends.
    void EndUpdate();
    // A replot now (also inside an update).
    void Replot();

    // ---- channels ----------------------------------------------------------
    void ClearData();
    // Points in ascending time.
    void SetChannelData(int channel, const std::vector<stChartPoint>& points);
    int ChannelPointCount(int channel) const;
    QColor ChannelColour(int channel) const;
    QString ChannelName(int channel) const; // "Channel 1" .. "Channel 4"
    // Value of a channel at time t, linear between its points; 0 without points.
    double ChannelValueAt(int channel, double t) const;

    // Chart channel i shows samples start..end of trace i, clamped to that
    // trace's own samples, one min/max pair per column above 2 x columns.
    void PlotTraceRange(int channel, const cqlmzyvWaveForm& trace, const cqlmzyvMinMaxPyramid* pyramid,
                        int start, int end, int columns);
    // The detail fill: every chart channel whose trace is given and in use
    // shows its samples over the view plus 10 % on each side; the sample
    // indices are found on trace A (traces[0]) and serve every channel.
    // Pyramids may be null (the samples are then read directly).
    void FillDetailWindow(const std::array<const cqlmzyvWaveForm*, ChannelCount>& traces,
                          const std::array<const cqlmzyvMinMaxPyramid*, ChannelCount>& pyramids, int columns);
    // The overview fill: every given trace whole (in use or not), the Y range
    // over them and the X range of trace A.
    void FillWholeTraces(const std::array<const cqlmzyvWaveForm*, ChannelCount>& traces,
                         const std::array<const cqlmzyvMinMaxPyramid*, ChannelCount>& pyramids, int columns);

    // ---- axes --------------------------------------------------------------
    double XMin() const;
    double XSpan() const;
    double XMax() const { return XMin() + XSpan(); }
    // Raises viewChanged only when the range differs from the one held.
    void SetXRange(double min, double span);

    // The channel's voltage axis (the one axis of the overview).
    double YMin(int channel) const;
    double YSpan(int channel) const;
    void SetYRange(int channel, double min, double span);

    // Detail chart: channel i's axis is shown exactly when visible[i]; the
    // shown ones share the height in equal bands, channel A at the bottom
    // (bands counted in percent from the bottom of the data view, as the
    // stacking start percents are).
    void LayoutStackedAxes(const std::array<bool, ChannelCount>& visible);
    // The band of each channel, in percent from the bottom (0, 0 when hidden).
    void SetAxisBands(const std::array<bool, ChannelCount>& visible,
                      const std::array<double, ChannelCount>& start,
                      const std::array<double, ChannelCount>& stop);
    bool ChannelVisible(int channel) const { return m_visible[channel]; }
    // The axes a channel is drawn on.
    QCPAxis* XAxisOf(int channel) const;
    QCPAxis* YAxisOf(int channel) const;
    QCPAxisRect* AxisRectOf(int channel) const;
    // Pixel rectangle of the data view (all shown axis rects together).
    QRect DataViewRect() const;
    // Width in pixels of the screen the chart is on: the column count of the fills.
    int ScreenWidth() const;

    // Axis label texts; none (the default) keeps the plain labels.
    void SetXLabelFormatter(std::function<QString(double)> format);
    void SetYLabelFormatter(std::function<QString(double)> format);

    // ---- data cursor (pointer positions in percent of the X span) ----------
    void SetCursorVisible(bool visible);
    double CursorPosition(int pointer) const; // pointer 0 or 1
    // Moves the pointers without raising cursorMoved.
    void SetCursorPositions(double pointer1, double pointer2);
    void SetCursorPosition(int pointer, double percent);
    double CursorTime(int pointer) const;
    void SetCursorChannel(int channel);
    void SetCursorStyle(CursorStyle style);
    // Time of pointer 2 minus time of pointer 1 (microseconds).
    double CursorDeltaX() const;
    // Value-Y style: the cursor channel's value at pointer 1; otherwise its
    // value at pointer 2 minus its value at pointer 1 (volts).
    double CursorDeltaY() const;
    // The hint box's text comes from here at every paint; an empty text shows no box.
    void SetCursorHintText(std::function<QString()> text);
    void SetCursorHintPosition(double percentFromTop);
    void SetCursorHintFont(int pointSize, bool bold);
    void SetCursorPointerWidth(int pixels);
    void SetCursorHintHiddenOnRelease(bool hidden);
    bool CursorHintShown() const;

    // ---- decoded-bit regions -----------------------------------------------
    // The channel draws regions first..last of the decoder at every paint:
    // those overlapping the view, the first MaxRegionsPerChannel of them. The
    // decoder must outlive this: ClearRegions before deleting decoders.
    void SetRegions(int channel, const cqlmzyvWaveFormAnalysis* decoder, int first, int last);
    void ClearRegions();
    // Regions drawn by the last paint of a channel.
    int DrawnRegionCount(int channel) const;

    // ---- limits ------------------------------------------------------------
    void RemoveAllLimits();
    // A hatched band from rearmB to rearmA and a dashed line at threshold, on
    // the channel's own voltage axis.
    void AddThresholdLimits(int channel, double rearmA, double rearmB, double threshold);
    // The band and line items of a channel (null when none), for checks.
    QCPItemRect* LimitBandOf(int channel) const;
    QCPItemStraightLine* LimitLineOf(int channel) const;

    // ---- annotations -------------------------------------------------------
    // A vertical line over the full height of channel 1's axes at time t with
    // a label at 85 % of the height, text starting at the line. Returns its
    // number for MoveMark.
    int AddMark(double t, const QString& text, const QColor& lineColour, const QColor& textColour);
    void MoveMark(int mark, double t);
    int MarkCount() const { return int(m_marks.size()); }
    double MarkTime(int mark) const;
    QString MarkText(int mark) const;
    // Removes every mark and the watermark.
    void RemoveAllAnnotations();
    // Light grey text at 50 % across and 70 % up the data view, below the traces.
    void AddWatermark(const QString& text);
    QString WatermarkText() const;

    // Writes the chart as PNG, or JPEG for a ".jpg" / ".jpeg" name.
    bool SavePicture(const QString& path);

signals:
    // The X range changed (from any SetXRange that changed it).
    void viewChanged(double min, double span);
    // The user dragged a pointer.
    void cursorMoved(int pointer);
    // Wheel over the chart: delta, percent across the data view, modifiers.
    void wheelOverDataView(int delta, double percent, Qt::KeyboardModifiers modifiers);
    // Double click on the data view away from the cursor: the time under the mouse.
    void dataViewDoubleClicked(double time);
    void dataCursorDoubleClicked();
    void mousePressed(QPoint position);
    void keyPressed(int key, Qt::KeyboardModifiers modifiers);
    void zoomInClicked();
    void zoomOutClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Mark {
        QCPItemLine* Line = nullptr;
        QCPItemText* Label = nullptr;
    };
    struct Limits {
        QCPItemRect* Band = nullptr;
        QCPItemStraightLine* Line = nullptr;
    };

    void Changed();
    void CursorChanged();
    void BuildOverview();
    void BuildDetail();
    void SetupAxisRect(QCPAxisRect* rect);
    void ApplyLayout();
    int LabelOverhang() const;
    void FitStackedTicks();
    void SetLabelFormatter(int axisType, const std::function<QString(double)>& format);
    void UpdateMarkers(int channel);
    int PointerAt(const QPoint& pos) const;
    double PercentAt(const QPoint& pos) const;
    void SaveAsPictureClicked();

    Kind m_kind;
    QCustomPlot* m_plot = nullptr;
    QToolBar* m_toolBar = nullptr;
    QCPMarginGroup* m_marginGroup = nullptr;
    std::array<QCPAxisRect*, ChannelCount> m_rects{};
    std::array<QCPGraph*, ChannelCount> m_graphs{};
    std::array<cqlmzyvRegionLayer*, ChannelCount> m_regions{};
    std::array<bool, ChannelCount> m_visible{true, true, true, true};
    std::array<double, ChannelCount> m_bandStart{0, 25, 50, 75};
    std::array<double, ChannelCount> m_bandStop{25, 50, 75, 100};
    std::vector<int> m_rows; // the detail chart's shown axes, top first
    std::array<Limits, ChannelCount> m_limits{};
    std::vector<Mark> m_marks;
    QCPItemText* m_watermark = nullptr;
    cqlmzyvCursorLayer* m_cursor = nullptr;
    int m_dragPointer = -1;
    int m_cursorChannel = 0;
    CursorStyle m_cursorStyle = CursorStyle::DeltaX;
    double m_xMin = 0; // the X range as set, so that a value set again compares equal
    double m_xSpan = 0;
    int m_updateDepth = 0;
    bool m_dirty = false;
    std::vector<stChartPoint> m_scratch;
};
