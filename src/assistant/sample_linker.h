// A new app's example records link to each other the way a person writes
// them, by title (an order names its customer), and often leave out who owns
// them. The linker creates records others link to first, turns each link
// title into the id of the record created under it, drops links it cannot
// resolve and fills required person fields with the creator.
#ifndef ORVANE_ASSISTANT_SAMPLE_LINKER_H_
#define ORVANE_ASSISTANT_SAMPLE_LINKER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assistant/record_work.h"
#include "design/application.h"
#include "design/form.h"

namespace orvane::assistant {

class TitleSampleLinker : public SampleLinker {
 public:
  TitleSampleLinker(const design::Application& app,
                    const std::vector<design::Form>& forms,
                    std::string creator);

  std::vector<SampleDoc> Order(std::vector<SampleDoc> docs) override;
  json::Object Resolve(std::string_view collection, std::string_view title,
                       const json::Object& payload) override;
  void Record(std::string_view collection, std::string_view title,
              const json::Object& payload, std::string_view id) override;

 private:
  struct Link {
    std::string field;
    std::vector<std::string> targets;
  };
  struct Person {
    std::string field;
    bool many = false;  // a "people" field
  };
  // The id created under a title in one of the targets, or empty.
  std::string Lookup(const std::vector<std::string>& targets,
                     std::string_view title) const;

  std::map<std::string, std::vector<Link>, std::less<>> links_;
  std::map<std::string, std::string, std::less<>> title_fields_;
  std::map<std::string, std::vector<Person>, std::less<>> people_;
  std::map<std::string, std::map<std::string, std::string>, std::less<>>
      created_;
  std::string creator_;
};

// The text trimmed and lower-cased.
std::string NormTitle(std::string_view title);
// Absent, null, an empty list or blank text.
bool EmptySampleValue(const json::Value* v);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_SAMPLE_LINKER_H_
