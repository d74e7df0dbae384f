// The settings file "morvane defaults.xml", auto-setup templates and the
// default decoder configurations.
#include <climits>

#include "cqlmDir.h"
#include "cqlmXML.h"
#include "cqlmzyvMorvaneApp.h"

namespace {

using Configurations = cqlmCollectionTemplate<cqlmzyvMorvaneDecoderTemplate>;

// The assignment as the next start reads it back. Configurations marked as
// template are not written, so every written one after them moves up; one
// marked as template is named by the first written configuration of the
// same description and type, and by "No Decode" when there is none.
int WrittenAssignment(const Configurations& configurations, int code) {
    const cqlmzyvMorvaneDecoderTemplate* assigned = code >= 0 ? configurations.Item(code) : nullptr;
    if (assigned == nullptr)
        return code;
    int written = 0;
    for (int i = 0; i < configurations.Count(); ++i) {
        const cqlmzyvMorvaneDecoderTemplate* c = configurations.Item(i);
        if (c->IsTemplate)
            continue;
        if (assigned->IsTemplate
                ? c->Description == assigned->Description && c->DecoderType == assigned->DecoderType
                : c == assigned)
            return written;
        ++written;
    }
    return cqlmzyvMorvaneApp::CodeNoDecode;
}

// Why a template that opened cannot be merged whole, or empty: it ends inside a tag, its tags
// do not pair, its "Morvane" element has no end, or it holds more configurations than a
// template can.
cqlmString TemplateProblem(cqlmXML& xml) {
    cqlmXML::TokenType type;
    cqlmString name, value;
    bool opened = false, closed = false;
    int decoders = 0;
    while (!closed && decoders <= cqlmzyvMorvaneApp::MaxTemplateDecoders &&
           xml.ReadNextToken(type, name, value)) {
        if (type == cqlmXML::StartTag && name == u"MorvaneDecoder")
            ++decoders;
        opened = opened || (type == cqlmXML::StartTag && name == u"Morvane");
        closed = type == cqlmXML::EndTag && name == u"Morvane";
    }
    if (decoders > cqlmzyvMorvaneApp::MaxTemplateDecoders) {
        cqlmString why(u"it holds more than the ");
        why += cqlmzyvMorvaneApp::MaxTemplateDecoders;
        why += u" decoder configurations a template can hold";
        return why;
    }
    if (xml.TextWasCut())
        return cqlmString(u"it ends inside a tag or an unfinished comment");
    if (xml.TagsUnpaired())
        return cqlmString(u"an element in it ends under another name than it began with");
    if (opened && !closed)
        return cqlmString(u"its \"Morvane\" element has no end");
    return cqlmString();
}

// Why a template could not be opened, naming it: a name whose bytes are not UTF-8 reaches the
// program with U+FFFD in their place, and no file is found by it.
cqlmString OpenError(const cqlmString& path, const cqlmString& reason) {
    cqlmString why(u"The file \"");
    why += path;
    if (path.Find(0, u"\uFFFD") >= 0 && !cqlmDir::EntryExists(path)) {
        why += u"\" cannot be opened: its name is not valid UTF-8 (each \uFFFD stands for a byte that is "
               u"not). Rename the file to use it.";
        return why;
    }
    if (reason.Find(0, path) >= 0)
        return reason;
    why += u"\" could not be read. ";
    why += reason;
    return why;
}

} // namespace

bool cqlmzyvMorvaneApp::WriteSettings(cqlmXML& xml) {
    xml.BeginElement(u"Morvane");
    xml.WriteBool(u"AutoSelectSampleRateForBaud", AutoSelectSampleRateForBaud, true);
    xml.WriteInt(u"DecoderChA", WrittenAssignment(Configurations, DecoderChA), 0);
    xml.WriteInt(u"DecoderChB", WrittenAssignment(Configurations, DecoderChB), 0);
    xml.WriteInt(u"DecoderChC", WrittenAssignment(Configurations, DecoderChC), 0);
    xml.WriteInt(u"DecoderChD", WrittenAssignment(Configurations, DecoderChD), 0);
    xml.WriteBool(u"WaveFilePlayOnMatch", WaveFilePlayOnMatch, false);
    // Left out when it holds the value a start gives it, so that an emptied path stays empty.
    xml.WriteString(u"WaveFilePath", WaveFilePath, InitialWaveFilePath);
    xml.WriteBool(u"AutoSave", AutoSave, false);
    xml.WriteBool(u"AutoRearm", AutoRearm, false);
    xml.WriteString(u"AutoSavePath", AutoSavePath, u"");
    xml.WriteString(u"LastWaveformPath", LastWaveformPath, u"");
    xml.WriteInt(u"LastImportType", LastImportType, 0);
    xml.WriteInt(u"DefaultEvent", DefaultEvent, 0);
    xml.WriteString(u"DefaultEventFilter", DefaultEventFilter, u"<Filter>");
    xml.WriteBool(u"RunTCPIPServerAtStart", RunTCPIPServerAtStart, false);
    xml.WriteInt(u"TCPIPServerPort", TCPIPServerPort, 2301);
    xml.WriteString(u"AutoSetupLastTemplate", AutoSetupLastTemplate, u"");
    xml.WriteString(u"AutoSetupLastBaudRate", AutoSetupLastBaudRate, u"");
    xml.WriteDouble(u"AutoSetupLastTimeLength", AutoSetupLastTimeLength, 0.01);
    xml.WriteBool(u"ShowStartupWizard", ShowStartupWizard, true);
    xml.WriteBool(u"TCPIPServerAllowRemote", TCPIPServerAllowRemote, false);
    xml.WriteInt(u"TCPIPServerIdleTimeOutSeconds", TCPIPServerIdleTimeOutSeconds,
                 cqlmServerMain::DefaultIdleTimeOutSeconds);
    Scope.SaveSettings(xml);
    xml.BeginElement(u"MorvaneDecoders");
    for (int i = 0; i < Configurations.Count(); ++i) {
        const cqlmzyvMorvaneDecoderTemplate* c = Configurations.Item(i);
        if (!c->IsTemplate)
            c->WriteXML(xml);
    }
    xml.EndElement();
    xml.EndElement();
    return true;
}

