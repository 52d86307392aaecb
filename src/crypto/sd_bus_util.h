// Small owners and helpers for sd-bus objects, shared by the keyring client and
// its test stand-in.
#ifndef ORVANE_CRYPTO_SD_BUS_UTIL_H_
#define ORVANE_CRYPTO_SD_BUS_UTIL_H_

#include <systemd/sd-bus.h>

#include <memory>
#include <string>
#include <vector>

namespace orvane::crypto::internal {

struct BusMessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using BusMessagePtr = std::unique_ptr<sd_bus_message, BusMessageUnref>;

struct BusSlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using BusSlotPtr = std::unique_ptr<sd_bus_slot, BusSlotUnref>;

// An sd_bus_error that frees itself.
class BusError {
 public:
  BusError() = default;
  ~BusError() { sd_bus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  sd_bus_error* get() { return &error_; }
  // The error's message, else its name, else the text of the negative errno
  // `r`.
  std::string Text(int r) const;

 private:
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// The text of a negative errno from sd-bus.
std::string ErrnoText(int r);

// Reads an array of object paths ("ao") at the message's read position.
int ReadObjectPaths(sd_bus_message* m, std::vector<std::string>* out);

// Appends an array of object paths ("ao").
int AppendObjectPaths(sd_bus_message* m, const std::vector<std::string>& paths);

}  // namespace orvane::crypto::internal

#endif  // ORVANE_CRYPTO_SD_BUS_UTIL_H_
