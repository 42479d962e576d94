// Descriptors of the CHOICE types; alternatives come from the lists in catalogue_types.h.
#include "src/codec/types/catalogue_types.h"

CAT_DEFINE_CHOICE(EnumVal, "EnumVal");
CAT_DEFINE_CHOICE(ApduType, "ApduType");
CAT_DEFINE_CHOICE(DataApdu_message, "message");
CAT_DEFINE_CHOICE(SegmSelection, "SegmSelection");
