// Reading a USB device's received bytes: the waiting read on its FIFO, and the removal of the
// metadata preambles that announce its APDUs.
//
// The stream is a sequence of items, each of which says its own length: an APDU (4-byte header
// and body) or a preamble (20 bytes and its opaque data). Every item is read whole by its own
// length, whatever the metadata feature's state, so an irregular preamble never costs more than
// itself and the stream stays in step:
// - a preamble while the feature is off is dropped and the APDU behind it taken;
// - a preamble with bNumTransfers 0 or a reserved bit of bmLatencyReliability set is dropped,
//   and the APDUs behind it are unannounced;
// - an unannounced APDU while the feature is on is taken as it is, with a warning (it may have
//   been sent before the device saw the manager's set-feature request);
// - "Phdc" followed by anything but the rest of the signature means the framing is lost; bytes
//   are dropped until a whole signature has passed, and reading goes on with that preamble.
#include <algorithm>
#include <vector>

#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/transport/usb_preamble.h"
#include "src/transport/usb_transport.h"

namespace {

int deviceNumberOf(const UsbDevice* device) { return static_cast<int>(device->deviceNumber); }

// Takes n bytes from the FIFO as they arrive, so a long APDU never has to fit in the queue
// whole. n; once the device is gone and the queue empty, what was taken, or -1 for nothing.
int waitingRead(UsbDevice* device, uint8_t* destination, int32_t n) {
  std::unique_lock<std::mutex> lock(device->fifoMutex);
  int32_t taken = 0;
  while (taken < n) {
    device->fifoCond.wait(lock, [device] { return device->fifo.count() > 0 || device->fifo.gone; });
    if (device->fifo.count() == 0) {
      lock.unlock();
      consoleOut("\nDisconnecting from device %d!\n", deviceNumberOf(device));
      return taken == 0 ? RESULT_FAILED : taken;
    }
    const int32_t step = std::min(device->fifo.count(), n - taken);
    device->fifo.take(destination + taken, step);
    taken += step;
  }
  return taken;
}

int shortRead(int received) {
  consoleErr("\n%s:(%d) Did not get the expected number of bytes. Received: %d bytes\n", __FILE__, __LINE__,
             received);
  return RESULT_FAILED;
}

// Drops bytes until a whole signature has passed; `seen` holds the 20 bytes read as a preamble.
// Leaves the four fields after the signature in `fields`; 0, or -1 when the device is gone.
int resynchronise(UsbDevice* device, std::vector<uint8_t> seen, uint8_t* fields) {
  size_t start = 1;
  size_t dropped = 0;
  for (;;) {
    while (seen.size() < start + PREAMBLE_SIGNATURE_SIZE) {
      uint8_t byte = 0;
      if (waitingRead(device, &byte, 1) < 1) return RESULT_FAILED;
      seen.push_back(byte);
    }
    if (std::equal(PREAMBLE_SIGNATURE, PREAMBLE_SIGNATURE + PREAMBLE_SIGNATURE_SIZE, seen.begin() + static_cast<long>(start))) {
      break;
    }
    ++start;
    if (start == 4096) {  // keep the window small
      seen.erase(seen.begin(), seen.begin() + static_cast<long>(start));
      dropped += start;
      start = 0;
    }
  }
  while (seen.size() < start + PREAMBLE_SIZE) {
    uint8_t byte = 0;
    if (waitingRead(device, &byte, 1) < 1) return RESULT_FAILED;
    seen.push_back(byte);
  }
  std::copy_n(seen.begin() + static_cast<long>(start + PREAMBLE_SIGNATURE_SIZE), 4, fields);
  consoleErr("\nUSB device %d: no metadata preamble signature after \"Phdc\"; %zu bytes dropped to resynchronise\n",
             deviceNumberOf(device), dropped + start);
  return 0;
}

// Reads the rest of a preamble whose first four bytes are `header`: its four fields go to
// `fields` and its opaque data is dropped. 0, or -1 after a message.
int readPreamble(UsbDevice* device, const uint8_t* header, uint8_t* fields) {
  uint8_t rest[PREAMBLE_SIZE - 4];
  const int got = waitingRead(device, rest, sizeof rest);
  if (got < static_cast<int>(sizeof rest)) return shortRead(got);
  if (std::equal(rest, rest + 12, PREAMBLE_SIGNATURE + 4)) {
    std::copy_n(rest + 12, 4, fields);
  } else {
    std::vector<uint8_t> seen(header, header + 4);
    seen.insert(seen.end(), rest, rest + sizeof rest);
    if (resynchronise(device, std::move(seen), fields) < 0) return RESULT_FAILED;
  }
  const int32_t opaqueSize = fields[3];
  if (opaqueSize > 0) {
    uint8_t opaque[255];
    const int opaqueGot = waitingRead(device, opaque, opaqueSize);
    if (opaqueGot < opaqueSize) return shortRead(opaqueGot);
  }
  return 0;
}

// `header` holds the four bytes of a header read. Removes the preambles in front of the APDU and
// keeps count of the APDUs they announce. 4 with the APDU's header in `header`; -1 or a short
// count on failure.
int settleHeader(UsbDevice* device, uint8_t* header) {
  while (startsLikePreamble(header)) {
    uint8_t fields[4];
    if (readPreamble(device, header, fields) < 0) return RESULT_FAILED;
    const uint8_t numTransfers = fields[0];
    const uint8_t latency = fields[2];
    if (device->mdmpActive.load() != 1) {
      consoleErr("\nUSB device %d: metadata preamble while the feature is off, dropped\n", deviceNumberOf(device));
    } else if (numTransfers == 0 || (latency & PREAMBLE_RESERVED_QOS_BITS) != 0) {
      consoleErr("\nUSB device %d: invalid metadata preamble (bNumTransfers %d, bmLatencyReliability 0x%02x), dropped\n",
                 deviceNumberOf(device), numTransfers, latency);
      device->transfersLeft = 0;
    } else {
      device->latencyReliability.store(latency);
      device->transfersLeft = numTransfers;
    }
    const int got = waitingRead(device, header, 4);
    if (got < 4) return got;
  }
  if (device->mdmpActive.load() == 1) {
    if (device->transfersLeft > 0) {
      --device->transfersLeft;
    } else {
      consoleErr("\nUSB device %d: APDU without a metadata preamble, taken as it is\n", deviceNumberOf(device));
    }
  }
  return 4;
}

}  // namespace

int UsbRead(UsbDevice* device, uint8_t* destination, int32_t n, bool header) {
  if (device == nullptr) {
    consoleErr("USB_api: ERROR: Connection info struct is NULL\n");
    return RESULT_FAILED;
  }
  const int got = waitingRead(device, destination, n);
  if (got < n) return got;
  if (header && n == 4) {
    const int settled = settleHeader(device, destination);
    if (settled < 4) return settled;
  }
  // Feature requests set by command threads while this read waited.
  if (device->enableRequested.exchange(0) != 0) {
    SendPhdcRequest(device, PHDC_SET_FEATURE);
    device->writeCountdown.store(0);
  }
  if (device->disableRequested.exchange(0) != 0) {
    SendPhdcRequest(device, PHDC_CLEAR_FEATURE);
    device->writeCountdown.store(0);
  }
  return n;
}
