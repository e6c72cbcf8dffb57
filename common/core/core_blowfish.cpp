/*
 * Blowfish with 64-bit blocks. BlowfishInit mixes the key into the pi-derived subkeys and S-boxes.
 * Encryption and decryption share one Feistel network over two 32-bit halves. The block and buffer
 * calls turn bytes into big-endian halves through crypt_block. A context must be initialised first
 * and is only read after that, and each 8-byte block is processed on its own (ECB).
 */
#include "common/core/core_blowfish.h"

#include <cstddef>
#include <cstring>
#include <span>
#include <utility>

#include "sdmapi/dv_bytes.h"

namespace {

constexpr int ROUNDS = 16;

inline uint32_t F(const BLOWFISH_CTX *ctx, uint32_t x)
{
    uint32_t a = x >> 24, b = (x >> 16) & 0xFF, c = (x >> 8) & 0xFF, d = x & 0xFF;
    return ((ctx->S[0][a] + ctx->S[1][b]) ^ ctx->S[2][c]) + ctx->S[3][d];
}

// The 16 rounds and the final whitening. Decryption is the same network with
// the subkeys taken from the other end.
template <bool Reverse>
void feistel(const BLOWFISH_CTX *ctx, uint32_t *xl, uint32_t *xr)
{
    // When reversed, index i maps to 17 - i: the rounds use P[17] down to P[2], and the whitening
    // gets P[1] and P[0], undoing encryption step for step.
    auto key = [ctx](int i) { return ctx->P[Reverse ? ROUNDS + 1 - i : i]; };
    uint32_t l = *xl, r = *xr;
    for (int i = 0; i < ROUNDS; ++i) {
        l ^= key(i);
        r ^= F(ctx, l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= key(ROUNDS);
    l ^= key(ROUNDS + 1);
    *xl = l;
    *xr = r;
}

// One block between two 8-byte views; false when either is short.
bool crypt_block(const BLOWFISH_CTX *ctx, std::span<uint8_t> out, std::span<const uint8_t> in, bool decrypt)
{
    // Both halves are read into locals before anything is written, so out may be the same memory
    // as in.
    dv_byte_reader r(in);
    uint32_t l, rr;
    if (!r.be32(l) || !r.be32(rr))
        return false;
    if (decrypt)
        BlowfishDecrypt(ctx, &l, &rr);
    else
        BlowfishEncrypt(ctx, &l, &rr);
    dv_byte_writer w(out);
    return w.be32(l) && w.be32(rr);
}

int16_t crypt_buffer(const BLOWFISH_CTX *ctx, uint8_t *outbuf, const uint8_t *inbuf, uint32_t size, bool decrypt)
{
    if (!ctx || !outbuf || !inbuf)
        return 0;
    // Rounds down to whole blocks: size 20 gives 16, which is two blocks, and the last 4 bytes of
    // outbuf are not written. A 40000-byte buffer is processed in full but reports 32767.
    size_t whole = size_t(size) / 8 * 8;
    std::span<const uint8_t> in(inbuf, whole);
    std::span<uint8_t> out(outbuf, whole);
    for (size_t off = 0; off < whole; off += 8)
        crypt_block(ctx, out.subspan(off, 8), in.subspan(off, 8), decrypt);
    return whole > 32767 ? int16_t(32767) : int16_t(whole);
}

} // namespace

void BlowfishInit(BLOWFISH_CTX *ctx, const uint8_t *key, int16_t keyLen)
{
    if (!ctx)
        return;
    std::memcpy(ctx->S, ORIG_S, sizeof ctx->S);
    // An empty key leaves the subkeys as they start rather than dividing by
    // its length.
    size_t len = key && keyLen > 0 ? size_t(keyLen) : 0;
    // j keeps running across subkeys, so a 3-byte key k0 k1 k2 gives P[0] from k0 k1 k2 k0 and
    // P[1] from k1 k2 k0 k1.
    size_t j = 0;
    for (int i = 0; i < ROUNDS + 2; ++i) {
        uint32_t data = 0;
        for (int k = 0; k < 4 && len; ++k) {
            data = (data << 8) | key[j];
            j = (j + 1) % len;
        }
        ctx->P[i] = ORIG_P[i] ^ data;
    }
    // Chains encryptions starting from a zero block. Each result replaces the next two subkeys
    // before the following encryption uses them, so the order of these writes is part of the key
    // schedule.
    uint32_t l = 0, r = 0;
    for (int i = 0; i < ROUNDS + 2; i += 2) {
        BlowfishEncrypt(ctx, &l, &r);
        ctx->P[i] = l;
        ctx->P[i + 1] = r;
    }
    for (int box = 0; box < 4; ++box) {
        for (int i = 0; i < 256; i += 2) {
            BlowfishEncrypt(ctx, &l, &r);
            ctx->S[box][i] = l;
            ctx->S[box][i + 1] = r;
        }
    }
}

void BlowfishEncrypt(const BLOWFISH_CTX *ctx, uint32_t *xl, uint32_t *xr) { feistel<false>(ctx, xl, xr); }

void BlowfishDecrypt(const BLOWFISH_CTX *ctx, uint32_t *xl, uint32_t *xr) { feistel<true>(ctx, xl, xr); }

void BlowfishEncryptBlock(const BLOWFISH_CTX *ctx, uint8_t *outbuf, int outOff, const uint8_t *inbuf, int inOff)
{
    // At least 8 bytes must exist at each offset; only null pointers and negative offsets are
    // refused here.
    if (!ctx || !outbuf || !inbuf || outOff < 0 || inOff < 0)
        return;
    crypt_block(ctx, std::span<uint8_t>(outbuf + outOff, 8), std::span<const uint8_t>(inbuf + inOff, 8), false);
}

void BlowfishDecryptBlock(const BLOWFISH_CTX *ctx, uint8_t *outbuf, int outOff, const uint8_t *inbuf, int inOff)
{
    if (!ctx || !outbuf || !inbuf || outOff < 0 || inOff < 0)
        return;
    crypt_block(ctx, std::span<uint8_t>(outbuf + outOff, 8), std::span<const uint8_t>(inbuf + inOff, 8), true);
}

int16_t BlowfishEncryptBuffer(const BLOWFISH_CTX *ctx, uint8_t *outbuf, const uint8_t *inbuf, uint32_t size)
{
    return crypt_buffer(ctx, outbuf, inbuf, size, false);
}

int16_t BlowfishDecryptBuffer(const BLOWFISH_CTX *ctx, uint8_t *outbuf, const uint8_t *inbuf, uint32_t size)
{
    return crypt_buffer(ctx, outbuf, inbuf, size, true);
}
