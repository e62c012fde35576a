// SHA-256 from the system's own cryptography (CNG), so the Windows build needs no crypto library.
#include <windows.h>

#include <bcrypt.h>

#include "Sha256.h"

namespace brenvo::flash {

std::optional<std::string> Sha256Hex(const std::vector<std::uint8_t>& bytes) {
    constexpr ULONG DIGEST_SIZE = 32;
    // BCryptHash takes a ULONG length: larger inputs would need the incremental calls, and no image
    // comes near it.
    if (bytes.size() > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return std::nullopt;
    }
    UCHAR digest[DIGEST_SIZE];
    const NTSTATUS status = BCryptHash(algorithm, nullptr, 0, const_cast<PUCHAR>(bytes.data()),
                                       static_cast<ULONG>(bytes.size()), digest, DIGEST_SIZE);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!BCRYPT_SUCCESS(status)) {
        return std::nullopt;
    }
    constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (const UCHAR byte : digest) {
        hex += DIGITS[byte >> 4];
        hex += DIGITS[byte & 0x0F];
    }
    return hex;
}

}  // namespace brenvo::flash
