// The owner query of a reused directory's check, in a file of its own: Wine
// neither stores nor reports another owner, so a test build links a
// stand-in (tests/fixtures/apps/other_owner.cpp) to show the check acts on
// the answer.
#include "launcher/rundir/dir_owner.h"
#include "launcher/rundir/user_sid.h"
#include "launcher/rt/security_api.h"

namespace {

using GetKernelObjectSecurityFn = BOOL(WINAPI*)(HANDLE, SECURITY_INFORMATION,
                                                PSECURITY_DESCRIPTOR, DWORD, DWORD*);

bool same_sid(const BYTE* a, const BYTE* b) {
  if (a[1] != b[1]) return false;
  for (DWORD i = 0; i < sid_length(a); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

// Owned by the process's user, or by the default owner its token gives new
// objects (an elevated administrator's are owned by the Administrators
// group): what this user's own unpacking would have made.
bool is_owned_by_this_user(HANDLE dir) {
  auto get_security = reinterpret_cast<GetKernelObjectSecurityFn>(
      rt::security_function("GetKernelObjectSecurity"));
  alignas(8) BYTE descriptor[64 + SECURITY_MAX_SID_SIZE];
  DWORD needed = 0;
  if (!get_security ||
      !get_security(dir, OWNER_SECURITY_INFORMATION, descriptor, sizeof descriptor, &needed))
    return false;
  // Self-relative: the owner's offset at byte 4.
  const DWORD owner_at = *reinterpret_cast<const DWORD*>(descriptor + 4);
  if (owner_at == 0 || owner_at + 8 > sizeof descriptor) return false;
  const BYTE* owner = descriptor + owner_at;
  if (owner[1] > SID_MAX_SUB_AUTHORITIES || owner_at + sid_length(owner) > sizeof descriptor)
    return false;
  BYTE sid[SECURITY_MAX_SID_SIZE];
  return (token_sid(TokenUser, sid, sizeof sid) && same_sid(owner, sid)) ||
         (token_sid(TokenOwner, sid, sizeof sid) && same_sid(owner, sid));
}

