#include "cqlmzyvMorvaneApp.h"

#include <cstring>

#include "cqlmDir.h"
#include "cqlmParseFileString.h"
#include "cqlmXML.h"
#include "cqlmzyvHelpViewer.h"
#include "cqlmzyvWaveFileCipher.h"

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
    LoadDefaults();
}

cqlmzyvMorvaneApp::~cqlmzyvMorvaneApp() {
    // No server thread may outlive the members it hands lines to.
    Server.Stop();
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
    m_readingStartupSettings = true;
    const bool read = LoadSettingsFile(SettingsFolder + SettingsFileName);
    m_readingStartupSettings = false;
    return read;
}

bool cqlmzyvMorvaneApp::LoadSettingsFile(const cqlmString& path) {
    cqlmXML xml;
    if (!xml.Open(path, false, true))
        return false;
    ReadSettings(xml, true);
    xml.Close();
    return true;
}

bool cqlmzyvMorvaneApp::SaveDefaults() {
    SettingsError = u"";
    if (SettingsFolder.IsEmpty()) {
        SettingsError = u"There is no settings folder to save the settings in.";
        return false;
    }
    const cqlmString path = SettingsFolder + SettingsFileName;
    cqlmXML xml;
    if (!xml.Open(path, true, true)) {
        SettingsError = u"Problem saving the settings file \"";
        SettingsError += path;
        SettingsError += u"\".";
        return false;
    }
    WriteSettings(xml);
    if (!xml.Close()) {
        SettingsError = u"Problem saving the settings file \"";
        SettingsError += path;
        SettingsError += u"\": the file could not be written; the previous one is kept.";
        return false;
    }
    return true;
}

void cqlmzyvMorvaneApp::ShowHelpTopic(const cqlmString& topic) {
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
    if (TCPIPServerPort < 1 || TCPIPServerPort > 65535) {
        Server.LastError = u"The port number must lie between 1 and 65535.";
        return false;
    }
    return Server.Start(TCPIPServerPort, TCPIPServerAllowRemote);
}

void cqlmzyvMorvaneApp::PollServerClients() {
    // Never waits: a busy collection or queue is served at the next poll.
    if (!Server.ClientsLock.TryEnter())
        return;
    for (int i = 0; i < Server.Clients.Count(); ++i) {
        cqlmServerMainClient* client = Server.Clients.Item(i);
        if (client->QueueLock.TryEnter()) {
            client->ProcessQueue();
            client->QueueLock.Leave();
        }
    }
    Server.ClientsLock.Leave();
}
