#include "plugin/job/archive_listing.h"

#include <charconv>
#include <string>
#include <vector>

#include "text/quote.h"
#include "text/space.h"

namespace quarn::plugin {
namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "2026-01-02": the date that follows the size.
bool IsDate(std::string_view text) {
  return text.size() >= 10 && AllDigits(text.substr(0, text.size() - 6)) &&
         text[text.size() - 6] == '-' && AllDigits(text.substr(text.size() - 5, 2)) &&
         text[text.size() - 3] == '-' && AllDigits(text.substr(text.size() - 2));
}

// The size field of one member's line: the one before its date, as the
// owner's name before it may hold blanks; a device has "MAJOR,MINOR" there.
bool SizeOf(const std::vector<std::string_view>& fields, std::uint64_t* size) {
  for (std::size_t i = 2; i < fields.size(); ++i) {
    if (!IsDate(fields[i])) continue;
    const std::string_view text = fields[i - 1];
    const char type = fields[0][0];
    if (type == 'c' || type == 'b') {
      *size = 0;
      return true;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *size);
    return AllDigits(text) && ec == std::errc() && end == text.data() + text.size();
  }
  return false;
}

}  // namespace

std::uint64_t BlockRoom(std::uint64_t bytes) {
  return (bytes / kBlockBytes + (bytes % kBlockBytes != 0 ? 1 : 0)) * kBlockBytes;
}

Error AddListing(std::string_view listing, PackedArchive* packed) {
  PackedArchive out = *packed;
  while (!listing.empty()) {
    const std::size_t end = listing.find('\n');
    const std::string_view line = listing.substr(0, end);
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    const std::vector<std::string_view> fields = text::Fields(line, " ");
    std::uint64_t size = 0;
    if (fields.empty() || !SizeOf(fields, &size)) {
      return Error("the packing's listing has a line that names no member: " + text::Quote(line));
    }
    switch (fields[0][0]) {
      case 'd':
        ++out.folders;
        out.room += kBlockBytes;
        break;
      case '-':
        ++out.files;
        out.bytes += size;
        out.room += BlockRoom(size);
        break;
      default:  // links, devices, FIFOs: their sizes are no data of their own
        ++out.files;
    }
  }
  *packed = out;
  return {};
}

}  // namespace quarn::plugin
