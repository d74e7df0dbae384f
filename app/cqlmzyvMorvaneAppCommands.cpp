// Getting and setting values by name: the command words of command lines and
// the leaves of settings files.
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "cqlmzyvMorvaneApp.h"

namespace {

using App = cqlmzyvMorvaneApp;

// A setting that the word reads and writes directly; exactly one member is set.
struct SettingWord {
    const char16_t* name;
    cqlmString App::*text;
    int App::*integer;
    bool App::*flag;
    double App::*number;
};

const SettingWord settingWords[] = {
    {u"autosetuplasttemplate", &App::AutoSetupLastTemplate, nullptr, nullptr, nullptr},
    {u"autosetuplastbaudrate", &App::AutoSetupLastBaudRate, nullptr, nullptr, nullptr},
    {u"autosetuplasttimelength", nullptr, nullptr, nullptr, &App::AutoSetupLastTimeLength},
    {u"autoselectsamplerateforbaud", nullptr, nullptr, &App::AutoSelectSampleRateForBaud, nullptr},
    {u"autosave", nullptr, nullptr, &App::AutoSave, nullptr},
    {u"autorearm", nullptr, nullptr, &App::AutoRearm, nullptr},
    {u"autosavepath", &App::AutoSavePath, nullptr, nullptr, nullptr},
    {u"decodercha", nullptr, &App::DecoderChA, nullptr, nullptr},
    {u"decoderchb", nullptr, &App::DecoderChB, nullptr, nullptr},
    {u"decoderchc", nullptr, &App::DecoderChC, nullptr, nullptr},
    {u"decoderchd", nullptr, &App::DecoderChD, nullptr, nullptr},
    {u"defaultevent", nullptr, &App::DefaultEvent, nullptr, nullptr},
    {u"defaulteventfilter", &App::DefaultEventFilter, nullptr, nullptr, nullptr},
    {u"hascaptureddata", nullptr, nullptr, &App::hascaptureddata, nullptr},
    {u"lastimporttype", nullptr, &App::LastImportType, nullptr, nullptr},
    {u"lastwaveformpath", &App::LastWaveformPath, nullptr, nullptr, nullptr},
    {u"showstartupwizard", nullptr, nullptr, &App::ShowStartupWizard, nullptr},
    {u"wavefileplayonmatch", nullptr, nullptr, &App::WaveFilePlayOnMatch, nullptr},
    {u"wavefilepath", &App::WaveFilePath, nullptr, nullptr, nullptr},
};

// The text from position start to the end.
cqlmString Tail(const cqlmString& text, int start) {
    const int length = text.Length();
    return cqlmString(start < length ? text.c_str() + start : u"");
}

// The first count characters.
cqlmString Head(const cqlmString& text, int count) {
    cqlmString head(text);
    head.Left(count);
    return head;
}

} // namespace

bool cqlmzyvMorvaneApp::GetSetPlainWord(const cqlmString& name, const cqlmString& value, cqlmString& out,
                                        bool set, cqlmzyvSettingOrigin origin, bool& known) {
    known = true;
    for (const SettingWord& w : settingWords) {
        if (!(name == w.name))
            continue;
        if (w.text != nullptr) {
            if (set)
                this->*w.text = value;
            else
                out = this->*w.text;
        } else if (w.integer != nullptr) {
            if (set)
                this->*w.integer = value.ToInt();
            else
                out = this->*w.integer;
        } else if (w.flag != nullptr) {
            if (set)
                this->*w.flag = value.ToBool();
            else
                out = this->*w.flag;
        } else {
            if (set)
                this->*w.number = value.ToDouble();
            else
                out = this->*w.number;
        }
        return true;
    }
    const bool server = GetSetServerWord(name, value, out, set, origin, known);
    if (known)
        return server;
    known = true;

    // Words that a settings file may not use: they write files or start a capture.
    const bool fromFile = origin != cqlmzyvSettingOrigin::Command;
    if (name == u"framecnt") {
        if (!set)
            out = framecnt;
        return true;
    }
    if (name == u"isrunning") {
        if (!set)
            out = isrunning;
        return true;
    }
    if (name == u"loadconfig") {
        // A template adds to the configurations and never replaces them. A file
        // that loads itself, directly or through others, stops at the nesting limit.
        if (set && origin != cqlmzyvSettingOrigin::Template && m_settingsReadDepth < MaxSettingsNesting)
            LoadSettingsFile(value);
        return true;
    }
    if (name == u"refreshgui") {
        if (set)
            RefreshRequest = true;
        return true;
    }
    if (name == u"start") {
        if (set && !fromFile) {
            StartRequest = true;
            hascaptureddata = false;
        }
        return true;
    }
    if (name == u"stop") {
        if (set)
            StopRequest = true;
        return true;
    }
    if (name == u"saveentirerawwaveform" || name == u"savebveilbuffer") {
        if (!set || fromFile)
            return false;
        return SaveToCheckedPath(value, name == u"savebveilbuffer");
    }
    if (name == u"saveeventlist")
        return false;
    known = false;
    return false;
}

