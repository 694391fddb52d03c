/*
 * Computes MD5 and SHA-256 of a byte string with OpenSSL's one-shot EVP digest. A shared helper
 * makes sure OpenSSL was set up first. The hex form writes each raw byte as two upper-case digits.
 */
#include "core/digest/digest.h"

#include <openssl/evp.h>

#include "core/digest/crypto_library.h"

namespace novrel {
namespace {

std::string raw_digest(std::string_view bytes, const EVP_MD* kind) {
  init_crypto_library();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

std::string md5_raw(std::string_view bytes) {
  return raw_digest(bytes, EVP_md5());
}

std::string sha256_raw(std::string_view bytes) {
  return raw_digest(bytes, EVP_sha256());
}

std::string md5_hex_upper(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  for (char c : md5_raw(bytes)) {
    const auto byte = static_cast<unsigned char>(c);
    // High half of the byte first: a byte 0xA5 becomes "A5".
    result += kHex[byte >> 4];
    result += kHex[byte & 0x0F];
  }
  return result;
}

}  // namespace novrel
