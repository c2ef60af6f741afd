// Error texts and account ids from Windows calls, for sync's messages; the
// UTF-16 conversions are common's.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/windows_text.hpp"

namespace syncsvc {

// By its short name, as every Windows file of sync calls it.
using common::utf8;

// "Access is denied (error 5)".
std::string windows_error_text(DWORD code);

// "S-1-5-32-544"; "(unreadable account id)" when Windows cannot write it.
std::string sid_text(PSID sid);

// The user account of this process's token, as SID bytes; empty when it
// cannot be read.
std::vector<BYTE> process_user_sid();

}  // namespace syncsvc
