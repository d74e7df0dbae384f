#pragma once

#include "classSortableMessage.h"
#include "cqlmCollectionTemplate.h"
#include "cqlmDynamicArrayTemplate.h"
#include "cqlmString.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "stZyvMessageI2CSPIFlexRayExtraData.h"

#include <cstdint>
#include <functional>

// The bus-traffic export: every frame row of the channel decoders as a
// 64-byte bus message record, merged across channels in time order and
// written as the comma-separated "Busveil 3 Bus Traffic File".
class cqlmzyvBusTraffic {
public:
    // Protocol numbers with a layout of their own.
    static constexpr int ProtocolCAN = 1;
    static constexpr int ProtocolJ1850VPW = 3;
    static constexpr int ProtocolJ1850PWM = 4;
    static constexpr int ProtocolLIN = 12;
    static constexpr int ProtocolFlexRay = 16;
    static constexpr int ProtocolSPI = 20;
    static constexpr int ProtocolI2C = 21;

    // The merged messages and their payloads. A copied record's ExtraIndex
    // names its element in Extra, so the copies stand without the decoders.
    struct Merged {
        cqlmDynamicArrayTemplate<classSortableMessage>* Messages = nullptr;
        cqlmDynamicArrayTemplate<stZyvMessageI2CSPIFlexRayExtraData>* Extra = nullptr;
        int* FrameCount = nullptr; // the number of messages the last build merged
        // Told how far a save has come: (1, percent) while at work, then (0, 100).
        const std::function<int(int state, int percent)>* Progress = nullptr;
    };

    virtual ~cqlmzyvBusTraffic() = default;

    // Rebuilds the decoder's message count, messages and extra data from its
    // frame rows. False when the arrays cannot be had (all then empty).
    static bool BuildMessages(cqlmzyvWaveFormAnalysis& decoder);
    // BuildMessages for each decoder, then the merge into out, sorted by key
    // when there is more than one decoder. False at the first failure.
    static bool BuildSortedMessages(cqlmCollectionTemplate<cqlmzyvWaveFormAnalysis>& decoders,
                                    const Merged& out);
    // Three-way partitioning quicksort of a[l..r] by key.
    static void SortMessages(classSortableMessage* a, int l, int r);
    // Writes the file from the first count merged messages (never more than
    // are held). False when it cannot be created or any write fails; the
    // file is replaced only when complete.
    static bool WriteBusTrafficFile(const cqlmString& path, const cqlmString& notes, int count,
                                    const Merged& in);
    static bool SaveBusTrafficFile(cqlmCollectionTemplate<cqlmzyvWaveFormAnalysis>& decoders,
                                   const Merged& merged, const cqlmString& path, const cqlmString& notes);

    // The millisecond tick count stamped into messages and written after
    // "System Time,"; tests install a fixed one. Null restores the clock.
    using TickSource = uint32_t (*)();
    static void SetTickSource(TickSource source);
    static uint32_t TickCount();
};
