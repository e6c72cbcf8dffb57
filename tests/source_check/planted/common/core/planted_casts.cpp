// Planted for the source check's own test.
#include <cstdint>
#include <sys/socket.h>
#include <linux/netlink.h>
#include <vector>

struct Rec {
    uint32_t magic;
    uint32_t size;
};

const Rec *view(const uint8_t *buf) { return reinterpret_cast<const Rec *>(buf); } // EXPECT error
Rec *view_c(std::vector<uint8_t> &v) { return (Rec *)v.data(); } // EXPECT error
struct Rec *view_struct(unsigned char *p) { return (struct Rec *)p; } // EXPECT error
Rec *laundered(unsigned char *p) { return static_cast<Rec *>(static_cast<void *>(p)); } // EXPECT error
uint32_t deref(const char *p) { return *reinterpret_cast<const uint32_t *>(p); } // EXPECT error

// What stays quiet: byte views, the socket API's casts, parameter lists.
const char *bytes(const uint8_t *p) { return reinterpret_cast<const char *>(p); }
const uint8_t *bytes_of(const Rec *r) { return reinterpret_cast<const uint8_t *>(r); }
sockaddr *address(sockaddr_nl *a) { return reinterpret_cast<sockaddr *>(a); }
void takes(Rec *);
size_t sizes() { return sizeof(Rec *) + sizeof(struct Rec *); }
