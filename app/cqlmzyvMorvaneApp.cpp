/*
 * Holds the application object's start and end: construction finds the settings folder, makes four
 * traces and the default decoders, then reads the settings file; destruction stops the command
 * server and saves the settings unless SaveDefaultsAtEnd has. A settings file that cannot be read
 * whole is moved aside by KeepUnreadSettingsFile, and when it cannot be moved, m_settingsFileKept
 * stops SaveDefaults writing over it. Help pages, the scope driver and the command server are
 * started from here too.
 */
#include "cqlmzyvMorvaneApp.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "cqlmDir.h"
#include "cqlmParseFileString.h"
#include "cqlmXML.h"
#include "cqlmzyvHelpViewer.h"
#include "cqlmzyvWaveFileCipher.h"

namespace {

// The system's text for an error number, as strerror gives it.
cqlmString SystemReason(int error) {
    cqlmString text;
    // An error number of 0 is read as EIO, so a failure with no number still gets a failure text.
    text.SetFromUtf8(std::generic_category().message(error != 0 ? error : EIO).c_str());
    return text;
}

} // namespace

cqlmzyvMorvaneApp::cqlmzyvMorvaneApp() {
    HelpViewer = nullptr;
    InitSettingsFolder();
    for (int i = 0; i < 4; ++i)
        Traces.AddNew();
    Knob.Load();
    WaveFilePath = InitialWaveFilePath;
    DefaultEventFilter = u"<Filter>";
    std::memcpy(WaveFileKey, cqlmzyvWaveFileCipher::DefaultKey, sizeof WaveFileKey);
    Server.App = this;
    CreateDefaultDecoders();
    // LoadDefaults comes last, after every default above is set, so values read from the file are
    // not set back to defaults.
    LoadDefaults();
}

cqlmzyvMorvaneApp::~cqlmzyvMorvaneApp() {
    // No server thread may outlive the members it hands lines to.
    Server.Stop();
    // A save already run by SaveDefaultsAtEnd is not repeated, even when it failed.
    if (!m_savedAtEnd)
        SaveDefaults();
}

void cqlmzyvMorvaneApp::InitSettingsFolder() {
    // A folder that cannot be made leaves nothing to read or write; no error.
    SettingsFolder = u"";
    cqlmDir::GetSettingsFolder(SettingsFolder, true);
}

bool cqlmzyvMorvaneApp::LoadDefaults() {
    if (SettingsFolder.IsEmpty())
        return false;
    // SettingsFolder ends with '/', so the file name is simply appended.
    const cqlmString path = SettingsFolder + SettingsFileName;
    cqlmXML xml;
    if (!xml.Open(path, false, true)) {
        // None at a first start; a folder in its place is reported when the settings are saved.
        if (cqlmDir::EntryExists(path) && !cqlmDir::DirectoryExists(path))
            KeepUnreadSettingsFile(path, xml.lastError, false);
        return false;
    }
    // Cleared before reading, so it names only a file loaded by this read.
    m_tooLargeFile = u"";
    const bool whole = ReadSettings(xml, cqlmzyvSettingOrigin::StartupFile);
    xml.Close();
    if (!whole) {
        // TagsUnpaired chooses which of the two reasons a cut-short read is given.
        KeepUnreadSettingsFile(path,
                               cqlmString(xml.TagsUnpaired()
                                              ? u"an element in it ends under another name than it began with"
                                              : u"it ends inside a tag or an unfinished comment"),
                               true);
    } else if (!m_tooLargeFile.IsEmpty()) {
        SettingsNoticeTitle = u"Settings file read in part";
        SettingsNotice = u"The settings file \"";
        SettingsNotice += path;
        SettingsNotice += u"\" loads \"";
        SettingsNotice += m_tooLargeFile;
        SettingsNotice += u"\", which is not read: it is larger than the 64 MiB a settings file can hold.";
    }
    return true;
}

