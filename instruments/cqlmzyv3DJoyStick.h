#pragma once

#include "stPicoDriverTable.h"

#include <cstdint>

class cqlmString;

// The optional 3-D knob controller (six axes, two buttons), served by the
// device library lib3djoy.so beside the executable. Without the library, or
// with one that lacks an export or reports no device, the knob is simply not
// present and polling does nothing.
class cqlmzyv3DJoyStick {
public:
    static constexpr const char* kLibraryName = "lib3djoy.so";

    cqlmzyv3DJoyStick();
    // The library stays loaded for the life of the process.
    ~cqlmzyv3DJoyStick();
    cqlmzyv3DJoyStick(const cqlmzyv3DJoyStick&) = delete;
    cqlmzyv3DJoyStick& operator=(const cqlmzyv3DJoyStick&) = delete;

    // Loads lib3djoy.so from the executable's folder (only there, never from
    // the search path). False when it does not load or lacks an export.
    bool Load();
    // Loads the device library at `path`.
    bool LoadFrom(const cqlmString& path);
    // Reads the axes and buttons when the device is present.
    void Poll();

    bool Present = false;
    int32_t Axes[6] = {0, 0, 0, 0, 0, 0};
    int32_t Button1 = 0;
    int32_t Button2 = 0;

private:
    typedef int32_t(MORVANE_CALL* JoyStickPresent_t)();
    typedef int32_t(MORVANE_CALL* GetJoyState_t)(int32_t* axes, int32_t* button1, int32_t* button2);
    typedef int32_t(MORVANE_CALL* GetTriggerTime_t)(); // bound, never called

    GetJoyState_t m_GetJoyState = nullptr;
    void* m_Module = nullptr;
    GetTriggerTime_t m_GetTriggerTime = nullptr;
};
