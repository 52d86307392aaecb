// The handlers the server binds to the route table, kept by HandlerId: a
// family of handlers fills its own keys, and the server looks each route's
// key up once when it builds its routes.
#ifndef ORVANE_RUNTIME_API_HANDLER_TABLE_H_
#define ORVANE_RUNTIME_API_HANDLER_TABLE_H_

#include <array>
#include <functional>

#include "runtime/api/api_host.h"
#include "runtime/http/http.h"
#include "runtime/http/routes.h"

namespace orvane::runtime {

// A handler of the route table: a function of the host that serves it.
using ApiHandler = std::function<void(ApiHost&, ResponseWriter&, Request&)>;

class HandlerTable {
 public:
  // The slot of `id`, empty until a handler is given.
  ApiHandler& operator[](HandlerId id) { return fns_[static_cast<size_t>(id)]; }
  // The handler of `id`, or null when none was given.
  const ApiHandler* Find(HandlerId id) const {
    const ApiHandler& fn = fns_[static_cast<size_t>(id)];
    return fn ? &fn : nullptr;
  }
  // Gives `id` the handler `fn` unless it has one already.
  void SetIfAbsent(HandlerId id, ApiHandler fn) {
    ApiHandler& slot = (*this)[id];
    if (!slot) slot = std::move(fn);
  }

 private:
  std::array<ApiHandler, kHandlerCount> fns_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_HANDLER_TABLE_H_
