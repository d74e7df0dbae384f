// Command lines as the command server hands them to the dispatcher, one per
// input line. Words that write or read files (the save words, loadconfig)
// are left out: the fuzzer would otherwise create files wherever it can.
#include "FuzzSupport.h"
#include "cqlmzyvMorvaneApp.h"

#include <string>

namespace {

bool TouchesFiles(const std::string& line) {
    std::string lower;
    for (char c : line)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("save") != std::string::npos || lower.find("load") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzFolder();
    static cqlmzyvMorvaneApp* app = new cqlmzyvMorvaneApp(); // kept: its destructor writes settings
    std::string line;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != '\n') {
            line += static_cast<char>(data[i]);
            continue;
        }
        if (!TouchesFiles(line)) {
            // Bytes widen as the server's lines do.
            cqlmString text(line.c_str());
            cqlmString reply;
            app->ProcessCommandLine(text, reply);
        }
        line.clear();
    }
    if (app->Configurations.Count() > 1000)
        app->Configurations.DeleteAllObjects();
    if (app->ChannelDecoders.Count() > 1000)
        app->ChannelDecoders.DeleteAllObjects();
    return 0;
}