bool cqlmzyvMorvaneApp::ReadSettings(cqlmXML& xml, cqlmzyvSettingOrigin origin) {
    const bool replace = origin != cqlmzyvSettingOrigin::Template;
    ++m_settingsReadDepth;
    bool opened = false; // the "Morvane" element began
    bool closed = false; // and ended
    if (replace)
        Configurations.DeleteAllObjects();
    cqlmXML::TokenType type;
    cqlmString name;
    cqlmString value;
    cqlmString out;
    while (xml.ReadNextToken(type, name, value)) {
        if (type == cqlmXML::StartTag) {
            if (name == u"MorvaneDecoder") {
                cqlmzyvMorvaneDecoderTemplate* c = Configurations.AddNewUnchecked();
                c->ReadXML(xml);
                if (!replace)
                    c->IsTemplate = true;
            } else if (name == u"MorvaneScope") {
                Scope.LoadSettings(xml, origin);
            } else if (name == u"Morvane") {
                opened = true;
            }
        } else if (type == cqlmXML::EndTag) {
            if (name == u"Morvane") {
                closed = true;
                break;
            }
        } else if (type == cqlmXML::Element) {
            // Every leaf is a command word; unknown ones are passed over.
            GetSetValue(name, value, out, true, origin);
        }
    }
    if (Configurations.IsEmpty())
        CreateDefaultDecoders();
    --m_settingsReadDepth;
    return (closed || !opened) && !xml.TextWasCut() && !xml.TagsUnpaired();
}

void cqlmzyvMorvaneApp::CreateDefaultDecoders() {
    struct Default {
        const char16_t* name;
        int type;
        double threshold; // 0: the type's defaults stand
        double rearmA;
        double rearmB;
        bool inverted;
    };
    static const Default defaults[] = {
        {u"DWCAN", 0, 0, 0, 0, false},           {u"DWCAN (Diff)", 0, 1.2, 1.6, 0.8, false},
        {u"DWCAN (h)", 0, 3.0, 3.2, 2.8, false}, {u"DWCAN (l)", 0, 2.0, 2.2, 1.8, true},
        {u"LSFTCAN", 3, 0, 0, 0, false},         {u"SWCAN", 2, 0, 0, 0, false},
        {u"FlexRay", 1, 0, 0, 0, false},         {u"LIN", 4, 0, 0, 0, false},
        {u"J1850 VPW", 5, 0, 0, 0, false},       {u"UART", 9, 0, 0, 0, false},
        {u"I2C SDA", 15, 0, 0, 0, false},        {u"SPI Data", 16, 0, 0, 0, false},
    };
    for (const Default& d : defaults) {
        cqlmzyvMorvaneDecoderTemplate* c = AddDecoder(d.type, cqlmString(d.name));
        if (d.threshold != 0) {
            c->ThresholdHigh = d.threshold;
            c->ThresholdLow = d.threshold;
            c->RearmA = d.rearmA;
            c->RearmB = d.rearmB;
            c->EnableManualThreshold = true;
            if (d.inverted)
                c->IsInverted = true;
        }
    }
}

cqlmzyvMorvaneDecoderTemplate* cqlmzyvMorvaneApp::AddDecoder(int decoderType, const cqlmString& name) {
    cqlmzyvMorvaneDecoderTemplate* c = Configurations.AddNewUnchecked();
    c->Description = name;
    c->DecoderType = decoderType;
    c->ApplyTypeDefaults();
    return c;
}

bool cqlmzyvMorvaneApp::RemoveConfiguration(int index) {
    if (Configurations.Remove(index) != 0)
        return false;
    for (int channel = 0; channel < 4; ++channel) {
        int& code = ChannelCode(channel);
        if (code == index)
            code = CodeNoDecode;
        else if (code > index)
            --code;
    }
    return true;
}

bool cqlmzyvMorvaneApp::LoadAutoSetupTemplate(const cqlmString& path) {
    for (int i = 0; i < Configurations.Count(); ++i) {
        if (Configurations.Item(i)->IsTemplate) {
            Configurations.Remove(i);
            break;
        }
    }
    const int n = Configurations.Count();
    TemplateError = u"";
    cqlmXML xml;
    if (!xml.Open(path, false, true)) {
        TemplateError = OpenError(path, xml.lastError);
        return false;
    }
    // Read through once before anything is merged.
    if (const cqlmString why = TemplateProblem(xml); !why.IsEmpty()) {
        TemplateError = u"The file \"";
        TemplateError += path;
        TemplateError += u"\" is not read: ";
        TemplateError += why;
        TemplateError += u".";
        return false;
    }
    xml.Close();
    if (!xml.Open(path, false, true)) {
        TemplateError = xml.lastError;
        return false;
    }
    ReadSettings(xml, cqlmzyvSettingOrigin::Template);
    xml.Close();
    // Templates number their decoders from 1: assignment 1 names the first one merged.
    for (int channel = 0; channel < 4; ++channel) {
        int& code = ChannelCode(channel);
        if (code >= 0) {
            const long long shifted = static_cast<long long>(code) + n - 1;
            code = shifted > INT_MAX ? INT_MAX : static_cast<int>(shifted);
        }
    }
    return true;
}
