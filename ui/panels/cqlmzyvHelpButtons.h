#pragma once

#include <QString>

class IMorvaneWindow;
class QPushButton;
class QWidget;

// The window's help buttons: each opens one page of the help through the
// application object's ShowHelpTopic.
class cqlmzyvHelpButtons {
public:
    // The page a help button opens ("index.html" for cmdShowHelp, ...); empty
    // for a name that is no help button.
    static QString PageOf(const QString& buttonName);
    // A "Help..." button named buttonName that opens its page; does nothing
    // once the application object is gone.
    static QPushButton* Make(IMorvaneWindow& host, const QString& buttonName, QWidget* parent);
};
