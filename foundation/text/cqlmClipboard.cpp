/*
 * Keeps the installed clipboard in one atomic pointer; a release store publishes it to acquiring
 * readers.
 */
#include "cqlmClipboard.h"

#include <atomic>

namespace {
std::atomic<cqlmClipboard*> g_clipboard{nullptr};
}

cqlmClipboard* cqlmClipboard::Installed() {
    return g_clipboard.load(std::memory_order_acquire);
}

void cqlmClipboard::Install(cqlmClipboard* clipboard) {
    g_clipboard.store(clipboard, std::memory_order_release);
}
