/*
 * Builds a catalogue of generated CAN and CAN FD frames and checks that each one decodes back to
 * itself. The catalogue covers every classic length, remote frames, CRC and acknowledge errors,
 * every FD length in ISO and non-ISO form, and several data-phase rates. Groups then sorts the
 * frames by the decoder settings they need, and each group becomes one parameterised test. The
 * test renders a group's frames one after another into a single trace and decodes it with the
 * settings of the group's first frame. ExpectSameFrame then compares every decoded row with its
 * message, field by field, in errors and in duration.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "decoders/can/test_can_support.h"

using namespace cantest;

namespace {

// Pairs a readable case name, shown through SCOPED_TRACE when a check fails, with the generator
// message it stands for.
struct RoundTrip {
    std::string name;
    Gen::stMessage message;
};

std::vector<RoundTrip> AllFrameKinds() {
    std::vector<RoundTrip> cases;
    // Every case starts from the same byte pattern, (0x5B * i + id) cut to a byte: with id 0x2A5,
    // byte 2 is 0xB6 + 0x2A5 = 0x35B, stored as 0x5B. setup runs inside add before the loops
    // advance, so the loop variables it captures by reference still hold this case's values.
    auto add = [&](std::string name, uint32_t id, int length, auto&& setup) {
        Gen::stMessage m;
        m.Identifier = id;
        m.DataLength = static_cast<uint8_t>(length);
        for (int i = 0; i < 64; i++)
            m.Data[i] = static_cast<uint8_t>(0x5B * i + id);
        setup(m);
        cases.push_back({std::move(name), m});
    };
    for (int ext = 0; ext < 2; ext++) {
        // Identifiers are offset by the length below, so classic_std_3 carries 0x2A8 and
        // neighbouring frames in one group differ.
        const uint32_t id = ext ? 0x05F7078 : 0x2A5;
        const std::string kind = ext ? "ext" : "std";
        for (int length = 0; length <= 8; length++) {
            add("classic_" + kind + "_" + std::to_string(length), id + static_cast<uint32_t>(length), length,
                [&](Gen::stMessage& m) {
                    m.IsExtended = static_cast<uint8_t>(ext);
                    m.FillAckBit = 1;
                });
        }
        add("remote_" + kind, id, 5, [&](Gen::stMessage& m) {
            m.IsExtended = static_cast<uint8_t>(ext);
            m.IsRemote = 1;
            m.FillAckBit = 1;
        });
        add("classic_" + kind + "_crc_error", id, 4, [&](Gen::stMessage& m) {
            m.IsExtended = static_cast<uint8_t>(ext);
            m.GenerateCRCError = 1;
            m.FillAckBit = 1;
        });
        // Unlike the other cases, FillAckBit is left as the message has it.
        add("classic_" + kind + "_no_ack", id, 2,
            [&](Gen::stMessage& m) { m.IsExtended = static_cast<uint8_t>(ext); });
        for (int length : {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64}) {
            for (int iso = 0; iso < 2; iso++) {
                add("fd_" + kind + "_" + std::to_string(length) + (iso ? "_iso" : "_noniso"),
                    id + static_cast<uint32_t>(length), length, [&](Gen::stMessage& m) {
                        m.IsExtended = static_cast<uint8_t>(ext);
                        m.IsCANFD = 1;
                        m.UseISO = static_cast<uint8_t>(iso);
                        m.FillAckBit = 1;
                        // ESI follows the parity of the length, so both ESI values occur among the
                        // FD lengths.
                        m.ESI = static_cast<uint8_t>(length & 1);
                    });
            }
        }
        for (int iso = 0; iso < 2; iso++) {
            for (uint32_t rate : {1000000u, 2000000u, 5000000u}) {
                for (int length : {0, 8, 20, 64}) {
                    add("fd_" + kind + "_brs_" + std::to_string(rate / 1000) + "k_" + std::to_string(length) +
                            (iso ? "_iso" : "_noniso"),
                        id, length, [&](Gen::stMessage& m) {
                            m.IsExtended = static_cast<uint8_t>(ext);
                            m.IsCANFD = 1;
                            m.UseISO = static_cast<uint8_t>(iso);
                            m.BRS = 1;
                            m.ESI = 1;
                            m.BitRateData = rate;
                            m.FillAckBit = 1;
                        });
                }
            }
        }
        add("fd_" + kind + "_brs_crc_error", id, 32, [&](Gen::stMessage& m) {
            m.IsExtended = static_cast<uint8_t>(ext);
            m.IsCANFD = 1;
            m.BRS = 1;
            m.BitRateData = 2000000;
            m.GenerateCRCError = 1;
            m.FillAckBit = 1;
        });
        add("fd_" + kind + "_no_ack", id, 12, [&](Gen::stMessage& m) {
            m.IsExtended = static_cast<uint8_t>(ext);
            m.IsCANFD = 1;
        });
    }
    // These two change the nominal rate, so Groups puts each of them in a group of its own.
    add("classic_125k", 0x7E0, 8, [](Gen::stMessage& m) {
        m.BitRate = 125000;
        m.FillAckBit = 1;
    });
    add("fd_1M_brs_8M", 0x7E1, 64, [](Gen::stMessage& m) {
        m.BitRate = 1000000;
        m.BitRateData = 8000000;
        m.IsCANFD = 1;
        m.BRS = 1;
        m.FillAckBit = 1;
    });
    return cases;
}

// Frames that one decoder configuration reads, decoded from one trace.
struct Group {
    std::string name;
    std::vector<RoundTrip> frames;
};

void PrintTo(const Group& g, std::ostream* os) {
    *os << g.name;
}

// Frames share a group when their format, nominal rate and, for FD with BRS, data rate match,
// because the test configures one decoder from a group's first frame. Identifier format, errors
// and ESI do not split groups, and groups keep the order in which they were first seen. For
// example, a classic frame at BitRate 125000 is named classic_125k.
std::vector<Group> Groups() {
    std::vector<Group> groups;
    for (const RoundTrip& r : AllFrameKinds()) {
        const Gen::stMessage& m = r.message;
        std::string name = m.IsCANFD ? (m.UseISO ? "fd_iso" : "fd_noniso") : "classic";
        name += "_" + std::to_string(m.BitRate / 1000) + "k";
        if (m.IsCANFD && m.BRS)
            name += "_brs_" + std::to_string(m.BitRateData / 1000) + "k";
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.name == name; });
        if (it == groups.end()) {
            groups.push_back({name, {}});
            it = groups.end() - 1;
        }
        it->frames.push_back(r);
    }
    return groups;
}

class CanRoundTrip : public ::testing::TestWithParam<Group> {};

void ExpectSameFrame(const Gen& g, const Row* row) {
    const Gen::stMessage& m = g.Message;
    // The generator's identifier is masked to 29 bits for extended frames and 11 bits for standard
    // ones before it is compared.
    EXPECT_EQ(static_cast<uint32_t>(row->MessageId), m.Identifier & (m.IsExtended ? 0x1FFFFFFFu : 0x7FFu));
    EXPECT_EQ(SubText(row, u"IDE"), m.IsExtended ? "1" : "0");
    EXPECT_EQ(SubText(row, u"Len"), std::to_string(m.DataLength));
    // IsRemote counts only for classic frames, so FD frames with it set would still expect their
    // data bytes.
    const bool remote = m.IsRemote && !m.IsCANFD;
    std::vector<int> data;
    if (!remote)
        data.assign(m.Data, m.Data + m.DataLength);
    EXPECT_EQ(DataOf(row), data);
    if (m.IsCANFD) {
        EXPECT_EQ(SubText(row, u"EDL"), "1");
        EXPECT_EQ(SubText(row, u"BRS"), m.BRS ? "1" : "0");
        EXPECT_EQ(SubText(row, u"ESI"), m.ESI ? "0" : "1");
        // The SBCnt sub-item must be present exactly when the frame uses the ISO format.
        EXPECT_EQ(Sub(row, u"SBCnt") != nullptr, m.UseISO == 1);
    } else {
        EXPECT_EQ(SubText(row, u"RTR"), remote ? "1" : "0");
    }

    // Errors must match in this order, CRC before Ack; any other error, or any warning, fails the
    // check.
    std::vector<std::string> expected;
    if (m.GenerateCRCError)
        expected.push_back("CRC Error");
    if (!m.FillAckBit)
        expected.push_back("Ack Error");
    EXPECT_EQ(Errors(row), expected);
    EXPECT_TRUE(Warnings(row).empty());
    const std::string crc = SubText(row, u"CRC");
    // Only the last word of the CRC text is compared.
    EXPECT_EQ(crc.substr(crc.rfind(' ') + 1), m.GenerateCRCError ? "(err)" : "(ok)");

    // The row runs from the SOF to the end of the intermission, every bit at its own rate.
    const double nominal = 1e6 / m.BitRate;
    double length = nominal * g.BitCount;
    // With BRS, the bits from ESIIndex up to AfterCRCIndex run at the data rate, and one more bit
    // is counted half at each rate. At 1 and 8 Mbit/s the nominal bit is 1 µs and the data bit
    // 0.125 µs, so 100 bits with 60 fast give 39 + 7.5 + 0.5625 = 47.0625 µs.
    if (m.IsCANFD && m.BRS) {
        const double dataBit = 1e6 / m.BitRateData;
        const int fast = g.AfterCRCIndex - g.ESIIndex;
        length = nominal * (g.BitCount - fast - 1) + dataBit * fast + 0.5 * (nominal + dataBit);
    }
    // The tolerance is just over half a nominal bit.
    EXPECT_NEAR(row->EndTime - row->StartTime, length, 0.51 * nominal);
}

} // namespace

TEST_P(CanRoundTrip, DecodesBackToTheSameFrames) {
    const Group& group = GetParam();
    std::vector<std::unique_ptr<Gen>> gens;
    Trace t;
    for (const RoundTrip& r : group.frames) {
        gens.push_back(Generate(r.message));
        t.Append(*gens.back()); // each with its idle bus before and after
    }
    Decoded d;
    // One configuration serves every frame, since Groups only joins frames with the same format
    // and rates.
    Configure(d.decoder, group.frames[0].message);
    d.Run(t);

    const auto frames = d.Frames();
    // ASSERT stops here, before the loop would index rows and generators of different counts.
    ASSERT_EQ(frames.size(), gens.size());
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE(group.frames[i].name);
        ExpectSameFrame(*gens[i], frames[i]);
    }
    EXPECT_EQ(d.Scalar(u"FrameCount"), std::to_string(gens.size()));
    // The errors expected on rows must not also show up as error frames.
    EXPECT_EQ(d.Scalar(u"ErrorFrameCount"), "0");
}

// Each test is named after its group; these names hold only letters, digits and underscores, as
// gtest requires of test names.
INSTANTIATE_TEST_SUITE_P(Generated, CanRoundTrip, ::testing::ValuesIn(Groups()),
                         [](const auto& info) { return info.param.name; });
