/*
 * Hashes a file with nettle's SHA-256, reading it in 64 KiB blocks, and turns the digest into hex
 * through EventLog::Hex. A file that cannot be opened, or a stream that goes bad, gives nullopt.
 */
#include "sim/Sha256.h"

#include "sim/EventLog.h"

#include <nettle/sha2.h>

#include <fstream>
#include <vector>

namespace kfw::sim {

std::optional<std::string> Sha256OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    sha256_ctx ctx;
    sha256_init(&ctx);
    std::vector<char> block(64 * 1024);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last read sets failbit with a partial count, so that count is hashed before the loop
        // ends; only badbit counts as failure.
        const auto got = in.gcount();
        if (got > 0)
            sha256_update(&ctx, static_cast<size_t>(got), reinterpret_cast<const uint8_t*>(block.data()));
    }
    if (in.bad())
        return std::nullopt;
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return EventLog::Hex(digest, sizeof digest);
}

} // namespace kfw::sim
