// MD5 (RFC 1321) and SHA-256 digests through OpenSSL; its own library so that only its users
// link OpenSSL. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace novrel {

// 32 upper-case hexadecimal digits of the MD5 of `bytes`.
std::string md5_hex_upper(std::string_view bytes);
// 16 raw bytes of the MD5 of `bytes`.
std::string md5_raw(std::string_view bytes);
// 32 raw bytes of the SHA-256 of `bytes`.
std::string sha256_raw(std::string_view bytes);

}  // namespace novrel
