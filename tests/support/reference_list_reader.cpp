// The reference instantiation of the comma-list field reader.
#include "support/reference_list_reader.h"

#include "verify/list_field_reader_impl.h"

namespace tolvane {

template class BasicListFieldReader<test_support::PlainStopFinder, false>;

}  // namespace tolvane
