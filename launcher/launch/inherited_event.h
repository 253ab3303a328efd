// An event a parent hands to the child it creates: inheritable, its handle
// value in a variable of the environment the child inherits (an inherited
// handle has the same value in the child).
#pragma once
#include <windows.h>

// Parent: a new manual-reset event, unsignalled, whose handle value is set
// in `variable`; null when it cannot be made (the variable is then left
// alone).
HANDLE offer_inherited_event(const char* variable);

// Child: the handle value in `text`, a variable's value, when it has the
// shape of one.
bool parse_inherited_event(const wchar_t* text, HANDLE* handle);
