// Shared by the browser tests' seed tools: opens an app's database the way
// the program would, through the profile's registry, with the key of an
// encrypted app read from the profile's key files (the tests run with
// ORVANE_KEYSTORE=file).
#ifndef ORVANE_TESTS_WEB_SEED_OPEN_H_
#define ORVANE_TESTS_WEB_SEED_OPEN_H_

#include <memory>
#include <string>

#include "appdb/appdb.h"
#include "base/error.h"

namespace orvane::seed {

base::Result<std::shared_ptr<appdb::DB>> OpenAppDb(const std::string& dir,
                                                   const std::string& app);

}  // namespace orvane::seed

#endif  // ORVANE_TESTS_WEB_SEED_OPEN_H_
