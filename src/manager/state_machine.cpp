#include "src/manager/state_machine.h"

// The protocol itself is not handled yet: every APDU is accepted as received (the connection
// loop has already logged it).
int32_t msgRecvd(const MessageBuffer* /*buffer*/, int32_t /*index*/) { return 0; }
