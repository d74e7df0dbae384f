#pragma once

#include <QDialog>
#include <QString>

class QListWidget;
class QListWidgetItem;
class QPushButton;
class cqlmStringArray;
class cqlmzyvMorvaneApp;

// "Import Data": how a waveform file is to be read. Item 0 is the program's
// own reader, item n >= 1 import plug-in n - 1, so the item index is the
// import type. Created once and kept; the choice stays between showings.
class TfrmImportData : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* OwnReaderItem = "Morvane waveform (*.mrvx)";
    static constexpr const char* OwnReaderFilter = "Waveform File (*.mrvx)";

    explicit TfrmImportData(QWidget* parent = nullptr);

    // The list: the program's own reader, then each plug-in description in order.
    void FillImportTypes(const cqlmStringArray& descriptions);

    // For the open command: with no import plug-in installed, type 0 and the
    // waveform file filter, without showing anything. Otherwise the dialog is
    // shown on the plug-ins found now; false when it was closed without a
    // choice (the open command then does nothing). The filter is the one for
    // the open dialog.
    bool ChooseImportType(cqlmzyvMorvaneApp& app, int& importType, QString& filter);

    // The open dialog's filter for an import type: the waveform file for 0,
    // the plug-in's own filter for n >= 1 (the own one when n names none).
    static QString FileFilterFor(const cqlmzyvMorvaneApp& app, int importType);
    // A plug-in filter ("description|pattern[|description|pattern...]", the
    // patterns separated by ';') in the form of a Qt file dialog.
    static QString ToQtFilter(const QString& pluginFilter);

    int ImportType = 0;
    bool ImportTypeChosen = false;

    QListWidget* lstImportTypes;
    QPushButton* cmdOpen;
    QPushButton* cmdCancel;

public slots:
    void cmdOpenClick();
    void lstImportTypesDblClick(QListWidgetItem* item);
    void cmdCancelClick();
};
