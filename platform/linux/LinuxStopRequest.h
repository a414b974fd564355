#pragma once
#include "platform/IStopRequest.h"

#include <signal.h>

namespace kfw {

// SIGINT and SIGTERM as a stop request: while an object exists, both only
// set a flag (their default action would end the process wherever it is,
// leaving extracted files behind or the recorder in update mode). The
// previous dispositions come back when it is destroyed. One at a time.
class LinuxStopRequest : public IStopRequest {
public:
    LinuxStopRequest();
    ~LinuxStopRequest() override;
    LinuxStopRequest(const LinuxStopRequest&) = delete;
    LinuxStopRequest& operator=(const LinuxStopRequest&) = delete;

    bool IsRequested() override;

private:
    struct sigaction m_previousInt {};
    struct sigaction m_previousTerm {};
};

} // namespace kfw
