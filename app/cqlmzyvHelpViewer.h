#pragma once

class cqlmString;

// Shows a page of the program's HTML help. The user interface installs the
// real one at start-up (the desktop's browser); tests install a fake.
// Without an installed viewer help requests do nothing.
class cqlmzyvHelpViewer {
public:
    virtual ~cqlmzyvHelpViewer() = default;

    // Opens the page file named by path. False when it cannot be shown.
    virtual bool OpenPage(const cqlmString& path) = 0;

    // The viewer in use, or null. The caller keeps ownership of what it installs.
    static cqlmzyvHelpViewer* Installed();
    static void Install(cqlmzyvHelpViewer* viewer);
};
