#pragma once

#include <QByteArray>

/// Detached Ed25519 signatures of the update feed.
namespace UpdateSignature {

/// The largest signature file accepted: base64 of 64 bytes and a line feed, with room to spare.
constexpr qint64 maxSignatureFileSize = 1024;

/// The maker's public key (32 raw bytes) compiled into this build; empty
/// when the build has none, and then no update verifies.
QByteArray builtInPublicKey();
/// Makes another key the built-in one for the rest of the process: for a
/// build that trusts a key of its own (the test builds), set before main.
void replaceBuiltInPublicKey(const QByteArray& rawKey);

/// The signature (base64, surrounding blanks allowed) is a valid Ed25519
/// signature of data by the raw 32-byte public key.
bool verify(const QByteArray& data, const QByteArray& base64Signature, const QByteArray& publicKey);

} // namespace UpdateSignature
