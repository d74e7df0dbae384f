/*
 * Lets the user pick how a waveform file is read, either the program's own reader or one of the
 * import plug-ins the application has scanned, and gives the open dialog the matching Qt file
 * filter. ChooseImportType rescans the plug-ins, refills the list, runs the dialog modally and
 * then reads ImportTypeChosen, which only cmdOpenClick sets, either directly or through a
 * double-click. ImportType is kept between showings, so the row chosen last is selected again
 * while it still exists. FileFilterFor and ToQtFilter turn the plug-in's filter text into Qt's
 * "description (patterns)" form, falling back to the own reader's filter.
 */
#include "TfrmImportData.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "cqlmStringArray.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvQtText.h"
#include "cqlmzyvUiServices.h"

TfrmImportData::TfrmImportData(QWidget* parent) : QDialog(parent) {
    setObjectName("frmImportData");
    setWindowTitle("Import Data");
    setModal(true);

    auto* label = new QLabel("Available Convertors", this);
    lstImportTypes = new QListWidget(this);
    lstImportTypes->setObjectName("lstImportTypes");
    label->setBuddy(lstImportTypes);
    cmdOpen = new QPushButton("Open...", this);
    cmdOpen->setObjectName("cmdOpen");
    cmdOpen->setDefault(true);
    cmdCancel = new QPushButton("Cancel", this);
    cmdCancel->setObjectName("cmdCancel");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOpen);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(lstImportTypes, 1);
    layout->addLayout(buttons);
    resize(360, 260);

    connect(cmdOpen, &QPushButton::clicked, this, &TfrmImportData::cmdOpenClick);
    connect(cmdCancel, &QPushButton::clicked, this, &TfrmImportData::cmdCancelClick);
    connect(lstImportTypes, &QListWidget::itemDoubleClicked, this, &TfrmImportData::lstImportTypesDblClick);

    // An empty description array leaves only the own reader's item, so the list is never empty
    // before the first plug-in scan.
    cqlmStringArray none;
    FillImportTypes(none);
}

void TfrmImportData::FillImportTypes(const cqlmStringArray& descriptions) {
    lstImportTypes->clear();
    lstImportTypes->addItem(OwnReaderItem);
    // Description i becomes row i + 1, so the row index stays equal to the import type.
    for (int i = 0; i < descriptions.Count(); ++i)
        lstImportTypes->addItem(ToQString(*descriptions.Get(i)));
    // The last choice stays selected while it still names an item.
    lstImportTypes->setCurrentRow(ImportType < lstImportTypes->count() ? ImportType : 0);
}

void TfrmImportData::cmdOpenClick() {
    // Without a selection there is no import type to keep.
    const QList<QListWidgetItem*> selected = lstImportTypes->selectedItems();
    if (selected.isEmpty())
        return;
    // The row index is the import type: row 2, for example, is plug-in 1.
    ImportType = lstImportTypes->row(selected.first());
    ImportTypeChosen = true;
    accept();
}

void TfrmImportData::lstImportTypesDblClick(QListWidgetItem* item) {
    if (item != nullptr)
        lstImportTypes->setCurrentItem(item);
    // The item is made current first so that cmdOpenClick finds a selection; with a null item the
    // current selection is used.
    cmdOpenClick();
}

void TfrmImportData::cmdCancelClick() {
    reject();
}

bool TfrmImportData::ChooseImportType(cqlmzyvMorvaneApp& app, int& importType, QString& filter) {
    // The scan runs on every call, so plug-ins installed since the last showing are listed.
    app.ScanImportPlugins();
    if (app.ImportPluginDescriptions.Count() == 0) {
        importType = 0;
        filter = OwnReaderFilter;
        return true;
    }
    FillImportTypes(app.ImportPluginDescriptions);
    // Cancel, or closing the window, leaves this false, and the caller then returns false.
    ImportTypeChosen = false;
    cqlmzyvUiServices::Get().ExecDialog(*this);
    if (!ImportTypeChosen)
        return false;
    importType = ImportType;
    filter = FileFilterFor(app, ImportType);
    return true;
}

QString TfrmImportData::FileFilterFor(const cqlmzyvMorvaneApp& app, int importType) {
    // Type n reads filter n - 1. Type 0, or a type past the end of the filter list, falls through
    // to the own reader's filter.
    if (importType >= 1 && importType <= app.ImportPluginFilters.Count()) {
        const QString filter = ToQtFilter(ToQString(*app.ImportPluginFilters.Get(importType - 1)));
        if (!filter.isEmpty())
            return filter;
    }
    return OwnReaderFilter;
}

QString TfrmImportData::ToQtFilter(const QString& pluginFilter) {
    // The text alternates description and pattern parts; an unpaired trailing part is ignored
    // because the loop needs i + 1.
    const QStringList parts = pluginFilter.split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        // Qt reads the patterns from the last parentheses; a description that
        // shows its own in parentheses gives them up for the real ones.
        const int open = description.lastIndexOf('(');
        // For example, "Text files (*.txt)|*.txt; *.csv" gives the description "Text files" and
        // then "Text files (*.txt *.csv)". With open == 0 the description starts with '(' and is
        // kept whole.
        if (open > 0 && description.endsWith(')'))
            description = description.left(open).trimmed();
        const QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        QStringList cleaned;
        for (const QString& p : patterns)
            cleaned << p.trimmed();
        if (description.isEmpty() || cleaned.isEmpty())
            continue;
        filters << description + " (" + cleaned.join(' ') + ")";
    }
    // Returns empty when no pair has both a description and a pattern; FileFilterFor then uses the
    // own reader's filter.
    return filters.join(";;");
}
