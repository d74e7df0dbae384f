#pragma once

#include <QDialog>
#include <functional>

// A modal showing without waiting: the dialog is shown as exec() would show
// it and handed to `script`, which works it as the user would and closes it;
// without a script it is cancelled at once.
inline int RunScriptedDialog(QDialog& dialog, const std::function<void(QDialog&)>& script) {
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    if (script)
        script(dialog);
    dialog.hide();
    return dialog.result();
}
