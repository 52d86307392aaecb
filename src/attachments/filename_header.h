// The file name the page sends with an upload, percent-encoded in a header.
#ifndef ORVANE_ATTACHMENTS_FILENAME_HEADER_H_
#define ORVANE_ATTACHMENTS_FILENAME_HEADER_H_

#include <string>
#include <string_view>

namespace orvane::attachments {

// Percent-decodes a header value as a path segment ("+" stays a plus sign);
// a value that is not valid percent-encoding is taken as it stands. NUL and
// other control characters (C0, DEL and C1) are dropped from the result. The
// name is metadata only: nothing here makes it safe to use as a file path,
// and no code of this package does so.
std::string DecodeFilenameHeader(std::string_view header);

}  // namespace orvane::attachments

#endif  // ORVANE_ATTACHMENTS_FILENAME_HEADER_H_
