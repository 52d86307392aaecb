// The PDF of one record: its title, then each field's label and value, one
// under the other on portrait A4 pages.
#ifndef ORVANE_PDF_RECORD_H_
#define ORVANE_PDF_RECORD_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/form.h"
#include "design/view_labels.h"

namespace orvane::pdf {

// One printed pair.
struct Field {
  std::string label;
  std::string value;
  friend bool operator==(const Field&, const Field&) = default;
};

// The pairs a record prints. With a form: its fields in order, hidden ones
// and empty values left out, people and referenced records named through the
// labeler when it knows them. Without a form: every payload key in byte
// order. `form`, `payload` and `labeler` may be null; the title comes back
// unchanged.
std::pair<std::string, std::vector<Field>> FromRecord(
    const design::Form* form, std::string title, const json::Object* payload,
    design::ViewLabeler* labeler);

// The PDF of the pairs under the title ("Document" when empty). Error:
// "render pdf: ..." when the writer fails.
base::Result<std::string> Render(std::string_view title,
                                 const std::vector<Field>& fields);

// The download name of a record's PDF: characters other than ASCII letters,
// digits, space, "-", "." and "_" become "_", the result trimmed, "record"
// when empty, cut to 80 bytes, then ".pdf".
std::string FileName(std::string_view title);

}  // namespace orvane::pdf

#endif  // ORVANE_PDF_RECORD_H_
