// SPDX-License-Identifier: Apache-2.0
#include "keys/key_diagnosis.hpp"

#include <mbedtls/asn1.h>
#include <mbedtls/pem.h>
#include <mbedtls/pk.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>

#include <cstring>

#include "keys/key_bytes.hpp"

namespace {

struct Algorithm {
    uint8_t oid[9];
    size_t size;
    const char* name;
};
const Algorithm kAlgorithms[] = {
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}, 9, "RSA"},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A}, 9, "RSA-PSS"},
    {{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01}, 7, "EC"},
    {{0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01}, 7, "DSA"},
    {{0x2B, 0x65, 0x6E}, 3, "X25519"},
    {{0x2B, 0x65, 0x6F}, 3, "X448"},
    {{0x2B, 0x65, 0x70}, 3, "Ed25519"},
    {{0x2B, 0x65, 0x71}, 3, "Ed448"},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01}, 9, "PKCS#12"},  // its data
};

// What a DER structure is, as far as its first fields tell.
struct DerKind {
    const char* algorithm;  // from the table above, or nullptr
    bool has_version;       // PKCS#8 and PKCS#12 start with a version; a public key does not
};

DerKind der_kind(const uint8_t* der, size_t size) {
    DerKind kind = {nullptr, false};
    unsigned char* p = const_cast<unsigned char*>(der);
    const unsigned char* end = p + size;
    size_t length = 0;
    if (mbedtls_asn1_get_tag(&p, end, &length, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE)) {
        return kind;
    }
    int version = 0;
    kind.has_version = mbedtls_asn1_get_int(&p, end, &version) == 0;
    mbedtls_asn1_buf oid, params;
    if (mbedtls_asn1_get_alg(&p, end, &oid, &params) != 0) return kind;
    for (const Algorithm& known : kAlgorithms) {
        if (oid.len == known.size && memcmp(oid.p, known.oid, known.size) == 0) {
            kind.algorithm = known.name;
        }
    }
    return kind;
}

}  // namespace

std::string other_algorithm_refusal(const char* path, const char* algorithm) {
    const std::string file = std::string("'") + path + "'";
    if (algorithm != nullptr && strcmp(algorithm, "RSA-PSS") == 0) {
        return file +
               " holds an RSA-PSS key, which may only make PSS signatures; the header's "
               "signature needs a plain RSA key (openssl genpkey -algorithm RSA)";
    }
    if (algorithm != nullptr && strcmp(algorithm, "RSA") != 0) {
        return file + " holds a key of type " + algorithm +
               ", not RSA; the header is signed with a 1024-bit RSA key";
    }
    return "";
}

const char* der_key_algorithm(const uint8_t* der, size_t size) {
    return der_kind(der, size).algorithm;
}

namespace {

bool contains(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

bool starts_with(const std::string& text, const char* what) {
    return text.compare(0, strlen(what), what) == 0;
}

std::string explain(const std::string& bytes, const char* path, bool want_private, int parse_code) {
    const std::string file = std::string("'") + path + "'";
    if (contains(bytes, "-----BEGIN OPENSSH PRIVATE KEY-----")) {
        return file +
               " is an OpenSSH private key: rewrite it in PEM form with 'ssh-keygen -p -m "
               "PEM -f " +
               path + "' (it changes the file in place) and name it again";
    }
    if (starts_with(bytes, "ssh-") || starts_with(bytes, "ecdsa-sha2-")) {
        return file + " is an OpenSSH public key: convert it with 'ssh-keygen -e -m PKCS8 -f " +
               path + " > public.pem' and name public.pem";
    }
    if (contains(bytes, "-----BEGIN CERTIFICATE-----")) {
        return file +
               " is a certificate, not a key: take its public key out with 'openssl "
               "x509 -in " +
               path + " -pubkey -noout > public.pem'";
    }
    std::string label, der;
    const bool pem = decode_pem_block(bytes.data(), bytes.size(), &label, &der);
    if (!pem) der = bytes;
    const DerKind kind = der_kind(reinterpret_cast<const uint8_t*>(der.data()), der.size());
    mbedtls_platform_zeroize(&der[0], der.size());
    const bool public_key =
        contains(label, "PUBLIC KEY") || (!pem && kind.algorithm != nullptr && !kind.has_version);
    const bool private_key =
        contains(label, "PRIVATE KEY") || (!pem && kind.algorithm != nullptr && kind.has_version);
    if (kind.algorithm != nullptr && strcmp(kind.algorithm, "PKCS#12") == 0) {
        return file + " is a PKCS#12 bundle: take the key out with 'openssl pkcs12 -in " + path +
               " -nocerts -out key.pem' and name key.pem";
    }
    const char* other = kind.algorithm;
    if (contains(label, "EC PRIVATE KEY")) other = "EC";
    if (contains(label, "DSA PRIVATE KEY")) other = "DSA";
    const std::string not_rsa = other_algorithm_refusal(path, other);
    if (!not_rsa.empty()) return not_rsa;
    if (want_private && public_key) {
        return file + " holds a public key only; signing needs the private key of the pair";
    }
    if (!want_private && private_key) {
        return file +
               " holds a private key; name its public key instead, made with 'openssl "
               "pkey -in " +
               path + " -pubout -out public.pem'";
    }
    switch (parse_code) {
        case MBEDTLS_ERR_PK_PASSWORD_MISMATCH:
        case MBEDTLS_ERR_PKCS5_PASSWORD_MISMATCH:
        case MBEDTLS_ERR_PEM_PASSWORD_MISMATCH:
            return file + ": wrong passphrase";
        case MBEDTLS_ERR_PKCS5_FEATURE_UNAVAILABLE:
        case MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE:
            return file +
                   " is encrypted in a way this tool cannot undo: decrypt it with "
                   "'openssl pkey -in " +
                   path +
                   " -out plain.pem', or encrypt it again "
                   "with 'openssl pkcs8 -topk8 -v2 aes-256-cbc'";
        default:
            break;
    }
    // Armour or a DER start that did not parse: a key file, damaged (cut short, edited).
    const KeyFileFormat format = key_bytes_format(bytes.data(), bytes.size(), nullptr);
    if (pem || private_key || public_key || format != KeyFileFormat::kText) {
        return file + " is damaged or not an RSA " + (want_private ? "private" : "public") +
               " key in PEM or DER form (PKCS#1 or PKCS#8)";
    }
    return file + " is not a key file: the tools read " +
           (want_private ? "rsa_priv.txt's" : "rsa_pub.txt's") +
           " text form, or an RSA key in PEM or DER form (PKCS#1 or PKCS#8)";
}

}  // namespace

std::string explain_key_refusal(const KeyFileBytes& file, const char* path, bool want_private,
                                int parse_code) {
    // With the terminating NUL, which the PEM parser needs.
    std::string bytes(reinterpret_cast<const char*>(file.data), file.size + 1);
    const std::string reason = explain(bytes, path, want_private, parse_code);
    mbedtls_platform_zeroize(&bytes[0], bytes.size());
    return reason;
}
