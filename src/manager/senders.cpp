#include "src/manager/senders.h"

#include <memory>
#include <new>

#include "src/common/console.h"
#include "src/common/hex_dump.h"

int32_t sendEncodedApdu(const ConnectionHandle& connection, const EncodedApdu& apdu,
                        const char* failedMessage, const char* sendingLine) {
  if (SendBytes(connection, apdu.data, apdu.length) < 0) {
    consoleErr("%s", failedMessage);
    return -1;
  }
  consoleOut("%s", sendingLine);
  dumpHex("", apdu.data, static_cast<size_t>(apdu.length));
  return 0;
}

int32_t sendRoer(int32_t invokeId, const ConnectionHandle& connection, int32_t errorValue) {
  if (!connection) {
    consoleErr("\nParameter at FILE: %s :: Line: %d cannot be NULL\n", __FILE__, __LINE__);
    return -11;
  }
  if (invokeId < 0) {
    consoleErr("\nInvalid invoke id\n");
    return -6;
  }
  std::unique_ptr<EncodedApdu> apdu(new (std::nothrow) EncodedApdu());
  if (!apdu || buildRoer(apdu.get(), static_cast<uint16_t>(invokeId), errorValue) != 0) {
    consoleErr("\nCannot generate Abort message");
    return -6;
  }
  return sendEncodedApdu(connection, *apdu, "\nSending ROER failed", "\nSending ROER APDU\n") == 0 ? 0 : -6;
}
