// The security descriptor is put together by hand, in self-relative form,
// so the image needs nothing from ADVAPI32 but the token queries of
// launcher/rundir/user_sid.h.
#include "launcher/rundir/private_dir.h"
#include "launcher/rundir/user_sid.h"
#include <windows.h>

namespace {

constexpr DWORD full_access = FILE_ALL_ACCESS;
constexpr BYTE inherit_to_all = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
// S-1-5-18, the local system account.
constexpr BYTE system_sid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};

// Large enough for the header, the list and two entries with the longest SID
// (8 bytes plus 15 sub-authorities of 4 bytes).
constexpr DWORD descriptor_capacity = 20 + 8 + 2 * (8 + 68);

struct Writer {
  BYTE* bytes;
  DWORD length;
  void put(const void* data, DWORD size) {
    const BYTE* from = static_cast<const BYTE*>(data);
    for (DWORD i = 0; i < size; ++i) bytes[length++] = from[i];
  }
  void put16(WORD value) { put(&value, sizeof value); }
  void put32(DWORD value) { put(&value, sizeof value); }
};

void put_allow_entry(Writer* out, const BYTE* sid) {
  BYTE header[2] = {ACCESS_ALLOWED_ACE_TYPE, inherit_to_all};
  out->put(header, 2);
  out->put16(static_cast<WORD>(8 + sid_length(sid)));
  out->put32(full_access);
  out->put(sid, sid_length(sid));
}

// Self-relative descriptor: no owner or group (the token's defaults apply),
// a protected list so nothing is inherited from the parent folder.
DWORD build_descriptor(BYTE* bytes, const BYTE* user_sid) {
  DWORD list_size = 8 + (8 + sid_length(system_sid)) + (8 + sid_length(user_sid));
  Writer out = {bytes, 0};
  const BYTE revision[2] = {SECURITY_DESCRIPTOR_REVISION, 0};
  out.put(revision, 2);
  out.put16(SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_DACL_PROTECTED);
  out.put32(0);   // owner
  out.put32(0);   // group
  out.put32(0);   // system list
  out.put32(20);  // access list, right behind the header
  const BYTE list_header[2] = {ACL_REVISION, 0};
  out.put(list_header, 2);
  out.put16(static_cast<WORD>(list_size));
  out.put16(2);
  out.put16(0);
  put_allow_entry(&out, system_sid);
  put_allow_entry(&out, user_sid);
  return out.length;
}

}  // namespace

bool create_private_dir(const wchar_t* path) {
  BYTE user_sid[SECURITY_MAX_SID_SIZE];
  if (!token_sid(TokenUser, user_sid, sizeof user_sid)) return false;
  alignas(8) BYTE descriptor[descriptor_capacity];
  build_descriptor(descriptor, user_sid);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  // Exclusive: a directory or file that is already there, whoever made it,
  // is never taken over.
  return CreateDirectoryW(path, &attributes) != 0;
}
