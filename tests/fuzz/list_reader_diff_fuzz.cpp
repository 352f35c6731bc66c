// Differential fuzz target of the comma-list field reader: the door's reader and
// the reference reader (stops found a byte at a time, no whole-field or
// whole-record step) over the same file must give the same fields, records,
// found records, lines, ends, file offsets and errors, over every stop-byte
// scanner path the processor runs.
//
// Input: 1 byte for the small buffer size (1 to 160 bytes, so that every field
// rule meets a refill and 64-byte blocks fall everywhere; 62 to 221 for lists
// longer than 2 KiB), 1 byte for the number of reading steps that follow, the
// steps (one byte each: read a field, skip one, read a record, ...), then the
// list's tokens (see list_from_tokens). The file is read with the small buffer
// by both readers, and with the reader's default buffer against the reference's
// small one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/fuzz_support.h"
#include "support/list_reader_diff.h"
#include "verify/stop_scanner.h"

namespace tolvane::fuzz {
namespace {

using test_support::InputCursor;
using test_support::ScratchDir;

void run(const std::uint8_t* bytes, std::size_t size) {
  InputCursor input(bytes, size);
  std::size_t small = 1 + input.byte() % 160;
  const std::string_view steps = input.take(input.byte() % 16);
  const std::string list = test_support::list_from_tokens(input.rest());
  // Long lists (long fields) through at least 62 bytes a read, so that a run
  // stays fast; their refills still fall everywhere in the 64-byte blocks.
  if (list.size() > 2048)
    small += 61;
  const std::string path = ScratchDir::get().write("list", list);
  const test_support::ScanPathRestorer restorer;
  for (const ScanPath scan_path : runnable_scan_paths()) {
    FUZZ_CHECK(pick_scan_path_for_testing(scan_path), "a runnable scanner path refused");
    for (const std::size_t buffer : {small, std::size_t{0}}) {
      const std::string difference = test_support::first_difference(path, buffer, small, steps);
      FUZZ_CHECK(difference.empty(),
                 difference + " over a list of " + std::to_string(list.size()) + " bytes");
    }
  }
}

}  // namespace
}  // namespace tolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::fuzz::run(data, size);
  return 0;
}