// Moves the settings file aside under a name that says why, never over an
// earlier copy, and tells why in SettingsNotice. When it cannot be moved it
// stays, and the settings of this run are not saved over it.
void cqlmzyvMorvaneApp::KeepUnreadSettingsFile(const cqlmString& path, const cqlmString& reason,
                                               bool readInPart) {
    cqlmString aside;
    bool moved = false;
    // Tries ".unreadable", then ".unreadable.1" up to ".unreadable.99", never replacing an
    // existing entry. Example: when the first two names are taken the file goes to
    // ".unreadable.2". A failure while the name is free means the rename itself cannot work, so no
    // further names are tried.
    for (int n = 0; n < MaxUnreadableCopies && !moved; ++n) {
        aside = path + u".unreadable";
        if (n > 0) {
            cqlmString number;
            number = n;
            aside += u".";
            aside += number;
        }
        moved = cqlmDir::RenameNoReplace(path, aside);
        if (!moved && !cqlmDir::EntryExists(aside))
            break; // the name is free, so the move itself fails
    }
    SettingsNoticeTitle = readInPart ? u"Settings file read in part" : u"Settings file not read";
    SettingsNotice = u"The settings file \"";
    SettingsNotice += path;
    SettingsNotice += readInPart ? u"\" could be read only in part (" : u"\" could not be read (";
    SettingsNotice += reason;
    SettingsNotice +=
        readInPart ? u"); what was read is used." : u"); the settings start from their defaults.";
    if (moved) {
        SettingsNotice += u" The file is kept as \"";
        SettingsNotice += aside;
        SettingsNotice += u"\".";
    } else {
        // This flag makes every later SaveDefaults refuse, so the unread file survives the
        // session.
        m_settingsFileKept = true;
        SettingsNotice += u" It could not be moved aside, so it is left as it is and the settings of this "
                          u"session will not be saved.";
    }
}

bool cqlmzyvMorvaneApp::LoadSettingsFile(const cqlmString& path) {
    cqlmXML xml;
    if (!xml.Open(path, false, true)) {
        // Only the first file refused for its size is kept for the notice LoadDefaults builds.
        if (xml.WasTooLarge() && m_tooLargeFile.IsEmpty())
            m_tooLargeFile = path;
        return false;
    }
    // The file counts as loaded even when ReadSettings reads it only in part.
    ReadSettings(xml, cqlmzyvSettingOrigin::LoadedFile);
    xml.Close();
    return true;
}

bool cqlmzyvMorvaneApp::SaveDefaultsAtEnd() {
    // Set before saving, so the destructor does not save again even after a failure.
    m_savedAtEnd = true;
    return SaveDefaults();
}

bool cqlmzyvMorvaneApp::SaveDefaults() {
    SettingsError = u"";
    if (SettingsFolder.IsEmpty()) {
        SettingsError = u"There is no settings folder to save the settings in.";
        return false;
    }
    const cqlmString path = SettingsFolder + SettingsFileName;
    // Checked before the file is opened, so an open for writing never touches the kept file.
    if (m_settingsFileKept) {
        SettingsError = u"The settings are not saved: the settings file \"";
        SettingsError += path;
        SettingsError += u"\" could not be read at the start, nor moved aside, and is kept as it is.";
        return false;
    }
    cqlmXML xml;
    if (!xml.Open(path, true, true)) {
        SettingsError = u"Problem saving the settings file \"";
        SettingsError += path;
        SettingsError += u"\": ";
        SettingsError += SystemReason(xml.stream.disk.LastError());
        SettingsError += u".";
        return false;
    }
    WriteSettings(xml);
    // Close is where the written file is finished; when it fails, the message reports the previous
    // file as kept, as SaveDefaults promises.
    if (!xml.Close()) {
        SettingsError = u"Problem saving the settings file \"";
        SettingsError += path;
        SettingsError += u"\": the file could not be written (";
        SettingsError += SystemReason(xml.stream.disk.LastError());
        SettingsError += u"); the previous one is kept.";
        return false;
    }
    return true;
}

void cqlmzyvMorvaneApp::ShowHelpTopic(const cqlmString& topic) {
    // The viewer is looked up at the first request and kept once found.
    if (HelpViewer == nullptr)
        HelpViewer = cqlmzyvHelpViewer::Installed();
    if (HelpViewer == nullptr)
        return; // looked for again at the next request
    cqlmString path;
    cqlmDir::GetApplicationFolder(path);
    path += u"help/";
    path += topic;
    HelpViewer->OpenPage(path);
}

bool cqlmzyvMorvaneApp::GetLastWaveformName(cqlmString& name) {
    // A name is given only for a last waveform that still exists on disk.
    if (LastWaveformPath.IsEmpty() || !cqlmDir::FileExists(LastWaveformPath))
        return false;
    cqlmParseFileString parts(LastWaveformPath);
    name = parts.name;
    return true;
}

bool cqlmzyvMorvaneApp::LoadScopeDriver() {
    cqlmString folder;
    if (!cqlmDir::GetApplicationFolder(folder))
        return false;
    return Scope.LoadDriver(folder);
}

bool cqlmzyvMorvaneApp::StartServer() {
    // The port is checked before Start, and the failure text goes where the server keeps its own
    // errors.
    if (TCPIPServerPort < 1 || TCPIPServerPort > 65535) {
        Server.LastError = u"The port number must lie between 1 and 65535.";
        return false;
    }
    return Server.Start(TCPIPServerPort, TCPIPServerAllowRemote);
}

void cqlmzyvMorvaneApp::PollServerClients() {
    // Runs on the calling thread, the GUI thread, so queued command lines change the application's
    // members only there.
    Server.RunQueuedLines();
}
