// The application object's waveform files, import plug-ins and bus-traffic
// export: the state they work on, handed to the classes that do the work.
#include "cqlmzyvMorvaneApp.h"

#include "cqlmDir.h"
#include "cqlmParseFileString.h"
#include "cqlmTEA.h"
#include "cqlmzyvBusTraffic.h"
#include "cqlmzyvImportPlugins.h"
#include "cqlmzyvWaveFile.h"
#include "cqlmzyvWaveFileCipher.h"

// Packs pointers to this object's traces, decoder configurations, channel count, the four channel
// assignments (A to D in order), trigger fields and progress. Whatever cqlmzyvWaveFile or the
// import plug-ins change through the state therefore lands in this object. The state is only
// usable while the object lives.
stWaveFileState cqlmzyvMorvaneApp::WaveFileState() {
    stWaveFileState s;
    s.Traces = &Traces;
    s.Decoders = &Configurations;
    s.ChannelCount = &ChannelCount;
    s.Assignments[0] = &DecoderChA;
    s.Assignments[1] = &DecoderChB;
    s.Assignments[2] = &DecoderChC;
    s.Assignments[3] = &DecoderChD;
    s.TriggerValid = &Scope.TriggerTimeValid;
    s.TriggerTime = &Scope.TriggerTime;
    s.Key = WaveFileKey;
    s.Progress = &FileProgress;
    return s;
}

int cqlmzyvMorvaneApp::CountCapturedChannels() {
    return cqlmzyvWaveFile::CountCapturedChannels(WaveFileState());
}

bool cqlmzyvMorvaneApp::SaveWaveform(const cqlmString& path, int from, int to, bool whole, bool tabSeparator,
                                     bool seconds, double timeOffset, bool noHeader) {
    stWaveFileState s = WaveFileState();
    return cqlmzyvWaveFile::SaveWaveform(s, path, from, to, whole, tabSeparator, seconds, timeOffset,
                                         noHeader);
}

// LastOpenedName is set from the path's name part before loading, so it changes even when the load
// fails.
bool cqlmzyvMorvaneApp::OpenWaveformFile(const cqlmString& path, cqlmString* note) {
    cqlmParseFileString parts(path);
    LastOpenedName = parts.name;
    return LoadWaveform(path, note);
}

bool cqlmzyvMorvaneApp::LoadWaveform(const cqlmString& path, cqlmString* note) {
    stWaveFileState s = WaveFileState();
    return cqlmzyvWaveFile::LoadWaveform(s, path, note);
}

bool cqlmzyvMorvaneApp::WriteChannelDecoders(cqlmFile& file) {
    return cqlmzyvWaveFile::WriteChannelDecoders(WaveFileState(), file);
}

bool cqlmzyvMorvaneApp::ReadChannelDecoders(cqlmFile& file) {
    stWaveFileState s = WaveFileState();
    return cqlmzyvWaveFile::ReadChannelDecoders(s, file);
}

// Enciphers one 8-byte block in place with a 16-byte key.
void cqlmzyvMorvaneApp::EncipherBlock(unsigned char* block, const unsigned char* key) {
    cqlmTEA::EncipherBlock(block, key);
}

void cqlmzyvMorvaneApp::DecipherBlock(unsigned char* block, const unsigned char* key) {
    cqlmTEA::DecipherBlock(block, key);
}

// Both directions use WaveFileKey. The enciphering call also deletes source once the container is
// complete.
bool cqlmzyvMorvaneApp::EncipherWaveFile(const cqlmString& source, const cqlmString& target) {
    return cqlmzyvWaveFileCipher::EncipherWaveFile(source, target, WaveFileKey);
}

bool cqlmzyvMorvaneApp::DecipherWaveFile(const cqlmString& source, const cqlmString& target) {
    return cqlmzyvWaveFileCipher::DecipherWaveFile(source, target, WaveFileKey);
}