// How the command server is reached is set by a command line or by the
// settings file read at start-up, never by a file that a command, a template
// or another file loads: a client could open the server to the network.
// Whether it accepts other hosts is set by the start-up file alone.
bool cqlmzyvMorvaneApp::GetSetServerWord(const cqlmString& name, const cqlmString& value, cqlmString& out,
                                         bool set, cqlmzyvSettingOrigin origin, bool& known) {
    known = true;
    const bool serverWords =
        origin == cqlmzyvSettingOrigin::Command || origin == cqlmzyvSettingOrigin::StartupFile;
    if (name == u"runtcpipserveratstart") {
        if (!set)
            out = RunTCPIPServerAtStart;
        else if (serverWords)
            RunTCPIPServerAtStart = value.ToBool();
        return true;
    }
    // A whole number of [lo, hi]; one outside is refused and changes nothing.
    const auto bounded = [&](int& field, int lo, int hi) {
        if (!set) {
            out = field;
            return true;
        }
        const int number = value.ToInt();
        if (number < lo || number > hi)
            return false;
        if (serverWords)
            field = number;
        return true;
    };
    if (name == u"tcpipserverport")
        return bounded(TCPIPServerPort, 1, 65535);
    if (name == u"tcpipserveridletimeoutseconds") {
        const bool ok = bounded(TCPIPServerIdleTimeOutSeconds, 1, 86400);
        Server.IdleTimeOutSeconds.store(TCPIPServerIdleTimeOutSeconds);
        return ok;
    }
    if (name == u"tcpipserverallowremote") {
        if (!set) {
            out = TCPIPServerAllowRemote;
            return true;
        }
        if (origin == cqlmzyvSettingOrigin::Command)
            return false;
        if (origin == cqlmzyvSettingOrigin::StartupFile)
            TCPIPServerAllowRemote = value.ToBool();
        return true;
    }
    known = false;
    return false;
}

