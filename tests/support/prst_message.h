// The DataApdu inside a PRST APDU, for tests that take a recorded example apart.
#pragma once

#include <cstdint>
#include <vector>

#include "src/codec/owned_value.h"
#include "src/codec/types/catalogue.h"

// The decoded DataApdu of a PRST; an empty handle when the bytes are no PRST or either level
// does not decode.
inline OwnedValue<DataApdu> decodePrstMessage(const std::vector<uint8_t>& apduBytes) {
  OwnedValue<ApduType> apdu(DEF_ApduType);
  OwnedValue<DataApdu> data(DEF_DataApdu);
  if (apdu.decode(apduBytes.data(), apduBytes.size()).code != DECODE_OK || apdu->present != ApduType::PR_prst ||
      data.decode(apdu->choice.prst.buf, static_cast<size_t>(apdu->choice.prst.size)).code != DECODE_OK) {
    data.reset();
  }
  return data;
}
