#pragma once

// The updater's own mounting of recorder volumes, wanted for as long as the
// udev rule keeps desktops from mounting them: the updater finds recorders
// by their mounts. Start and Stop come from the start and stop entries.
class IRecorderMounting {
public:
    virtual ~IRecorderMounting() = default;
    // Mounts the recorder volumes that are there now and those that arrive
    // until Stop. Starting again while started changes nothing.
    virtual void Start() = 0;
    // Returns once nothing is mounted any more on this object's behalf.
    virtual void Stop() = 0;
};
