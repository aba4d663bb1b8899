// Replaces an entry of the table of system calls (output/system/system_calls.h)
// for the life of the object, then puts back what was there.
//
//   ScopedSystemCall no_links(&system_calls.linkat, RefuseLinks);
#ifndef CCDMORPH_SCOPED_SYSTEM_CALL_H
#define CCDMORPH_SCOPED_SYSTEM_CALL_H

#include <type_traits>

// `call` is a function, or a lambda that captures nothing.
template <typename Call>
class ScopedSystemCall {
 public:
  ScopedSystemCall(Call *slot, std::type_identity_t<Call> call)
      : slot_(slot), before_(*slot) {
    *slot = call;
  }
  ScopedSystemCall(const ScopedSystemCall &) = delete;
  ScopedSystemCall &operator=(const ScopedSystemCall &) = delete;
  ~ScopedSystemCall() { *slot_ = before_; }

 private:
  Call *slot_;
  Call before_;
};

#endif
