#include "core/digest/crypto_library.h"

#include <openssl/crypto.h>

namespace novrel {

void init_crypto_library() {
  // OpenSSL's own set-up is once-only per step, so the choices made by this first call hold
  // for libcurl's later one. The text table of libcrypto's error codes is left out: loading
  // it makes about half a megabyte of the library resident for a program that only reports
  // transfer failures, and libssl's reason texts (the ones a TLS failure shows) still load.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr);
}

}  // namespace novrel
