// The security identifiers of the process's own user, from its token. The
// image does not import the token queries: they are bound at run time
// (launcher/rt/security_api.h).
#pragma once
#include <windows.h>

// Bytes of a SID: 8 plus 4 per sub-authority.
DWORD sid_length(const BYTE* sid);

// Copies the token's user (TokenUser) or default owner for new objects
// (TokenOwner) into `sid`, which has room for `capacity` bytes. False when
// the token cannot be read or the SID does not fit.
bool token_sid(TOKEN_INFORMATION_CLASS which, BYTE* sid, DWORD capacity);
