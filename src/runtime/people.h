// The people an app's workflows and labels can name: this device's user as
// "self". The members of a hosted app join the directory once the sync client
// can list them.
#ifndef ORVANE_RUNTIME_PEOPLE_H_
#define ORVANE_RUNTIME_PEOPLE_H_

#include <string>
#include <vector>

namespace orvane::runtime {

struct Person {
  std::string id;  // "user:" and the user's UUID
  std::string name;
  std::string email;
};

class People {
 public:
  explicit People(Person self) : self_(std::move(self)) {}
  const Person& Self() const { return self_; }
  // Everyone known, self first.
  std::vector<Person> All() const { return {self_}; }

 private:
  Person self_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_PEOPLE_H_
