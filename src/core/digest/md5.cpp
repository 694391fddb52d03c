/*
 * Computes the MD5 of a byte string with OpenSSL's one-shot EVP digest after setting OpenSSL up,
 * and spells the raw bytes as upper-case hexadecimal digits, two per byte with the high half
 * first.
 */
#include "core/digest/md5.h"

#include <openssl/evp.h>

#include "core/digest/crypto_library.h"

namespace novrel {

std::string md5_raw(std::string_view bytes) {
  init_crypto_library();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string md5_hex_upper(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  for (char c : md5_raw(bytes)) {
    const auto byte = static_cast<unsigned char>(c);
    result += kHex[byte >> 4];
    result += kHex[byte & 0x0F];
  }
  return result;
}

}  // namespace novrel
