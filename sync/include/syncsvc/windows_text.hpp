// Text and account ids from Windows calls, for sync's messages: one home for
// the conversions the service's files share.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace syncsvc {

// UTF-16 from Windows to the UTF-8 of sync's console and log.
std::string utf8(const std::wstring& text);

// "Access is denied (error 5)".
std::string windows_error_text(DWORD code);

// "S-1-5-32-544"; "(unreadable account id)" when Windows cannot write it.
std::string sid_text(PSID sid);

// The user account of this process's token, as SID bytes; empty when it
// cannot be read.
std::vector<BYTE> process_user_sid();

}  // namespace syncsvc
