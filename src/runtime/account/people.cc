#include "runtime/account/people.h"

namespace orvane::runtime {

void People::Load() {
  // std::call_once makes a second first use wait for the fill instead of
  // reading a half-filled table.
  std::call_once(once_, [this] {
    if (!self_.id.empty()) members_[self_.id] = self_;
    if (!fetch_) return;
    for (Person& p : fetch_()) {
      std::string id = p.id;
      members_[id] = std::move(p);
    }
  });
}

std::vector<Person> People::All() {
  Load();
  std::vector<Person> out;
  if (!self_.id.empty()) {
    if (auto it = members_.find(self_.id); it != members_.end())
      out.push_back(it->second);
  }
  for (const auto& [id, p] : members_) {
    if (id != self_.id) out.push_back(p);
  }
  return out;
}

std::string People::Email(std::string_view identity) {
  Load();
  auto it = members_.find(identity);
  return it == members_.end() ? "" : it->second.email;
}

std::vector<std::string> People::Members(std::string_view) { return {}; }

std::string People::Name(std::string_view identity) {
  Load();
  auto it = members_.find(identity);
  return it == members_.end() ? "" : it->second.name;
}

}  // namespace orvane::runtime