// Builds "<stem> <time> .mrvs", where the stem is AutoSavePath without its extension, or
// SettingsFolder when that path is empty. A taken name becomes "<stem> <time> (2) .mrvs", then
// (3), and so on up to (99999). That last candidate is used whether or not it exists.
bool cqlmzyvMorvaneApp::AutoSaveWaveform(cqlmString* lastPath) {
    cqlmString stem;
    if (AutoSavePath.IsEmpty()) {
        stem = SettingsFolder;
    } else {
        cqlmParseFileString parts(AutoSavePath);
        parts.GetPathWithoutExtension(stem);
    }
    cqlmString now;
    now.FormatNow(3);
    stem += u" ";
    stem += now;
    // Saves within the same second get a counter.
    cqlmString name = stem + u" .mrvs";
    for (int n = 2; cqlmDir::FileExists(name) && n < 100000; ++n) {
        name = stem;
        name += u" (";
        name += n;
        name += u") .mrvs";
    }
    // The name is handed back before saving, so it is set even when the save fails.
    if (lastPath != nullptr)
        *lastPath = name;
    // Channel math is undone around the save so the file holds the channels without it, then
    // reapplied. The save covers the whole waveform, with a header, no tab separator, no seconds
    // and no time offset.
    const bool combined = ChannelMathApplied;
    if (combined)
        UndoChannelMath();
    const bool saved = SaveWaveform(name, 0, 0, true, false, false, 0.0, false);
    if (combined)
        ApplyChannelMath();
    return saved;
}

bool cqlmzyvMorvaneApp::ScanImportPlugins() {
    return cqlmzyvImportPlugins::Scan(SettingsFolder + u"import/", ImportPluginPaths,
                                      ImportPluginDescriptions, ImportPluginFilters);
}

bool cqlmzyvMorvaneApp::ImportWithPlugin(const cqlmString& path, int index,
                                         const MorvaneProgressCallback& progress, cqlmString& error) {
    // Cached statistics of every trace are dropped before the import changes their data.
    for (int k = 0; k < Traces.Count(); ++k)
        Traces.Item(k)->InvalidateStatistics();
    ScanImportPlugins(); // the index refers to the folder as it is now
    stWaveFileState s = WaveFileState();
    return cqlmzyvImportPlugins::Import(s, ImportPluginPaths, path, index, progress, error);
}

namespace {

// Pointers into the object's merged message list, its extra data, its frame count and its
// progress. The bus-traffic calls below share them.
cqlmzyvBusTraffic::Merged MergedOf(cqlmzyvMorvaneApp& app) {
    cqlmzyvBusTraffic::Merged m;
    m.Messages = &app.SortedMessages;
    m.Extra = &app.SortedMessageExtra;
    m.FrameCount = &app.framecnt;
    m.Progress = &app.FileProgress;
    return m;
}

} // namespace

bool cqlmzyvMorvaneApp::BuildMessages(cqlmzyvWaveFormAnalysis& decoder) {
    return cqlmzyvBusTraffic::BuildMessages(decoder);
}

// Works on ChannelDecoders and writes its result through the pointers MergedOf gives.
bool cqlmzyvMorvaneApp::BuildSortedMessages() {
    return cqlmzyvBusTraffic::BuildSortedMessages(ChannelDecoders, MergedOf(*this));
}

// low and high are passed through unchanged.
void cqlmzyvMorvaneApp::SortMessages(classSortableMessage* messages, int low, int high) {
    cqlmzyvBusTraffic::SortMessages(messages, low, high);
}

bool cqlmzyvMorvaneApp::WriteBusTrafficFile(const cqlmString& path, const cqlmString& notes, int count) {
    return cqlmzyvBusTraffic::WriteBusTrafficFile(path, notes, count, MergedOf(*this));
}

bool cqlmzyvMorvaneApp::SaveBusTrafficFile(const cqlmString& path, const cqlmString& notes) {
    return cqlmzyvBusTraffic::SaveBusTrafficFile(ChannelDecoders, MergedOf(*this), path, notes);
}
