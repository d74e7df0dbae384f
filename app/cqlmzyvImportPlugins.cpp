/*
 * Lists and runs import plug-ins loaded with dlopen. Scan opens each shared object only to ask for
 * its description and file filter, then closes it. Import fills a Session from the present traces
 * and points the file-wide current at it for the length of MorvaneImportData, so the callbacks,
 * which carry no context, work on it. Only after a reported success with channel A holding samples
 * does TakeOver copy the staged formats and arrays into the traces.
 */
#include "cqlmzyvImportPlugins.h"

#include "MorvaneImportPlugin.h"
#include "cqlmDir.h"

#include <cstring>
#include <dlfcn.h>

namespace {

using Trace = cqlmzyvWaveForm;

// The channel layout a running plug-in builds.
struct Session {
    // The state whose traces are read and, on success, replaced, and the caller's progress
    // callback.
    stWaveFileState* state = nullptr;
    const MorvaneProgressCallback* progress = nullptr;
    int channelCount = 0;
    struct Channel {
        // Import overwrites mode, step and scale with the trace's own, so a plug-in that never
        // calls SetChannelFormat keeps the present format.
        int mode = Trace::ModePoints;
        double timeStep = 0;
        double voltsPerCount = 0;
        bool formatted = false; // SetChannelFormat reached it
        bool allocated = false; // the staged array of its mode replaces the trace's
        // Each channel has both arrays, but only the one its mode names is filled and taken over.
        cqlmDynamicArrayTemplate<stWaveformPoint> points;
        cqlmDynamicArrayTemplate<short> samples;
    } channels[4];
};

// The callbacks carry no context: the one import running is kept here.
Session* current = nullptr;

// A state without a trace collection gives null for every channel.
Trace* TraceAt(const stWaveFileState& s, int k) {
    return s.Traces != nullptr ? s.Traces->Item(k) : nullptr;
}

// Gives the same mode, scale and step to every channel below channelCount and replaces the count
// Import took from the state; channels above it keep their values. The mode is not checked here;
// one that names no sample storage makes AllocateChannelSamples refuse that channel.
int MORVANE_CALL SetChannelFormat(int channelCount, int traceMode, double voltsPerCount, double timeStep) {
    if (current == nullptr || channelCount < 1 || channelCount > 4)
        return 0;
    current->channelCount = channelCount;
    for (int k = 0; k < channelCount; ++k) {
        Session::Channel& c = current->channels[k];
        c.mode = traceMode;
        c.timeStep = timeStep;
        c.voltsPerCount = voltsPerCount;
        c.formatted = true;
    }
    return 1;
}

// On the first allocation with keep, up to count elements of the trace's own array are copied in,
// so keep refers to loaded data; later calls keep what staging holds. Elements past the kept ones
// are zeroed. Example: trace holds 100, first call asks 50 with keep: 50 copied, none zeroed; a
// second call asks 80 with keep: elements 50 to 79 zeroed. Without keep every element is zeroed.
template <class T>
void* Resize(cqlmDynamicArrayTemplate<T>& staged, const cqlmDynamicArrayTemplate<T>* held, bool first,
             int count, bool keep) {
    // A first call that keeps contents starts from what the trace holds.
    if (first && keep && held != nullptr && held->count > 0) {
        const int n = held->count < count ? held->count : count;
        if (!staged.SetSize(n, false))
            return nullptr;
        std::memcpy(static_cast<void*>(staged.data), held->data, sizeof(T) * n);
    }
    const int old = keep ? staged.count : 0;
    // A count of 0 still empties the staged array before returning null, and the channel is
    // already marked allocated, so TakeOver installs an empty array.
    if (!staged.SetSize(count, keep) || count == 0)
        return nullptr;
    if (count > old)
        std::memset(static_cast<void*>(staged.data + old), 0, sizeof(T) * (count - old));
    return staged.data;
}

void* MORVANE_CALL AllocateChannelSamples(int channel, int sampleCount, int keepContents) {
    if (current == nullptr || channel < 0 || channel >= current->channelCount || sampleCount < 0)
        return nullptr;
    Session::Channel& c = current->channels[channel];
    // A channel in a mode without storage gets null and is not marked allocated, so its trace
    // keeps its arrays.
    if (c.mode != Trace::ModePoints && c.mode != Trace::ModeSamples)
        return nullptr;
    const Trace* held = TraceAt(*current->state, channel);
    // Only the first call of a session for this channel looks at the trace's data.
    const bool first = !c.allocated;
    c.allocated = true;
    if (c.mode == Trace::ModePoints)
        return Resize(c.points, held != nullptr ? &held->Points : nullptr, first, sampleCount,
                      keepContents != 0);
    return Resize(c.samples, held != nullptr ? &held->Samples : nullptr, first, sampleCount,
                  keepContents != 0);
}

int MORVANE_CALL Progress(int state, int percent) {
    // Returns 0 when no import is running or the callback is empty; otherwise the caller's
    // callback answers.
    if (current == nullptr || current->progress == nullptr || !*current->progress)
        return 0;
    return (*current->progress)(state, percent);
}

// Samples channel k will hold once the session is taken over.
int ResultingCount(const Session& s, int k) {
    const Session::Channel& c = s.channels[k];
    const Trace* t = TraceAt(*s.state, k);
    if (c.mode == Trace::ModePoints)
        return c.allocated ? c.points.count : t != nullptr ? t->Points.count : 0;
    if (c.mode == Trace::ModeSamples)
        return c.allocated ? c.samples.count : t != nullptr ? t->Samples.count : 0;
    return 0;
}

void TakeOver(Session& s) {
    // Makes sure there are exactly four traces before channels below channelCount, at most four,
    // are indexed.
    cqlmCollectionTemplate<Trace>& traces = *s.state->Traces;
    if (traces.Count() != 4) {
        traces.DeleteAllObjects();
        for (int k = 0; k < 4; ++k)
            traces.AddNew();
    }
    for (int k = 0; k < s.channelCount; ++k) {
        Session::Channel& c = s.channels[k];
        Trace& t = *traces.Item(k);
        // The format is applied only where SetChannelFormat reached; an allocated array is moved
        // in either way, into the trace whose mode it matches.
        if (c.formatted) {
            t.StorageMode = c.mode;
            t.TimeStep = c.timeStep;
            t.VoltsPerCount = c.voltsPerCount;
            // Only the storage the mode uses stays.
            if (c.mode != Trace::ModePoints)
                t.Points.Clear();
            if (c.mode != Trace::ModeSamples)
                t.Samples.Clear();
        }
        if (c.allocated && c.mode == Trace::ModePoints)
            t.Points = std::move(c.points);
        if (c.allocated && c.mode == Trace::ModeSamples)
            t.Samples = std::move(c.samples);
    }
    // Statistics of all four traces are invalidated, changed or not.
    for (int k = 0; k < traces.Count(); ++k)
        traces.Item(k)->InvalidateStatistics();
    // The channel count changes only here, after the traces, so it never names channels the import
    // did not set up.
    if (s.state->ChannelCount != nullptr)
        *s.state->ChannelCount = s.channelCount;
}

// Why a plug-in failed: its own words when it exports MorvaneImportGetError
// and has some, else that it could not import the file.
void DescribeFailure(void* library, const cqlmString& plugin, const cqlmString& file, cqlmString& error) {
    // The error export is optional; its buffer starts zeroed and its last element is forced to 0,
    // so even an unterminated reply ends inside it, and an empty reply falls back to the generic
    // text.
    auto getError = reinterpret_cast<MorvaneImportGetErrorFn>(dlsym(library, "MorvaneImportGetError"));
    char16_t text[MorvaneImportInfoChars] = {};
    if (getError != nullptr && getError(text, MorvaneImportInfoChars) != 0) {
        text[MorvaneImportInfoChars - 1] = 0;
        if (text[0] != 0) {
            error = text;
            return;
        }
    }
    error = cqlmString(u"The import plug-in \"") + plugin + u"\" could not import \"" + file + u"\".";
}

} // namespace

