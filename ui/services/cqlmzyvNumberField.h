#pragma once

#include <QObject>
#include <functional>

#include "cqlmzyvNumberText.h"

class QComboBox;
class QLabel;
class QLineEdit;

// An editor of one number. The value is taken when the user finishes the text
// (Enter, Tab, leaving the editor) or picks a choice of its list, never key by
// key. A text that is not, as a whole, a number of the range is refused: the
// message label says the range and the editor shows the value kept again.
class cqlmzyvNumberField : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QLineEdit* edit = nullptr; // the edit, or the line edit of an editable list
        QComboBox* list = nullptr; // an editable list, whose choices are taken at once
        cqlmzyvNumberText::Range range;
        QLabel* message = nullptr;         // where a refusal is said; a value taken hides it
        std::function<bool()> writable;    // false while nothing may be written (the window fills)
        std::function<void(double)> store; // keeps a value taken
        std::function<void()> show;        // shows the value kept in the editor
    };

    cqlmzyvNumberField(Setup setup, QObject* parent);

    // Takes a text typed but not yet finished. False when it was refused.
    bool Commit();
    // Shows the value kept, dropping what was typed.
    void Show();

private:
    Setup m_setup;
    bool m_typed = false; // text typed since the editor last showed or took a value
    QString m_settled;    // the text it then held

    bool Take();
};
