// Loading the door text lines over the welcome text.
#include "door/door_text.h"

namespace tolvane {

std::size_t DoorText::load(TextLineStore& store, ByteReader& zelktext) {
  return store.load(zelktext);
}

}  // namespace tolvane