// Paths that arrive with a command are checked before anything is written:
// an absolute path in an existing folder, naming a regular file or nothing.
bool cqlmzyvMorvaneApp::SaveToCheckedPath(const cqlmString& value, bool busTraffic) {
    const std::string path = value.ToUtf8();
    if (path.empty() || path[0] != '/')
        return false;
    const size_t cut = path.find_last_of('/');
    const std::string folder = cut == 0 ? std::string("/") : path.substr(0, cut);
    const std::string file = path.substr(cut + 1);
    if (file.empty() || file == "." || file == "..")
        return false;
    char* real = realpath(folder.c_str(), nullptr);
    if (real == nullptr)
        return false;
    std::string resolved = real;
    free(real);
    struct stat st {};
    if (stat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (resolved != "/")
        resolved += '/';
    resolved += file;
    if (lstat(resolved.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    cqlmString target;
    target.SetFromUtf8(resolved.c_str());
    if (busTraffic)
        return SaveBusTrafficFile(target, cqlmString(u""));
    return SaveWaveform(target, 0, 0, true, false, false, 0.0, false);
}

template <class T>
bool cqlmzyvMorvaneApp::GetSetCollection(cqlmCollectionTemplate<T>& items, cqlmString& name,
                                         const cqlmString& value, cqlmString& out, bool set) {
    name.ToLower();
    if (name == u"additem") {
        T* item = items.AddItem(new T());
        out = items.ItemKey(items.Count() - 1);
        return item != nullptr;
    }
    if (name == u"count") {
        if (set)
            return false;
        out = items.Count();
        return true;
    }
    if (name == u"deleteallobjects") {
        items.DeleteAllObjects();
        return true;
    }
    if (name == u"keyexists") {
        out = items.ReturnIndexFromKey(value) >= 0;
        return true;
    }
    if (name == u"returnindexfromkey") {
        out = items.ReturnIndexFromKey(value);
        return true;
    }
    if (name == u"remove") {
        const int index = value.ToInt();
        if (index < 0 || index >= items.Count())
            return false;
        items.Remove(index);
        return true;
    }
    return false;
}

// For a name "xx(" + index text + ")" + one character + word: the item the
// index text names (a key when it begins with 't', else a position; empty
// reads as 0), with name cut down to the word. None, name untouched, when
// there is no such item or no word.
template <class T>
T* cqlmzyvMorvaneApp::IndexedItem(cqlmCollectionTemplate<T>& items, cqlmString& name, int prefixLength) {
    const int close = name.Find(prefixLength, u")");
    if (close < 0)
        return nullptr;
    const int indexLength = close - prefixLength;
    if (indexLength > 15)
        return nullptr;
    const cqlmString index = Head(Tail(name, prefixLength), indexLength);
    T* item = nullptr;
    if (indexLength > 0 && index.c_str()[0] == u't') {
        item = items.Item(items.ReturnIndexFromKey(index));
    } else {
        item = items.Item(index.ToInt());
    }
    if (item == nullptr || name.Length() < close + 3)
        return nullptr;
    name = Tail(name, close + 2);
    return item;
}

bool cqlmzyvMorvaneApp::GetSetValue(cqlmString& name, const cqlmString& value, cqlmString& out, bool set,
                                    cqlmzyvSettingOrigin origin) {
    name.ToLower();
    bool known = false;
    const bool result = GetSetPlainWord(name, value, out, set, origin, known);
    if (known)
        return result;
    // A template adds its own configurations; it neither deletes nor changes
    // the user's configurations, nor the decoders built from them.
    if (set && origin == cqlmzyvSettingOrigin::Template &&
        (name.StartsWith(u"an.", true) || name.StartsWith(u"an(", true) || name.StartsWith(u"de.", true) ||
         name.StartsWith(u"de(", true)))
        return false;
    switch (name.c_str()[0]) {
    case u'a':
        if (name.StartsWith(u"an.", true) && name.Length() > 3) {
            name = Tail(name, 3);
            return GetSetCollection(ChannelDecoders, name, value, out, set);
        }
        if (name.StartsWith(u"an(", true)) {
            cqlmzyvWaveFormAnalysis* decoder = IndexedItem(ChannelDecoders, name, 3);
            return decoder != nullptr && decoder->HandleCommand(name, value, out, set);
        }
        return false;
    case u'd':
        if (name.StartsWith(u"de.", true) && name.Length() > 3) {
            name = Tail(name, 3);
            return GetSetCollection(Configurations, name, value, out, set);
        }
        if (name.StartsWith(u"de(", true)) {
            cqlmzyvMorvaneDecoderTemplate* configuration = IndexedItem(Configurations, name, 3);
            return configuration != nullptr && configuration->GetSetValue(name, value, out, set);
        }
        return false;
    case u's':
        if (name.StartsWith(u"sc.", true) && name.Length() > 3) {
            name = Tail(name, 3);
            return Scope.GetSetValue(name, value, out, set, origin);
        }
        return false;
    default:
        return false;
    }
}

bool cqlmzyvMorvaneApp::ProcessCommandLine(const cqlmString& line, cqlmString& reply) {
    cqlmString name(line);
    name.ToLower();
    if (name.IsEmpty()) {
        reply = u"er cmd not long enough";
        return false;
    }
    cqlmString value;
    const int blank = name.Find(0, u" ");
    if (blank >= 0) {
        value = Tail(line, blank + 1);
        name.Left(blank);
    }
    const int question = name.Find(0, u"?");
    const bool set = question < 0;
    if (!set)
        name.Left(question);
    cqlmString out;
    m_tooLargeFile = u"";
    const bool done = GetSetValue(name, value, out, set, cqlmzyvSettingOrigin::Command);
    if (!m_tooLargeFile.IsEmpty()) {
        reply = u"er file too large:";
        reply += m_tooLargeFile;
        return false;
    }
    if (!done) {
        reply = u"er command not found:";
        reply += name;
        return false;
    }
    reply = u"ok ";
    reply += name;
    if (!out.IsEmpty()) {
        reply += u" ";
        reply += out;
    }
    return true;
}
