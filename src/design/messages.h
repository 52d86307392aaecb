// Every sentence of the design package that people read, in one place, so that
// the exact wording (typographic dashes and ellipses included) is written once
// and tested once. The placeholders are fmt's {}; values that the sentence
// quotes are passed already quoted.
#ifndef ORVANE_DESIGN_MESSAGES_H_
#define ORVANE_DESIGN_MESSAGES_H_

#include <string_view>

namespace orvane::design::msg {

// Payload codec.
inline constexpr std::string_view kEncodePayload = "encode design payload";
inline constexpr std::string_view kDecodeDesignPayload =
    "decode design payload";
inline constexpr std::string_view kDecodePayload = "decode payload";

// Filters.
inline constexpr std::string_view kFilterNilChild = "filter: nil child";
inline constexpr std::string_view kFilterNoField =
    "filter: condition without a field";
// The template has no quotation marks of its own, so an operator passed bare would also be shown
// bare.
inline constexpr std::string_view kFilterUnknownOp =
    "filter: unknown operator {}";
// The placeholder is the operator, not the values it was given.
inline constexpr std::string_view kFilterNeedsList =
    "filter: {} needs a list of values";
inline constexpr std::string_view kFilterUnknownWindow =
    "filter: unknown time window {}";
inline constexpr std::string_view kFilterUnknownKind =
    "filter: unknown kind {}";

// Form access rules. The dash is an em dash with a space on each side.
inline constexpr std::string_view kAccessGrantsNobody =
    "form {}: {} rule {}: grants nobody \u2014 add people, groups, roles, or a "
    "person field";
// Four values fill this by position: the form, the word in front of "rule", the rule, then the
// audience entry. Any text fits any placeholder, so two swapped strings give a wrong sentence and
// no error. The three prefixes are fixed words and have to be kept in step with the check by hand.
inline constexpr std::string_view kAccessBadAudience =
    "form {}: {} rule {}: audience entry {} is not a user:, group:, or role: "
    "identity";
inline constexpr std::string_view kAccessNoField =
    "form {}: {} rule {}: field {} does not exist on this form";
// Adjacent literals are joined with nothing between them, so each piece carries its own trailing
// space; without the one after "and group fields" the text would run on as "fieldscan". The field
// comes before its type, as in: field "qty" is a number field.
inline constexpr std::string_view kAccessFieldType =
    "form {}: {} rule {}: field {} is a {} field \u2014 only person, people, "
    "and group fields "
    "can grant access";
inline constexpr std::string_view kAccessNoConditionField =
    "form {}: {} rule {}: condition field {} does not exist on this form";
// The field types a condition may use are fixed words here, so accepting another type means
// editing this sentence too.
inline constexpr std::string_view kAccessConditionType =
    "form {}: {} rule {}: condition field {} is a {} field \u2014 conditions "
    "work on select, "
    "multiselect, and checkbox fields";
inline constexpr std::string_view kAccessConditionNoValues =
    "form {}: {} rule {}: condition on {} has no values";
inline constexpr std::string_view kAccessCheckboxValue =
    "form {}: {} rule {}: condition value {} \u2014 a checkbox is true or "
    "false";
// The value goes before the field, so the last two arguments are value, then field.
inline constexpr std::string_view kAccessNotAnOption =
    "form {}: {} rule {}: condition value {} is not an option of field {}";

// Application.
inline constexpr std::string_view kAppNil = "application: nil";
inline constexpr std::string_view kAppMissingName = "application: missing name";
inline constexpr std::string_view kAppDocTypeNoName =
    "application: document type without a name";
inline constexpr std::string_view kAppDuplicateDocType =
    "application: duplicate document type {}";
inline constexpr std::string_view kAppRoleNoName =
    "application: role without a name";
inline constexpr std::string_view kAppDuplicateRole =
    "application: duplicate role {}";
inline constexpr std::string_view kAppNavNoTarget =
    "application: navigation item without a view or dashboard reference";

// Forms.
inline constexpr std::string_view kFormNil = "form: nil";
inline constexpr std::string_view kFormNoType = "form: missing document type";
// The field has no name to show, so the second value must identify it some other way, such as by
// its place in the list.
inline constexpr std::string_view kFormFieldNoName =
    "form {}: field {}: missing field name";
inline constexpr std::string_view kFormDuplicateField =
    "form {}: duplicate field name {}";
inline constexpr std::string_view kFormUnknownType =
    "form {}: field {}: unknown field type {}";
inline constexpr std::string_view kFormUnknownSection =
    "form {}: field {}: unknown section {}";
inline constexpr std::string_view kFormRefNoTarget =
    "form {}: field {}: reference field requires a target type";
inline constexpr std::string_view kFormComputedNoExpr =
    "form {}: field {}: computed field requires an expression name";
// Worded for bounds such as a smallest of 10 and a largest of 5. Equal bounds, say 5 and 5, are
// not described by it.
inline constexpr std::string_view kFormMinAboveMax =
    "form {}: field {}: the smallest allowed is above the largest allowed";
// The last value is a whole message of its own. With kFilterNoField there, the end reads "filter:
// condition without a field".
inline constexpr std::string_view kFormFieldCondition = "form {}: field {}: {}";
inline constexpr std::string_view kFormDuplicateOption =
    "form {}: field {}: duplicate option value {}";
inline constexpr std::string_view kFormChildNoType =
    "form {}: child collection missing document type";

// Quick add. The ellipsis is one character (U+2026).
inline constexpr std::string_view kEllipsis = "\u2026";

// Record checks.
inline constexpr std::string_view kRecRequired = "{} is required";
// The sentences about a bad value take the field first and the entered value second, as in: Email:
// "bob" is not a valid email address.
inline constexpr std::string_view kRecEmail =
    "{}: {} is not a valid email address";
inline constexpr std::string_view kRecPhone =
    "{}: {} is not a valid phone number";
inline constexpr std::string_view kRecURL = "{}: {} is not a valid URL";
inline constexpr std::string_view kRecNumber = "{}: {} is not a number";
inline constexpr std::string_view kRecDate = "{}: {} is not a date";
// Takes the field alone, unlike its neighbours. fmt ignores surplus arguments, so a value passed
// along as well would silently not appear.
inline constexpr std::string_view kRecCheckbox =
    "{}: a checkbox is either ticked or not";
inline constexpr std::string_view kRecSelect = "{}: {} is not a listed option";
// The wording equals kRecSelect; a change to one has to be made to both if they are to stay alike.
inline constexpr std::string_view kRecMultiselect =
    "{}: {} is not a listed option";
inline constexpr std::string_view kRecFormat =
    "{}: {} must look like {} (# is a number, ? is a letter)";
// The bound itself is allowed: with a minimum of 5, the wording accepts 5 and turns down 4. The
// values are the field, the entry, then the bound, and kRecMax takes them in the same order.
inline constexpr std::string_view kRecMin = "{}: {} must be {} or more";
inline constexpr std::string_view kRecMax = "{}: {} must be {} or less";

// Views.
inline constexpr std::string_view kViewNil = "view: nil";
inline constexpr std::string_view kViewNoName = "view: missing name";
inline constexpr std::string_view kViewNoType =
    "view {}: missing document type";
inline constexpr std::string_view kViewUnknownType =
    "view {}: unknown document type {}";
inline constexpr std::string_view kViewUnknownMode =
    "view {}: unknown display mode {}";
// Wraps a complete message after the view's name, so the inner text should not name the view
// again.
inline constexpr std::string_view kViewFilter = "view {}: {}";
inline constexpr std::string_view kViewColumnNoField =
    "view {}: column without a field";
inline constexpr std::string_view kViewSortNoField =
    "view {}: sort key without a field";

// Dashboards. The first {} is the card's name (cardName).
inline constexpr std::string_view kDashNil = "dashboard: nil";
inline constexpr std::string_view kDashNoName = "dashboard: name is required";
// Yields text that fits the first placeholder of the card sentences: 3 gives "card 3", and
// kCardNoID then reads "card 3 has no id".
inline constexpr std::string_view kCardNumbered = "card {}";
inline constexpr std::string_view kCardNoID = "{} has no id";
inline constexpr std::string_view kCardSameID =
    "{} has the same id as an earlier card";
// The value in brackets is the list of kinds that are allowed, passed in ready to read.
inline constexpr std::string_view kCardBadKind =
    "{} is not a kind of card a dashboard can show ({})";
// Four values in this order: the card, the refused size, the card's kind, and the sizes that kind
// can have.
inline constexpr std::string_view kCardBadSize =
    "{} cannot be {}: a {} card can be {}";
// The last value follows "which is not", so a list of choices has to be joined with "or" to read
// well, as in "sum, average or count". The same holds for kCardBadBucket.
inline constexpr std::string_view kCardBadAgg =
    "{} calculates {}, which is not {}";
inline constexpr std::string_view kCardBadBucket =
    "{} groups dates by {}, which is not {}";
// The part after the colon is the filter's own message in full.
inline constexpr std::string_view kCardBadFilter =
    "{} has a filter that cannot run: {}";
// This is for a card that follows a collection, and kCardUnknownCollection for one that reads it.
// Neither has a placeholder for the collection, so the card is all the reader has to go by.
inline constexpr std::string_view kCardUnknownFollowed =
    "{} follows a collection this app does not have";
inline constexpr std::string_view kCardTableNoView =
    "{} is a table with no view to show";
inline constexpr std::string_view kCardNoCollection =
    "{} has no collection chosen";
inline constexpr std::string_view kCardUnknownCollection =
    "{} reads a collection this app does not have";
inline constexpr std::string_view kCardNothingToGroup =
    "{} is a chart with nothing to group by";
inline constexpr std::string_view kCardNoDate =
    "{} is a line chart with no date to follow";
inline constexpr std::string_view kCardNoAgg =
    "{} is a stat with no calculation chosen";
inline constexpr std::string_view kCardNoSumField = "{} has no field to add up";
inline constexpr std::string_view kCardNoAvgField =
    "{} has no field to average";

// Workflows.
inline constexpr std::string_view kWorkflowNilPayload =
    "parse workflow: nil payload";
inline constexpr std::string_view kWorkflowNil = "workflow: nil";
inline constexpr std::string_view kWorkflowNoName = "workflow: missing name";
inline constexpr std::string_view kWorkflowNoTrigger =
    "workflow {}: missing trigger";

// Overlays and lenses (a viewer's own filter, sort and grouping).
inline constexpr std::string_view kOverlayTooLarge = "overlay filter too large";
inline constexpr std::string_view kOverlayTooManyConditions =
    "overlay filter has {} conditions (max {})";
// The number found comes first and the limit second: 12 and 10 give "overlay filter has 12
// conditions (max 10)".
inline constexpr std::string_view kOverlayUnknownField =
    "unknown filter field {}";
inline constexpr std::string_view kOverlayNotDate = "{} is not a date field";
inline constexpr std::string_view kOverlayUnknownSort = "unknown sort field {}";
inline constexpr std::string_view kOverlayCannotGroup = "cannot group by {}";

// View data.
inline constexpr std::string_view kComputeNilView = "compute view: nil view";

}  // namespace orvane::design::msg

#endif  // ORVANE_DESIGN_MESSAGES_H_
