// The USB DFU engine: finds DFU-capable USB functions and (with the download half) programs
// them over the DFU 1.1 class protocol, through the DFU transport.
#pragma once

#include "dfuengine/CStringListX.h"
#include "dfuengine/CStringX.h"

#include <cstdint>

class DFUEngine {
public:
    // What a caller reads of the engine's progress: state code and percentage (0 to 100).
    struct Status {
        std::int32_t state = 0;
        std::int32_t percent = 0;
    };

    // Notifications, on the engine's own thread.
    class Callback {
    public:
        virtual ~Callback() = default;
        virtual void OnStateChanged(DFUEngine* engine, const Status& status) {}
        virtual void OnProgress(DFUEngine* engine, const Status& status) {}
        virtual void OnFinished(DFUEngine* engine, const Status& status) {}
    };

    // Prepares the library; once, before anything else. Picks the transport.
    static void InitDLL();

    // Empties `names` and lists one name per DFU-capable USB function present; returns their
    // number (0 when none can be listed).
    static int GetUSBDeviceNames(CStringListX& names);
};
