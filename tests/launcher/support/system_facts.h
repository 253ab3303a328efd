// Facts about the system the tests run on.
#pragma once
#include <string>

// True under Wine, whose ntdll exports wine_get_version.
bool running_under_wine();
// The SID of the user this process runs as, in its S-1-... text form.
std::wstring current_user_sid();
