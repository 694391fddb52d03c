// Sets up OpenSSL once for this program, before anything else in the process (libcurl, the
// digests) makes it set itself up with its defaults. Any thread; later calls do nothing.
#pragma once

namespace novrel {

void init_crypto_library();

}  // namespace novrel
