// The token and security-descriptor queries the launcher makes, bound at
// run time. Windows 7 and later implement them in KERNELBASE, which every
// process has loaded before its first instruction, and ADVAPI32 only passes
// them on: so a start that checks a reused directory's owner loads no
// library for it. Under Wine, loading ADVAPI32 also waits for any other
// thread's library load.
#pragma once

namespace rt {

// The named function from KERNELBASE, or from ADVAPI32 (loaded from the
// system folder) where KERNELBASE lacks it; null when neither has it.
void* security_function(const char* name);

}  // namespace rt
