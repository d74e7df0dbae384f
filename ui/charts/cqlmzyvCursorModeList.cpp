/*
 * Fills the cursor measurement list. It adds three general modes, then three modes for each in-use
 * channel among the first four, and each channel code carries the channel number in its high 16
 * bits.
 */
#include "cqlmzyvCursorModeList.h"

#include "cqlmzyvMorvaneApp.h"

int cqlmzyvCursorModeList::FillCursorModeList(const cqlmzyvMorvaneApp& app, int previousSelection,
                                              std::vector<Item>& items) {
    items.clear();
    items.push_back({cqlmString(u"Delta Time"), 0});
    items.push_back({cqlmString(u"Delta Volts"), 1});
    items.push_back({cqlmString(u"Frequency"), 2});
    static const char16_t* const letters[4] = {u"A", u"B", u"C", u"D"};
    static const struct {
        const char16_t* text;
        int measurement;
    } perChannel[3] = {{u"Delta Bits Ch", 3}, {u"Volts Ch", 4}, {u"Bus Use Ch", 5}};
    for (int k = 0; k < app.ChannelCount && k < 4; ++k) {
        const cqlmzyvWaveForm* trace = app.Traces.Item(k);
        if (trace == nullptr || !trace->InUse)
            continue;
        for (const auto& p : perChannel) {
            cqlmString text(p.text);
            text += letters[k];
            // Example: channel B (k = 1) Volts gives code 65536 | 4 = 65540.
            items.push_back({text, (k << 16) | p.measurement});
        }
    }
    // The selection is kept by position, not by code, so after the channel set changes the same
    // index may name another mode.
    return previousSelection >= 0 && previousSelection < static_cast<int>(items.size()) ? previousSelection
                                                                                        : 0;
}
