#pragma once

#include <cstdint>

#include "classSortableMessage.h"
#include "cqlmCollectionTemplate.h"
#include "cqlmDynamicArrayTemplate.h"
#include "cqlmServerMain.h"
#include "cqlmString.h"
#include "cqlmStringArray.h"
#include "cqlmzyv3DJoyStick.h"
#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvPicoScope5000.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "cqlmzyvWaveformDataBase.h"
#include "stWaveFileState.h"
#include "stZyvMessageI2CSPIFlexRayExtraData.h"

class cqlmFile;
class cqlmXML;
class cqlmzyvHelpViewer;

// The one object that holds the system's state outside the windows: the
// persistent settings, the four channel traces, the decoder configurations and
// the decoders built from them, the message-name databases, the command
// server, the import plug-in lists, the oscilloscope and the knob, and the
// request flags that remote commands raise for the main window.
//
// Used on the GUI thread only; the command server's thread touches only the
// server and its clients.
class cqlmzyvMorvaneApp {
public:
    // Channel assignment codes below 0 (codes 0 and above index a configuration).
    static constexpr int CodeNoDecode = -10;
    static constexpr int CodeDisabled = -12;
    static constexpr int CodeDifference = -13; // "A - B" on B, "C - D" on D
    static constexpr int CodeSum = -14;        // "A + B" on B, "C + D" on D
    // Settings files that load further settings files stop at this depth.
    static constexpr int MaxSettingsNesting = 4;
    // Copies of unreadable settings files kept beside the settings file.
    static constexpr int MaxUnreadableCopies = 100;
    // Decoder configurations one auto-setup template may add.
    static constexpr int MaxTemplateDecoders = 256;
    static constexpr const char16_t* SettingsFileName = u"morvane defaults.xml";
    static constexpr const char16_t* InitialWaveFilePath = u"c:\\ding.wav";

    cqlmzyvMorvaneApp();
    // Stops the command server, saves the settings, then the members go.
    ~cqlmzyvMorvaneApp();
    cqlmzyvMorvaneApp(const cqlmzyvMorvaneApp&) = delete;
    cqlmzyvMorvaneApp& operator=(const cqlmzyvMorvaneApp&) = delete;

    // ---- persistent settings, in the order of the settings file
    bool AutoSelectSampleRateForBaud = true; // kept and persisted only
    int DecoderChA = 0;                      // channel assignment codes A to D
    int DecoderChB = 0;
    int DecoderChC = 0;
    int DecoderChD = 0;
    bool WaveFilePlayOnMatch = false;
    cqlmString WaveFilePath;
    bool AutoSave = false;
    bool AutoRearm = false;
    cqlmString AutoSavePath;
    cqlmString LastWaveformPath;
    int LastImportType = 0; // 0 the native reader, n > 0 import plug-in n - 1
    int DefaultEvent = 0;
    cqlmString DefaultEventFilter;
    bool RunTCPIPServerAtStart = false;
    int TCPIPServerPort = 2301; // 1 .. 65535
    cqlmString AutoSetupLastTemplate;
    cqlmString AutoSetupLastBaudRate;
    double AutoSetupLastTimeLength = 0.01; // seconds
    bool ShowStartupWizard = true;         // persisted only
    // The command server accepts connections from other hosts, not only from
    // this one. Only the settings file read at start-up can turn it on, never
    // a command line, a template or a file loaded by either.
    bool TCPIPServerAllowRemote = false;
    // A command-server client silent this long, in both directions, is closed; 1 .. 86400.
    int TCPIPServerIdleTimeOutSeconds = cqlmServerMain::DefaultIdleTimeOutSeconds;

    // Key of the enciphered waveform file; not part of the settings file.
    uint8_t WaveFileKey[16];

    // ---- channels and decoding
    int ChannelCount = 4;                           // channels in use; never above 4 or the trace count
    cqlmCollectionTemplate<cqlmzyvWaveForm> Traces; // A to D
    cqlmCollectionTemplate<cqlmzyvMorvaneDecoderTemplate> Configurations; // index = assignment code
    cqlmCollectionTemplate<cqlmzyvWaveFormAnalysis> ChannelDecoders;      // one per channel
    cqlmCollectionTemplate<cqlmzyvWaveFormAnalysis> ColumnDecoders;       // only for list columns
    cqlmCollectionTemplate<cqlmzyvWaveformDataBase> Databases;            // one per path met

