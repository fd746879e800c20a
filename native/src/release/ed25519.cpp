/*
 * Checks Ed25519 public keys and verifies Ed25519 signatures with OpenSSL. The two key tests
 * decode the 32 bytes into an affine point, using Field (a few modular operations on BIGNUMs,
 * built afresh for each call). One test stops after decoding; the other multiplies the point by 8
 * to check its order. Signature checking skips all of this and goes straight to the library's
 * one-shot EVP verify. Each BIGNUM, context and key is held by a unique_ptr with a freeing
 * deleter, so every early return releases them.
 */
#include "release/ed25519.hpp"

#include <memory>
#include <optional>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace torvane::release {

namespace {

struct BnFree {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

// Field arithmetic modulo p = 2^255 - 19 on the library's big numbers; all that is needed to
// decode a point and add points in affine coordinates. Speed does not matter here: a key is decoded
// once per verification.
class Field {
public:
    // p is made by setting bit 255 of zero and subtracting 19. d is then (p - 121665) times the
    // inverse of 121666, which is -121665/121666 in the field.
    Field() : ctx_(BN_CTX_new()), p_(bn()), d_(bn()) {
        BN_set_bit(p_.get(), 255);
        BN_sub_word(p_.get(), 19);
        // d = -121665 / 121666
        Bn numerator = from_word(121665);
        BN_sub(numerator.get(), p_.get(), numerator.get());
        Bn denominator = from_word(121666);
        d_ = mul(numerator, inverse(denominator));
    }

    // decode_point tests this before doing any arithmetic, and the other methods assume it holds.
    bool ok() const { return ctx_ && p_ && d_; }
    const BIGNUM* p() const { return p_.get(); }
    const Bn& d() const { return d_; }

    Bn from_word(unsigned long w) const {
        Bn n = bn();
        BN_set_word(n.get(), w);
        return n;
    }
    Bn mul(const Bn& a, const Bn& b) const {
        Bn r = bn();
        BN_mod_mul(r.get(), a.get(), b.get(), p_.get(), ctx_.get());
        return r;
    }
    Bn add(const Bn& a, const Bn& b) const {
        Bn r = bn();
        BN_mod_add(r.get(), a.get(), b.get(), p_.get(), ctx_.get());
        return r;
    }
    Bn sub(const Bn& a, const Bn& b) const {
        Bn r = bn();
        BN_mod_sub(r.get(), a.get(), b.get(), p_.get(), ctx_.get());
        return r;
    }
    Bn inverse(const Bn& a) const {
        Bn r = bn();
        // The inverse fails only for a value congruent to 0 mod the prime, such as v = d y^2 + 1
        // being 0. The caller gets null and must test for it.
        if (BN_mod_inverse(r.get(), a.get(), p_.get(), ctx_.get()) == nullptr) return nullptr;
        return r;
    }
    // A square root, or nothing when there is none.
    Bn sqrt(const Bn& a) const {
        Bn r = bn();
        if (BN_mod_sqrt(r.get(), a.get(), p_.get(), ctx_.get()) == nullptr) {
            ERR_clear_error();  // "not a square" is an answer here, not a fault to keep
            return nullptr;
        }
        return r;
    }

private:
    std::unique_ptr<BN_CTX, BnCtxFree> ctx_;
    Bn p_;
    Bn d_;
};

struct Point {
    Bn x;
    Bn y;
};

std::optional<Point> decode_point(const Field& field, const Ed25519PublicKey& key) {
    if (!field.ok()) return std::nullopt;
    std::array<unsigned char, 32> y_bytes{};
    std::copy(key.begin(), key.end(), y_bytes.begin());
    // The top bit of the last byte is the sign of x, meaning its parity. The other 255 bits, read
    // little-endian, are y.
    const bool x_odd = (y_bytes[31] & 0x80) != 0;
    y_bytes[31] &= 0x7F;
    Point point{nullptr, Bn(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr))};
    // A y at or above p is a second spelling of a smaller value, so it is refused rather than
    // reduced.
    if (!point.y || BN_cmp(point.y.get(), field.p()) >= 0) return std::nullopt;

    const Bn one = field.from_word(1);
    const Bn y2 = field.mul(point.y, point.y);
    const Bn u = field.sub(y2, one);
    const Bn v = field.add(field.mul(field.d(), y2), one);
    const Bn v_inverse = field.inverse(v);
    if (!v_inverse) return std::nullopt;
    // x^2 = (y^2 - 1) / (d y^2 + 1). When that has no square root, the bytes name no curve point.
    point.x = field.sqrt(field.mul(u, v_inverse));
    if (!point.x) return std::nullopt;
    // x = 0 is its own negation and has no odd form, so a set sign bit with x = 0 is refused.
    if (BN_is_zero(point.x.get()) && x_odd) return std::nullopt;
    // p is odd, so p - x flips the parity of a nonzero x. This keeps whichever root has the parity
    // the sign bit asks for.
    if ((BN_is_odd(point.x.get()) != 0) != x_odd) point.x = field.sub(field.from_word(0), point.x);
    return point;
}

// The twisted Edwards sum (a = -1), complete on this curve: no special cases.
Point add_points(const Field& field, const Point& a, const Point& b) {
    const Bn one = field.from_word(1);
    const Bn xx = field.mul(a.x, b.x);
    const Bn yy = field.mul(a.y, b.y);
    const Bn dxxyy = field.mul(field.d(), field.mul(xx, yy));
    return Point{field.mul(field.add(field.mul(a.x, b.y), field.mul(a.y, b.x)), field.inverse(field.add(one, dxxyy))),
                 field.mul(field.add(yy, xx), field.inverse(field.sub(one, dxxyy)))};
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

bool is_ed25519_curve_point(const Ed25519PublicKey& key) {
    const Field field;
    return decode_point(field, key).has_value();
}

bool is_ed25519_point_of_large_order(const Ed25519PublicKey& key) {
    const Field field;
    auto point = decode_point(field, key);
    if (!point) return false;
    Point multiple = std::move(*point);
    // Three doublings give 8 times the point. Any point whose order divides 8 lands on the neutral
    // point (0, 1).
    for (int doubling = 0; doubling < 3; ++doubling) multiple = add_points(field, multiple, multiple);
    const bool neutral = BN_is_zero(multiple.x.get()) && BN_is_one(multiple.y.get());
    return !neutral;
}

bool verify_ed25519(const Ed25519PublicKey& key, std::string_view signature, std::string_view message) {
    // Only the length is checked here; the library checks the range of S and the comparison of R.
    if (signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    // The digest is null because Ed25519 hashes internally. It must be verified in one
    // EVP_DigestVerify call, not through update calls.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace torvane::release
