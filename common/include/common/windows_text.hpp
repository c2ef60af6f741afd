// Text to and from Windows calls, which speak UTF-16 where our messages, logs
// and settings are UTF-8. Windows only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace common {

// UTF-16 from Windows as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8(const std::wstring& text);

// UTF-8 as the UTF-16 Windows calls take; invalid bytes become U+FFFD.
std::wstring wide(const std::string& text);

// "BUILTIN\Administrators", or the bare name of an account without a
// domain; nullopt when Windows cannot name the account.
std::optional<std::string> account_name(PSID sid);

}  // namespace common