    // Channel math: A replaced by A - B or A + B, C by C - D or C + D.
    bool ChannelMathApplied = false;
    bool ChannelMathPairA = false;
    int ChannelMathCodeA = 0; // 13 difference, 14 sum
    bool ChannelMathPairC = false;
    int ChannelMathCodeC = 0;

    cqlmString LastOpenedName; // name of the last waveform file read
    int framecnt = 0;          // bus messages merged by the last bus-traffic build
    // The messages of the last bus-traffic build, in time order, and their
    // payloads (a message's ExtraIndex names its element here).
    cqlmDynamicArrayTemplate<classSortableMessage> SortedMessages;
    cqlmDynamicArrayTemplate<stZyvMessageI2CSPIFlexRayExtraData> SortedMessageExtra;

    // ---- request and status flags
    bool hascaptureddata = false; // a finished capture has been loaded
    bool isrunning = false;       // a capture is running
    bool RefreshRequest = false;  // raised by "refreshgui"
    bool StartRequest = false;    // raised by "start"
    bool StopRequest = false;     // raised by "stop"

    // ---- services
    cqlmString SettingsFolder; // ends with '/'
    cqlmzyvPicoScope5000 Scope;
    cqlmzyv3DJoyStick Knob;
    cqlmServerMain Server;
    // Usable import plug-ins: path, description and file filter at the same index.
    cqlmStringArray ImportPluginPaths;
    cqlmStringArray ImportPluginDescriptions;
    cqlmStringArray ImportPluginFilters;
    cqlmzyvHelpViewer* HelpViewer = nullptr; // bound at the first help request
    cqlmString SettingsError;                // why the last SaveDefaults failed
    // What the window tells the user at start-up about a settings file that
    // could not be read, or only in part; empty when it was read whole.
    cqlmString SettingsNoticeTitle;
    cqlmString SettingsNotice;

    // ---- application object
    void InitSettingsFolder();
    // Reads the settings file in replace mode; false when it cannot be opened.
    // A file that is there but cannot be read, or only in part, is moved
    // aside first (see SettingsNotice), so that the save at the end cannot
    // destroy it.
    bool LoadDefaults();
    // Writes the settings file (replacing the old one only once the new one is
    // complete). False, with SettingsError set, when it cannot be written.
    bool SaveDefaults();
    // SaveDefaults for the end, by an owner that reports a failure while it
    // still can; the destructor then writes nothing.
    bool SaveDefaultsAtEnd();
    void ShowHelpTopic(const cqlmString& topic);
    bool GetLastWaveformName(cqlmString& name);
    bool LoadScopeDriver();
    // Starts the command server on TCPIPServerPort (see cqlmServerMain::Start).
    bool StartServer();

    // ---- decoder factory and channel math
    bool CreateChannelAnalyses(bool columnSet);
    void AttachMessageDatabases();
    int GetChannelDecoderType(int channel);
    bool ApplyChannelMath();
    bool UndoChannelMath();
    bool AnyErrorLimitReached();
    bool AnyDecoderOutOfMemory();
    // A new decoder of the class that decodes the type number (the base class
    // for a type without a decoder); the single-wire flag is set for SW CAN.
    static cqlmzyvWaveFormAnalysis* CreateDecoderOfType(int type);
    // The assignment code of a channel: 1 is B, 2 is C, 3 is D, any other A.
    int& ChannelCode(int channel);

    // ---- settings file and default decoders
    bool WriteSettings(cqlmXML& xml);
    // Reads a settings file whose leaves come from `origin`: a template is
    // merged (its configurations appended and marked as template, and its
    // leaves that would delete configurations or load files passed over),
    // any other file replaces the configurations. True when the file was read
    // to its end: its "Morvane" element, when it has one, closed, and no tag
    // cut short.
    bool ReadSettings(cqlmXML& xml, cqlmzyvSettingOrigin origin);
    void CreateDefaultDecoders();
    cqlmzyvMorvaneDecoderTemplate* AddDecoder(int decoderType, const cqlmString& name);
    // Removes configuration `index` and keeps every stored assignment on the
    // configuration it named: codes above `index` go down by one with their
    // configurations, codes equal to it become No Decode. False when there is
    // no such configuration.
    bool RemoveConfiguration(int index);
    // False, with TemplateError set when the file is there, when the
    // template cannot be read, or cannot be read whole (then nothing of it is merged).
    bool LoadAutoSetupTemplate(const cqlmString& path);
    cqlmString TemplateError; // why the last template merged was not read; empty when it was

