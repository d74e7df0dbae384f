#pragma once

#include <QWidget>
#include <vector>

#include "cqlmzyvNumberText.h"

class IMorvaneWindow;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class cqlmzyvMorvaneApp;
class cqlmzyvMorvaneDecoderTemplate;
class cqlmzyvNumberField;
class waveformThresholdDefaults;

// The "Decoder Templates" page: the list of the application's decoder
// configurations, the editors of the one selected, adding and removing
// configurations, and the refill of the four channel decoder lists that the
// window shows above its charts.
//
// Every editor writes its one field of the selected configuration, and
// nothing while the window's filling flag is set: a check box or a list at
// once, a number when the user finishes it. A number the field cannot hold
// (text that is no number, a value out of its range) is refused: the range is
// said below the editor, which shows the field's value again.
class cqlmzyvDecoderSetupPage : public QWidget {
    Q_OBJECT
public:
    explicit cqlmzyvDecoderSetupPage(IMorvaneWindow& host, QWidget* parent = nullptr);
    ~cqlmzyvDecoderSetupPage() override;

    // Refills lstDecoderSetup (keeping its selection when it can) and the
    // channel decoder lists, shows the selected configuration and selects each
    // channel's assignment.
    void RefreshDecoderLists();
    // Shows the selected configuration in the editors.
    void lstDecoderSetupClick();
    void EnableDecoderEditors();
    // No configuration selected (the pipeline does this while another page is shown).
    void ClearSelection();

    // The rate typed in lstBaudRate / lstCANFDBaudRate in bit/s ("500 K", "2.5 M");
    // ok tells whether the text is a rate at all.
    double ParseBaudRate(bool* ok = nullptr) const;
    double ParseCanFdBaudRate(bool* ok = nullptr) const;
    void ShowBaudRateText(double rate);
    void ShowCanFdBaudRateText(double rate);

    // Handlers of the page's buttons and menu.
    void cmdAddDecoderClick();
    // Adds a configuration of the decoder type through the add menu's item for it.
    void AddDecoderOfType(int decoderType);
    void TntButton4Click(); // "Remove"
    void cmdBrowseBasicDatabaseClick();

    QMenu* DecoderMenu() const { return m_popupDecoders; }

private:
    using Template = cqlmzyvMorvaneDecoderTemplate;
    using Settings = waveformThresholdDefaults;

    enum class After { Nothing, EnableEditors, RefreshLists };

    // A number editor: its object name, what it takes and the field it
    // writes, a whole number to `whole` when that is set, else to `real`.
    struct NumberSetting {
        const char* name;
        cqlmzyvNumberText::Range range;
        double Settings::*real = nullptr;
        int Settings::*whole = nullptr;
    };
    struct NumberEditor {
        QWidget* editor;
        QLabel* message; // the editor's refusal, below it
        cqlmzyvNumberField* field;
    };
    struct CheckEditor {
        QCheckBox* box;
        bool Settings::*field;
        After after;
    };
    struct ListEditor {
        QComboBox* list;
        int Settings::*field;
    };

    IMorvaneWindow& m_host;
    QListWidget* m_lstDecoderSetup = nullptr;
    QMenu* m_popupDecoders = nullptr;
    QPushButton* m_cmdAddDecoder = nullptr;
    QLineEdit* m_txtDescription = nullptr;
    QLineEdit* m_txtBasicDatabase = nullptr;
    QComboBox* m_lstBaudRate = nullptr;
    QComboBox* m_lstCANFDBaudRate = nullptr;
    QCheckBox* m_chkAutoBaudRate = nullptr;
    QComboBox* m_lstSPII2CClock = nullptr;
    std::vector<QGroupBox*> m_typeGroups; // groupSPI ... groupI2CSPIChannels
    std::vector<QWidget*> m_chipSelect;   // lblSPIChipSelect, lstSPIChipSelect, chkSPICSActiveLow
    std::vector<NumberEditor> m_numbers;
    std::vector<CheckEditor> m_checks;
    std::vector<ListEditor> m_lists;

    // Widgets that EnableDecoderEditors switches, by the field that enables them.
    std::vector<QWidget*> m_byGMLANSwitch, m_byManualThreshold, m_byManualVoltage, m_byCANFD;

    cqlmzyvMorvaneApp* App() const;
    // The selected configuration; with selectFirst, the first one is selected
    // when none is. Null without an application object or configurations.
    Template* Selected(bool selectFirst) const;
    void BuildLayout();
    QWidget* BuildEditors();
    void BuildCommonGroups(QWidget* page, QGridLayout* grid);
    void BuildTypeGroups(QWidget* page);
    void AddNumberEditor(QWidget* editor, const NumberSetting& setting);
    QLineEdit* AddNumber(const NumberSetting& setting);
    QComboBox* AddRate(const char* name, double Settings::*field, const cqlmzyvNumberText::Range& range);
    void AddRow(QFormLayout* form, QWidget* label, QWidget* editor, const QString& unit);
    void AddRow(QFormLayout* form, const QString& label, QWidget* editor, const QString& unit);
    QCheckBox* AddCheck(const char* name, const QString& caption, bool Settings::*field, After after);
    QComboBox* AddList(const char* name, const QStringList& items, int Settings::*field);
    void FillChannelDecoderLists();
    void ShowRate(QComboBox* list, double rate);
    static double ParseRate(const QComboBox& list, bool* ok);

    void OnDescriptionEdited();
    void OnDatabaseEdited();
    void OnClockChannelSelected();
};
