/*
 * Builds the import's refusals as errors that carry a set of sentinel bits beside their message.
 * Tagged attaches the set and Is tests one bit of it, so a single error can match several
 * sentinels and its wording can change without affecting callers. An ambiguous date travels in a
 * payload type of its own, which AsAmbiguousDate reads back.
 */
#include "csvload/errors.h"

#include <fmt/format.h>

namespace orvane::csvload {
namespace {

// The type is local to this file, so other code can neither attach nor read the bits directly and
// has to go through Is.
struct Sentinels {
  unsigned bits = 0;
};

// The kind and the bits are independent. Both limit errors share the kind kTooLarge, so only the
// bit tells too many bytes from too many rows.
base::Error Tagged(base::ErrorKind kind, std::string message, unsigned bits) {
  return base::Error(kind, std::move(message)).WithPayload(Sentinels{bits});
}

}  // namespace

std::string_view SentinelText(Sentinel s) {
  switch (s) {
    case Sentinel::kNotCSV:
      return "this file is not a CSV";
    case Sentinel::kAccessDatabase:
      return "this file is an Access database";
    case Sentinel::kParadoxTable:
      return "this file is a Paradox table";
    case Sentinel::kProgramFile:
      return "this file is a program, not a table";
    case Sentinel::kTooLarge:
      return "csv is larger than the import limit";
    case Sentinel::kTooManyRows:
      return "csv has more rows than the import limit";
  }
  // Reached for a value that is no single enumerator, such as two sentinels or-ed together.
  return "";
}

bool Is(const base::Error& error, Sentinel s) {
  const Sentinels* p = error.Payload<Sentinels>();
  // A program file carries 1 | 8 = 9: asked for kNotCSV, 9 & 1 is 1 and matches; asked for
  // kTooLarge, 9 & 16 is 0 and does not.
  return p != nullptr && (p->bits & static_cast<unsigned>(s)) != 0;
}

base::Error ErrTooLarge() {
  return Tagged(base::ErrorKind::kTooLarge,
                std::string(SentinelText(Sentinel::kTooLarge)),
                static_cast<unsigned>(Sentinel::kTooLarge));
}

base::Error ErrTooManyRows() {
  return Tagged(base::ErrorKind::kTooLarge,
                std::string(SentinelText(Sentinel::kTooManyRows)),
                static_cast<unsigned>(Sentinel::kTooManyRows));
}

base::Error NotCSV(std::string_view advice) {
  return Tagged(base::ErrorKind::kInvalidArgument,
                fmt::format("{}: {}", SentinelText(Sentinel::kNotCSV), advice),
                static_cast<unsigned>(Sentinel::kNotCSV));
}

// The name opens the sentence exactly as passed in, so the caller hands over the form the user
// should read.
base::Error ProgramFileError(std::string_view base_name) {
  return Tagged(
      base::ErrorKind::kInvalidArgument,
      fmt::format("{} is a program file, not a table of records. Your records "
                  "are in the "
                  "table files - in FoxPro and dBase those end in .dbf. Drop "
                  "one of those, "
                  "or export the table as CSV or Excel and bring that.",
                  base_name),
      static_cast<unsigned>(Sentinel::kNotCSV) |
          static_cast<unsigned>(Sentinel::kProgramFile));
}

base::Error AccessFileError(std::string_view ext) {
  return Tagged(
      base::ErrorKind::kInvalidArgument,
      fmt::format(
          "This is an Access database ({}), and we cannot open those "
          "directly. In Access, right-click the table, choose Export, then "
          "Excel or Text File, and bring that file - one table at a time.",
          ext),
      static_cast<unsigned>(Sentinel::kNotCSV) |
          static_cast<unsigned>(Sentinel::kAccessDatabase));
}

base::Error ParadoxFileError() {
  return Tagged(
      base::ErrorKind::kInvalidArgument,
      "This is a Paradox table file, and we cannot open those directly. In "
      "Paradox, export the table as delimited text and bring that file - one "
      "table at a time.",
      static_cast<unsigned>(Sentinel::kNotCSV) |
          static_cast<unsigned>(Sentinel::kParadoxTable));
}

// The value goes only into the payload. The message stays the fixed sentence and does not quote
// it.
base::Error AmbiguousDateError(std::string value) {
  return base::Error(base::ErrorKind::kInvalidArgument,
                     std::string(kAmbiguousDateMessage))
      .WithPayload(AmbiguousDate{std::move(value)});
}

const AmbiguousDate* AsAmbiguousDate(const base::Error& error) {
  return error.Payload<AmbiguousDate>();
}

}  // namespace orvane::csvload
