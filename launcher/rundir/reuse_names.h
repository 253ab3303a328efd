// The names of a reused folder's directories: <stem>-<digest>, one per
// version of an application, the stem its company and product folder's.
#pragma once

// Behind "<stem>-": the digest's hexadecimal digits; returns what follows
// them, null when they are not there.
const wchar_t* skip_digest(const wchar_t* p);
// Behind `text` at p; null when p does not start with it.
const wchar_t* skip_text(const wchar_t* p, const wchar_t* text);

// The stem of the published directory `target` (its name without the
// digest, keeping the "-") into `stem` (path_capacity units); false when
// the name has no digest to go by.
bool version_stem(const wchar_t* target, wchar_t* stem);

// `name` is <stem><digest>, and not `own`: another version's directory.
bool is_other_version_name(const wchar_t* name, const wchar_t* stem, const wchar_t* own);

// `name` is <anything>-<digest>, and not `own`: the directory of another
// version of the application, or of another payload of the same version,
// in the same folder; `digest` is set to where its digest starts.
bool is_version_dir_name(const wchar_t* name, const wchar_t* own, const wchar_t** digest);
