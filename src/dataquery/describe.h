// The plain-English answer to a data question: a count with its share, sample
// titles, a tally per group, a figure, the single winner of a question for the
// most or the highest, or the looked-up fields of a few records. Names of
// record types, fields, choices, people and referenced records come from a
// labeler; BundleLabels builds them from an app's design. Pure text work: the
// sentences are fixed English and nothing here fails.
#ifndef ORVANE_DATAQUERY_DESCRIBE_H_
#define ORVANE_DATAQUERY_DESCRIBE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "dataquery/query.h"
#include "design/bundle.h"

namespace orvane::dataquery {

// Every call takes the question's record type first.
class Labeler {
 public:
  virtual ~Labeler() = default;
  // The type's name: singular for a count of 1, plural otherwise.
  virtual std::string Collection(std::string_view type, int64_t n) const = 0;
  // A field's display label.
  virtual std::string Field(std::string_view type,
                            std::string_view field) const = 0;
};

// Offered by a labeler that can also write figures and stored values.
class ValueLabeler {
 public:
  virtual ~ValueLabeler() = default;
  virtual std::string Number(std::string_view type, std::string_view field,
                             double x) const = 0;
  virtual std::string Value(std::string_view type, std::string_view field,
                            std::string_view raw) const = 0;
};

// Offered by a labeler that knows field types ("date", "currency", ...; empty
// for no such field).
class TypedLabeler {
 public:
  virtual ~TypedLabeler() = default;
  virtual std::string FieldType(std::string_view type,
                                std::string_view field) const = 0;
};

// The answer; lines of a list are separated by line feeds, and the text never
// ends with one.
std::string Describe(const Labeler& labeler, const Query& q, const Result& r);

// The label of a period key: "day" 2024-03-05 -> "Mar 5, 2024", "week"
// 2024-W09 -> "week 9 of 2024", "month" 2024-03 -> "Mar 2024"; any other
// word or key comes back unchanged.
std::string BucketLabel(std::string_view bucket, std::string_view key);

// A figure with no fractional part as a whole number, otherwise with two
// decimals less trailing zeros (2.5, 2.25; 2.004 gives 2).
std::string PlainFigure(double x);

// "1234567.50" -> "1,234,567.50"; a leading minus stays in front.
std::string GroupThousands(std::string_view decimal);

// Labels from an app's design. Each part may be absent.
class BundleLabels final : public Labeler,
                           public ValueLabeler,
                           public TypedLabeler {
 public:
  // A referenced record's title, and whether one was found.
  using TitleLookup =
      std::function<std::pair<std::string, bool>(std::string_view id)>;
  // A person's name ("" when unknown) for an identity text ("user:...").
  using PersonLookup = std::function<std::string(std::string_view identity)>;

  BundleLabels(const design::Bundle* bundle, TitleLookup titles,
               PersonLookup people)
      : bundle_(bundle),
        titles_(std::move(titles)),
        people_(std::move(people)) {}

  std::string Collection(std::string_view type, int64_t n) const override;
  std::string Field(std::string_view type,
                    std::string_view field) const override;
  std::string FieldType(std::string_view type,
                        std::string_view field) const override;
  std::string Number(std::string_view type, std::string_view field,
                     double x) const override;
  std::string Value(std::string_view type, std::string_view field,
                    std::string_view raw) const override;

 private:
  const design::Field* Find(std::string_view type,
                            std::string_view field) const;

  const design::Bundle* bundle_;
  TitleLookup titles_;
  PersonLookup people_;
};

}  // namespace orvane::dataquery

#endif  // ORVANE_DATAQUERY_DESCRIBE_H_
