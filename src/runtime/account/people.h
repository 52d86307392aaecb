// The people an app's workflows and labels can name: this device's user, and
// for an app on a hosted server the members the server lists. The directory is
// filled once, at its first use, and kept while the app stays open; members
// added on the server later are seen when the app is opened again.
#ifndef ORVANE_RUNTIME_ACCOUNT_PEOPLE_H_
#define ORVANE_RUNTIME_ACCOUNT_PEOPLE_H_

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "workflows/env.h"

namespace orvane::runtime {

struct Person {
  std::string id;  // "user:" and the user's UUID, or "group:" and its id
  std::string name;
  std::string email;
};

class People : public workflows::PeopleLookup {
 public:
  // The members another source knows (the hosted server); empty on failure.
  using Fetch = std::function<std::vector<Person>()>;

  explicit People(Person self, Fetch fetch = nullptr)
      : self_(std::move(self)), fetch_(std::move(fetch)) {}

  const Person& Self() const { return self_; }
  // Everyone known, self first.
  std::vector<Person> All();

  std::string Email(std::string_view identity) override;
  // The directory holds no group memberships.
  std::vector<std::string> Members(std::string_view group) override;
  std::string Name(std::string_view identity) override;

 private:
  void Load();

  Person self_;
  Fetch fetch_;
  std::once_flag once_;
  std::map<std::string, Person, std::less<>> members_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ACCOUNT_PEOPLE_H_
