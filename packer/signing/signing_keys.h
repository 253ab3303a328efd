// Reads the signing key and certificate the way osslsigncode will, so that a
// missing file, a wrong password or a certificate of another key is reported
// in one line naming the file, before anything is built or written.
#pragma once
#include "packer/signing/signing.h"

// PackError for the first problem found.
void check_signing_keys(const SigningOptions& options);
