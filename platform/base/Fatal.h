#pragma once
// The end of the program for a condition the system treats as fatal: the message on standard
// error, then abort. Every layer ends through here (foundation::fatal adds its print lock).

#include <string>

namespace base {

[[noreturn]] void fatal(const std::string& message);

}  // namespace base
