// The door's comma-list field reader: the reader over the stop scanner, with
// the whole-field and whole-record steps.
#include "verify/list_field_reader.h"

#include "verify/list_field_reader_impl.h"

namespace tolvane {

template class BasicListFieldReader<StopScanner, true>;

}  // namespace tolvane
