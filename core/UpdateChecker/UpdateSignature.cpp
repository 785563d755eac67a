/*
 * Checks detached Ed25519 signatures with OpenSSL and supplies the public key to check them with.
 * That key is the compiled one unless another was put in its place. verify() doesn't fetch it, so
 * the caller passes a key in. Malformed input and OpenSSL failures yield false, just like a wrong
 * signature.
 */
#include "core/UpdateChecker/UpdateSignature.h"

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr qsizetype ed25519KeySize = 32;
constexpr qsizetype ed25519SignatureSize = 64;

struct KeyDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

namespace UpdateSignature {

namespace {

// A function-local static exists from its first use, so another file's static initializer can set
// the key before main.
QByteArray& replacedKey()
{
    static QByteArray key;
    return key;
}

} // namespace

QByteArray builtInPublicKey()
{
    // Setting an empty key therefore brings the compiled one back.
    if (!replacedKey().isEmpty())
        return replacedKey();
    return QByteArray::fromBase64(QByteArrayLiteral(TRIMBO_UPDATE_PUBLIC_KEY));
}

void replaceBuiltInPublicKey(const QByteArray& rawKey)
{
    replacedKey() = rawKey;
}

bool verify(const QByteArray& data, const QByteArray& base64Signature, const QByteArray& publicKey)
{
    if (publicKey.size() != ed25519KeySize || base64Signature.size() > maxSignatureFileSize)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(base64Signature.trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // Strict decoding rejects stray characters inside the text; 64 bytes take 88 characters.
    if (!decoded || decoded.decoded.size() != ed25519SignatureSize)
        return false;
    const QByteArray& signature = decoded.decoded;

    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
        static_cast<size_t>(publicKey.size())));
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    if (!key || !context)
        return false;
    // Ed25519 signs the message itself: no digest, and one-shot verification.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means valid; 0 and negative results are both refused.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(data.constData()),
                            static_cast<size_t>(data.size()))
        == 1;
}

} // namespace UpdateSignature
