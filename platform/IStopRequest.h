#pragma once

namespace kfw {

// A request from outside the program to end the run (on Linux: SIGINT or
// SIGTERM). The request itself ends nothing: the run asks at the points
// where it can stop cleanly and undo what it did, and stops asking once the
// recorder has been put into update mode, so that it is never left there.
class IStopRequest {
public:
    virtual ~IStopRequest() = default;
    // True once a request has come; it stays true.
    virtual bool IsRequested() = 0;
};

// Whether a stop has been asked for; a run without a source never stops.
inline bool IsStopRequested(IStopRequest* stop) { return stop != nullptr && stop->IsRequested(); }

} // namespace kfw
