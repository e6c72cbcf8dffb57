// Blowfish (64-bit blocks, 16 rounds) in ECB mode, with block halves read and
// written big-endian. Decrypts the encrypted supported-adapter list.
#pragma once

#include <cstdint>

struct BLOWFISH_CTX {
    uint32_t P[18];
    uint32_t S[4][256];
};

// The initial subkeys and S-boxes: the fractional hexadecimal digits of pi.
extern const uint32_t ORIG_P[18];
extern const uint32_t ORIG_S[4][256];

void BlowfishInit(BLOWFISH_CTX *ctx, const uint8_t *key, int16_t keyLen);
void BlowfishEncrypt(const BLOWFISH_CTX *ctx, uint32_t *xl, uint32_t *xr);
void BlowfishDecrypt(const BLOWFISH_CTX *ctx, uint32_t *xl, uint32_t *xr);
void BlowfishEncryptBlock(const BLOWFISH_CTX *ctx, uint8_t *outbuf, int outOff, const uint8_t *inbuf, int inOff);
void BlowfishDecryptBlock(const BLOWFISH_CTX *ctx, uint8_t *outbuf, int outOff, const uint8_t *inbuf, int inOff);
// ECB over size / 8 whole blocks; trailing bytes are left alone. Returns the
// bytes processed, saturated at 32767.
int16_t BlowfishEncryptBuffer(const BLOWFISH_CTX *ctx, uint8_t *outbuf, const uint8_t *inbuf, uint32_t size);
int16_t BlowfishDecryptBuffer(const BLOWFISH_CTX *ctx, uint8_t *outbuf, const uint8_t *inbuf, uint32_t size);
