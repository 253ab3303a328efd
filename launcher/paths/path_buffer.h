// The size of the launcher's path buffers.
#pragma once

constexpr int path_capacity = 4096;  // UTF-16 units, terminator included
using PathBuffer = wchar_t[path_capacity];
