// A logged-in terminal's session as the fix writer sees it: the queue the
// session fills, the fix table its fixes go to, and the acknowledgements it
// owes once they are stored. The writer knows sessions through this alone.
#pragma once

#include "server/FixQueue.h"

#include <cstdint>
#include <string>

class CStoringSession {
public:
    virtual ~CStoringSession() = default;

    // The terminal's serial number from its login.
    virtual uint32_t Serial() const = 0;
    // The slot the session runs (or ran) in.
    virtual int Index() const = 0;
    // The next `fixes` fixes and `rejected` rejected packets popped from
    // m_fixQueue are committed; acknowledges every packet now stored whole.
    virtual void AcknowledgeStored(unsigned fixes, unsigned rejected) = 0;

    CFixQueue m_fixQueue;
    std::string m_tableName;     // written only by the fix writer
    bool m_tableCreated = false; // written only by the fix writer
};
