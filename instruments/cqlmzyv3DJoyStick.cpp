/*
 * Loads a shared library from the application folder and binds three of its exported functions.
 * Present holds what the library's presence function reports, and Poll fills Axes and both buttons
 * through the state function.
 */
#include "cqlmzyv3DJoyStick.h"

#include "cqlmDir.h"
#include "cqlmString.h"

#include <dlfcn.h>

cqlmzyv3DJoyStick::cqlmzyv3DJoyStick() = default;

cqlmzyv3DJoyStick::~cqlmzyv3DJoyStick() = default;

bool cqlmzyv3DJoyStick::Load() {
    cqlmString path;
    if (!cqlmDir::GetApplicationFolder(path))
        return false;
    path += kLibraryName;
    return LoadFrom(path);
}

bool cqlmzyv3DJoyStick::LoadFrom(const cqlmString& path) {
    // Cleared first, so a failed load leaves Present false and nothing to call.
    Present = false;
    m_GetJoyState = nullptr;
    m_GetTriggerTime = nullptr;
    // RTLD_NOW resolves every symbol at load; RTLD_LOCAL keeps them from libraries loaded later.
    void* module = dlopen(path.ToUtf8().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return false;
    const auto present = reinterpret_cast<JoyStickPresent_t>(dlsym(module, "MorvaneJoyStickPresent"));
    const auto getState = reinterpret_cast<GetJoyState_t>(dlsym(module, "MorvaneGetJoyState"));
    const auto getTriggerTime = reinterpret_cast<GetTriggerTime_t>(dlsym(module, "MorvaneGetTriggerTime"));
    if (!present || !getState || !getTriggerTime) {
        // not a knob library: nothing of it is called
        dlclose(module);
        return false;
    }
    // The module stays loaded while its function pointers are kept.
    m_Module = module;
    m_GetJoyState = getState;
    m_GetTriggerTime = getTriggerTime;
    Present = present() != 0;
    return true;
}

void cqlmzyv3DJoyStick::Poll() {
    // Does nothing unless the library is loaded and reports the device present.
    if (Present && m_GetJoyState)
        m_GetJoyState(Axes, &Button1, &Button2);
}
