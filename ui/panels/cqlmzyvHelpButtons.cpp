/*
 * Maps help button object names to help pages through a fixed table, and builds the "Help..."
 * buttons whose clicks open those pages through the application object.
 */
#include "cqlmzyvHelpButtons.h"

#include <QPushButton>

#include "IMorvaneWindow.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvQtText.h"

namespace {

struct HelpPage {
    const char* button;
    const char* page;
};

constexpr HelpPage kPages[] = {
    {"cmdShowHelp", "index.html"},
    {"cmdHelpDecoders", "setup.html"},
    {"cmdHelpCaptureSetup", "lcapture.html"},
    {"cmdHelpTCP", "automate.html"},
    {"cmdHelpAnalysis", "analysis.html"},
    {"cmdHelpBasicDatabase", "basic_database.html"},
};

} // namespace

// A linear search over kPages by exact name; an unknown name gives an empty page, which that
// button's click still passes to ShowHelpTopic.
QString cqlmzyvHelpButtons::PageOf(const QString& buttonName) {
    for (const HelpPage& p : kPages)
        if (buttonName == QLatin1String(p.button))
            return QString::fromLatin1(p.page);
    return QString();
}

QPushButton* cqlmzyvHelpButtons::Make(IMorvaneWindow& host, const QString& buttonName, QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("Help..."), parent);
    button->setObjectName(buttonName);
    const QString page = PageOf(buttonName);
    // The host is captured by reference and must outlive the button; the application object is
    // looked up at each click, not when the button is made.
    QObject::connect(button, &QPushButton::clicked, button, [&host, page] {
        if (cqlmzyvMorvaneApp* app = host.App())
            app->ShowHelpTopic(FromQString(page));
    });
    return button;
}
