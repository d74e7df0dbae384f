/*
 * Ties one line edit, and optionally its editable list, to a store callback. Keystrokes only mark
 * the text as typed; finishing the edit or picking a list item checks the text against the range.
 * A refused text puts the range in the message label and the kept value back in the editor.
 */
#include "cqlmzyvNumberField.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

cqlmzyvNumberField::cqlmzyvNumberField(Setup setup, QObject* parent)
    : QObject(parent), m_setup(std::move(setup)) {
    connect(m_setup.edit, &QLineEdit::textEdited, this, [this] { m_typed = true; });
    connect(m_setup.edit, &QLineEdit::editingFinished, this, [this] { Commit(); });
    // A choice is taken at once; the list also reports one when a text it shows matches an item.
    if (m_setup.list != nullptr)
        connect(m_setup.list, &QComboBox::activated, this, [this] {
            // A pick that leaves the text as it was last shown or taken writes nothing.
            if (m_setup.edit->text() == m_settled)
                return;
            m_typed = true;
            Commit();
        });
}

bool cqlmzyvNumberField::Commit() {
    // With nothing typed, or while writing is barred, this reports success without parsing, so a
    // repeated editingFinished does not store twice.
    if (!m_typed || !m_setup.writable())
        return true;
    m_typed = false;
    return Take();
}

void cqlmzyvNumberField::Show() {
    m_typed = false;
    m_setup.show();
    m_settled = m_setup.edit->text();
}

bool cqlmzyvNumberField::Take() {
    double value = 0;
    if (cqlmzyvNumberText::Take(m_setup.edit->text(), m_setup.range, value)) {
        m_setup.message->hide();
        m_setup.store(value);
        m_settled = m_setup.edit->text();
        return true;
    }
    m_setup.message->setText(cqlmzyvNumberText::Refusal(m_setup.range));
    m_setup.message->show();
    // Show clears m_typed and records the restored text as settled.
    Show();
    return false;
}
