/*
 * Resolves a help page to a local file and opens it through the installed UI services. FindPage
 * tries the path as given, then the same file name inside the bundled help folder. OpenPage turns
 * the file found into a file URL and returns false when there is none.
 */
#include "cqlmzyvQtHelpViewer.h"

#include <QFileInfo>
#include <QUrl>

#include "cqlmzyvBundledFiles.h"
#include "cqlmzyvQtText.h"
#include "cqlmzyvUiServices.h"

QString cqlmzyvQtHelpViewer::FindPage(const QString& path) {
    const QFileInfo asked(path);
    if (asked.isFile())
        return asked.absoluteFilePath();
    // Only the file name is kept, so for "docs/intro.html" the bundled help folder is searched for
    // "intro.html".
    const QString page = asked.fileName();
    cqlmString folder;
    if (page.isEmpty() || !cqlmzyvBundledFiles().FindFolder(u"help", folder))
        return QString();
    const QFileInfo bundled(ToQString(folder) + page);
    return bundled.isFile() ? bundled.absoluteFilePath() : QString();
}

bool cqlmzyvQtHelpViewer::OpenPage(const cqlmString& path) {
    const QString page = FindPage(ToQString(path));
    if (page.isEmpty())
        return false;
    return cqlmzyvUiServices::Get().OpenUrl(QUrl::fromLocalFile(page).toString());
}

void cqlmzyvQtHelpViewer::InstallForProgram() {
    static cqlmzyvQtHelpViewer viewer;
    cqlmzyvHelpViewer::Install(&viewer);
}
