// The XML pull reader and, behind it, the settings reader of the application
// object, in both modes, on arbitrary files.
#include "FuzzSupport.h"
#include "cqlmXML.h"
#include "cqlmzyvMorvaneApp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzFolder();
    static cqlmzyvMorvaneApp* app = new cqlmzyvMorvaneApp(); // kept: its destructor writes settings
    const cqlmString path = FuzzFile(data, size, "settings.xml");

    // The reader alone, token by token.
    cqlmXML raw;
    if (raw.Open(path, false, false)) {
        cqlmXML::TokenType type;
        cqlmString name, value;
        for (int n = 0; n < 100000 && raw.ReadNextToken(type, name, value); ++n) {
        }
        raw.Close();
    }
    // The settings reader, replacing or merging by the input's length.
    cqlmXML xml;
    if (xml.Open(path, false, false)) {
        app->ReadSettings(xml, (size & 1) == 0 ? cqlmzyvSettingOrigin::LoadedFile
                                               : cqlmzyvSettingOrigin::Template);
        xml.Close();
    }
    if (app->Configurations.Count() > 1000)
        app->Configurations.DeleteAllObjects();
    return 0;
}
