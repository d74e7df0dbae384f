/*
 * Holds the installed viewer in an atomic pointer, stored with release and read with acquire
 * ordering.
 */
#include "cqlmzyvHelpViewer.h"

#include <atomic>

namespace {
std::atomic<cqlmzyvHelpViewer*> installedViewer{nullptr};
}

cqlmzyvHelpViewer* cqlmzyvHelpViewer::Installed() {
    return installedViewer.load(std::memory_order_acquire);
}

void cqlmzyvHelpViewer::Install(cqlmzyvHelpViewer* viewer) {
    installedViewer.store(viewer, std::memory_order_release);
}