bool cqlmzyvImportPlugins::Scan(const cqlmString& folder, cqlmStringArray& paths,
                                cqlmStringArray& descriptions, cqlmStringArray& filters) {
    paths.Clear();
    descriptions.Clear();
    filters.Clear();
    cqlmStringArray names;
    cqlmDir::GetFileList(folder, cqlmString(Pattern), names); // sorted by name
    for (int i = 0; i < names.Count(); ++i) {
        cqlmString path = folder;
        // A '/' is put between folder and name unless the folder already ends with one.
        if (!path.IsEmpty() && path.c_str()[path.Length() - 1] != u'/')
            path += u"/";
        path += *names.Get(i);
        // RTLD_NOW resolves every symbol at load, so a plug-in with unresolved references fails
        // here and is passed over.
        void* library = dlopen(path.ToUtf8().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            continue;
        auto getInfo = reinterpret_cast<MorvaneImportGetInfoFn>(dlsym(library, "MorvaneImportGetInfo"));
        if (getInfo != nullptr) {
            char16_t description[MorvaneImportInfoChars] = {}, filter[MorvaneImportInfoChars] = {};
            int first = 0, second = 0;
            // The return value is ignored; the buffers are cut to their last element so a reply
            // that fills them still ends.
            getInfo(description, filter, &first, &second);
            description[MorvaneImportInfoChars - 1] = 0;
            filter[MorvaneImportInfoChars - 1] = 0;
            paths.Add(path);
            descriptions.Add(description);
            filters.Add(filter);
        }
        // Every loaded library is closed again, listed or not; Import loads the chosen one afresh.
        dlclose(library);
    }
    return true;
}

bool cqlmzyvImportPlugins::Import(stWaveFileState& state, const cqlmStringArray& paths,
                                  const cqlmString& file, int index, const MorvaneProgressCallback& progress,
                                  cqlmString& error) {
    if (index < 0 || index >= paths.Count()) {
        error = u"Invalid index for import dlls";
        return false;
    }
    const cqlmString& path = *paths.Get(index);
    // Loaded for the life of the process: a plug-in may leave code behind
    // (thread-local destructors, atexit handlers) that must stay mapped.
    void* library = dlopen(path.ToUtf8().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        error = cqlmString(u"Could not load library: ") + path;
        return false;
    }
    auto importData = reinterpret_cast<MorvaneImportDataFn>(dlsym(library, "MorvaneImportData"));
    if (importData == nullptr || state.Traces == nullptr) {
        error = cqlmString(u"Could find procedure MorvaneImportData in the DLL : ") + path;
        return false;
    }

    Session session;
    session.state = &state;
    session.progress = &progress;
    // Starts from the application's channel count, cut to the trace count and to 0 to 4. Example:
    // count 4 with two traces gives 2, so a plug-in that only allocates may use channels 0 and 1.
    session.channelCount = state.ChannelCount != nullptr ? *state.ChannelCount : 0;
    if (session.channelCount > state.Traces->Count())
        session.channelCount = state.Traces->Count();
    session.channelCount = session.channelCount < 0 ? 0 : session.channelCount > 4 ? 4 : session.channelCount;
    for (int k = 0; k < 4; ++k) {
        if (const Trace* t = TraceAt(state, k)) {
            session.channels[k].mode = t->StorageMode;
            session.channels[k].timeStep = t->TimeStep;
            session.channels[k].voltsPerCount = t->VoltsPerCount;
        }
    }
    // Any session already current is saved and put back after, so a nested import leaves the outer
    // one as it was.
    Session* outer = current;
    current = &session;
    const int result = importData(file.c_str(), AllocateChannelSamples, Progress, SetChannelFormat);
    // From here on a callback finds the outer session or none, never this one, which goes out of
    // scope.
    current = outer;
    if (result == 0) {
        DescribeFailure(library, path, file, error);
        return false;
    }
    // A reported success alone is not enough: channel A must end with at least one sample, or
    // nothing is taken over.
    if (session.channelCount < 1 || ResultingCount(session, 0) < 1) {
        error = cqlmString(u"The import plug-in \"") + path + u"\" gave channel A no samples from \"" + file +
                u"\".";
        return false;
    }
    TakeOver(session);
    return true;
}
