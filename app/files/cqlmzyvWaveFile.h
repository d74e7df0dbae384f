#pragma once

#include "cqlmString.h"
#include "stWaveFileState.h"

class cqlmFile;

// The binary waveform file (.mrvs) and the forms that share its save and
// open roads: the enciphered container (.mrvx) and CSV text.
//
// Versions, told apart by a 16-byte magic (the version text, zero-padded):
// "morvane100" and "morvane200" are read only, "morvane500" (float points)
// and "morvane600" (16-bit samples) are written and read. All fields are
// little-endian; times are microseconds, values volts.
//
// A read that fails, for whatever reason, leaves the state as it was: the
// file is read completely into fresh buffers first and taken over only
// when all of it was sound.
class cqlmzyvWaveFile {
public:
    static constexpr int MagicBytes = 16;
    static constexpr int TriggerRecordBytes = 16;
    static constexpr int NoDecode = -10;

    virtual ~cqlmzyvWaveFile() = default;

    // The traces among the first channel-count traces whose captured flag is set.
    static int CountCapturedChannels(const stWaveFileState& state);

    // Writes every captured channel, samples [from, to) of trace A's index
    // range (all of them with whole). The last four characters of the path,
    // compared with case, choose the form: "mrvs" the binary file, "mrvx" the
    // enciphered container, anything else CSV text (tabSeparator, seconds,
    // timeOffset and noHeader apply to CSV only). False, with an existing
    // file left as it was, when there are no traces, the range is not within
    // trace A, a stored channel holds fewer samples than the range needs (or,
    // for 16-bit samples, not that form), or any write fails.
    static bool SaveWaveform(stWaveFileState& state, const cqlmString& path, int from, int to, bool whole,
                             bool tabSeparator, bool seconds, double timeOffset, bool noHeader);

    // The decoder blocks of the captured channels, written at the file's
    // position. A code that names no configuration is written as No Decode.
    static bool WriteChannelDecoders(const stWaveFileState& state, cqlmFile& file);
    // Reads channel-count decoder blocks from the file's position and takes
    // them over as ReadBinary does. False, nothing changed, on a malformed block.
    static bool ReadChannelDecoders(stWaveFileState& state, cqlmFile& file);

    // The binary reader. A header no capture can have (a time step, scale or
    // trigger time out of bounds, more samples named than held) is refused.
    // With note, it tells why a file was refused, where that can be told, or
    // that a file that opened was cut short and how much of it was read;
    // else it is empty.
    static bool ReadBinary(stWaveFileState& state, const cqlmString& path, cqlmString* note = nullptr);

    // The open road: ".mrvx" (any letter case) is deciphered as the binary
    // reader reads it; ".mrvs" is read directly; any other extension gives false.
    static bool LoadWaveform(stWaveFileState& state, const cqlmString& path, cqlmString* note = nullptr);

    // Resolves whole and checks that [from, to) lies within trace A and
    // within every channel to be stored; false when it does not.
    static bool ResolveRange(const stWaveFileState& state, int& from, int& to, bool whole);
};