    // ---- commands
    // Lower-cases name in place; prefixed names lose their prefix. False when
    // nothing answers to the name, or when a set from `origin` is not allowed
    // (it then changes nothing).
    bool GetSetValue(cqlmString& name, const cqlmString& value, cqlmString& out, bool set,
                     cqlmzyvSettingOrigin origin);
    bool ProcessCommandLine(const cqlmString& line, cqlmString& reply);
    // Runs the command-server clients' queued lines (see cqlmServerMain::RunQueuedLines).
    void PollServerClients();

    // ---- waveform files (binary, enciphered, CSV) and automatic saves
    // The members the waveform files and import plug-ins work on.
    stWaveFileState WaveFileState();
    // While set, the waveform file reads and saves and the bus-traffic save report how far
    // they have come through it.
    MorvaneProgressCallback FileProgress;
    int CountCapturedChannels();
    // The last four characters of the path, compared with case, choose the
    // form: "mrvs" binary, "mrvx" enciphered, anything else CSV text.
    bool SaveWaveform(const cqlmString& path, int from, int to, bool whole, bool tabSeparator, bool seconds,
                      double timeOffset, bool noHeader);
    // The open road: keeps the file's bare name in LastOpenedName, then
    // LoadWaveform. A file that cannot be read changes nothing else. note
    // tells why a file was refused, or that one that opened was cut short.
    bool OpenWaveformFile(const cqlmString& path, cqlmString* note = nullptr);
    // ".mrvx" (deciphered through a temporary file) or ".mrvs", any letter case.
    bool LoadWaveform(const cqlmString& path, cqlmString* note = nullptr);
    bool WriteChannelDecoders(cqlmFile& file);
    bool ReadChannelDecoders(cqlmFile& file);
    static void EncipherBlock(unsigned char* block, const unsigned char* key);
    static void DecipherBlock(unsigned char* block, const unsigned char* key);
    bool EncipherWaveFile(const cqlmString& source, const cqlmString& target);
    bool DecipherWaveFile(const cqlmString& source, const cqlmString& target);
    // Saves the channels as captured to AutoSavePath (the settings folder when
    // empty) + " " + the local date and time + " .mrvs", with a counter
    // before " .mrvs" when that name is taken. The name used goes to lastPath.
    bool AutoSaveWaveform(cqlmString* lastPath = nullptr);

    // ---- import plug-ins
    bool ScanImportPlugins();
    bool ImportWithPlugin(const cqlmString& path, int index, const MorvaneProgressCallback& progress,
                          cqlmString& error);

    // ---- bus messages and the bus-traffic file
    bool BuildMessages(cqlmzyvWaveFormAnalysis& decoder);
    bool BuildSortedMessages();
    static void SortMessages(classSortableMessage* messages, int low, int high);
    bool WriteBusTrafficFile(const cqlmString& path, const cqlmString& notes, int count);
    // False, with nothing written, when the build or the write fails.
    bool SaveBusTrafficFile(const cqlmString& path, const cqlmString& notes);

private:
    bool GetSetPlainWord(const cqlmString& name, const cqlmString& value, cqlmString& out, bool set,
                         cqlmzyvSettingOrigin origin, bool& known);
    bool GetSetServerWord(const cqlmString& name, const cqlmString& value, cqlmString& out, bool set,
                          cqlmzyvSettingOrigin origin, bool& known);
    template <class T>
    bool GetSetCollection(cqlmCollectionTemplate<T>& items, cqlmString& name, const cqlmString& value,
                          cqlmString& out, bool set);
    template <class T> T* IndexedItem(cqlmCollectionTemplate<T>& items, cqlmString& name, int prefixLength);
    // Reads the file a loadconfig names, in replace mode. A file refused
    // for its size is named in m_tooLargeFile.
    bool LoadSettingsFile(const cqlmString& path);
    void KeepUnreadSettingsFile(const cqlmString& path, const cqlmString& reason, bool readInPart);
    bool SaveToCheckedPath(const cqlmString& value, bool busTraffic);
    void CombineChannels(int target, int partner, int code, bool undo);

    int m_settingsReadDepth = 0; // settings files being read, one inside the other
    cqlmString m_tooLargeFile;   // the first file a loadconfig named that was too large to read
    // A settings file that could not be read stands where the settings are
    // saved: it is not written over.
    bool m_settingsFileKept = false;
    bool m_savedAtEnd = false; // SaveDefaultsAtEnd ran
};
