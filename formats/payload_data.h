// The embedded payload, defined by the object the packer generates for each
// application: the bytes and their exact length.
#pragma once
#include <stdint.h>

extern "C" const unsigned char payload_data[];
extern "C" const uint64_t payload_size;
