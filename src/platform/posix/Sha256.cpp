// SHA-256 from OpenSSL's libcrypto, through its EVP digest interface.
#include "Sha256.h"

#include <openssl/evp.h>

#include <memory>

namespace brenvo::flash {

std::optional<std::string> Sha256Hex(const std::vector<std::uint8_t>& bytes) {
    // The context is freed on every return, the failed ones included.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The order matters: || stops at the first step that fails, so digest and length are read only
    // after the final step has set them.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return std::nullopt;
    }
    constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half goes first and zeros are kept: 0x0A becomes "0a", two digits for each
        // byte.
        hex += DIGITS[digest[i] >> 4];
        hex += DIGITS[digest[i] & 0x0F];
    }
    return hex;
}

}  // namespace brenvo::flash
