// The message-name database loader on arbitrary files, and lookups in what it read.
#include "FuzzSupport.h"
#include "cqlmzyvWaveformDataBase.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzFile(data, size, "names.mrdb");
    cqlmzyvWaveformDataBase db;
    db.Path = u"names.mrdb";
    db.LoadFromFile(cqlmString((FuzzFolder() + "/").c_str()));
    if (size >= 12) {
        unsigned char bytes[8];
        uint32_t id;
        std::memcpy(bytes, data, 8);
        std::memcpy(&id, data + 8, 4);
        db.FindItem(id, bytes);
    }
    return 0;
}
