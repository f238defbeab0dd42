/*
 * Creates X.509 certificates with OpenSSL for TLS tests and can put one authority in place of the
 * system's trust bundle. The constructor makes a temporary folder, two self-signed authorities and
 * the PEM bundle of the first. Make() then certifies a fresh server key with one of them, or with
 * the key itself, and writes PEM files into the same folder, so returned paths hold only while the
 * object lives. Constructor and Make() draw serial numbers from one counter. TrustTestAuthority()
 * needs the bundle file to exist already and changes the whole process, not one object.
 */
#include "Support/TestAuthority.h"

#include "Support/MountNamespace.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace YalmoTest {

namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr long kDay = 24L * 3600;

EVP_PKEY* NewKey() {
    return EVP_EC_gen("P-256");
}

// OpenSSL parses the value text itself. Words such as "hash" and "keyid:always" are worked out
// from the two certificates in the context, so the public key must be set before this is called.
bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // No configuration database stands behind the context, so values have to be complete in
    // themselves and cannot refer to sections of a configuration file.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not adding worked.
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for the subject's key, signed by issuerKey (the subject's own when issuer is null).
X509* Sign(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey, long from, long to, int serial,
           bool authority, const char* alternativeNames) {
    X509* certificate = X509_new();
    // The field counts from zero: 2 means X.509 version 3, the first version that has extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    // Both limits are offsets in seconds from now. A from of -kDay makes the certificate valid
    // since yesterday, so small clock differences do not matter.
    X509_gmtime_adj(X509_getm_notBefore(certificate), from);
    X509_gmtime_adj(X509_getm_notAfter(certificate), to);
    X509_set_pubkey(certificate, key);
    X509_NAME* subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(certificate, issuer != nullptr ? X509_get_subject_name(issuer) : subject);
    // A self-signed certificate is its own signer. The subject key identifier must be added first,
    // because the authority key identifier is taken from the signer's one, which here may be the
    // same certificate.
    X509* signer = issuer != nullptr ? issuer : certificate;
    bool made = AddExtension(certificate, signer, NID_subject_key_identifier, "hash") &&
                AddExtension(certificate, signer, NID_authority_key_identifier, "keyid:always");
    if (authority) {
        made = made && AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE") &&
               AddExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        made = made && AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE") &&
               AddExtension(certificate, signer, NID_ext_key_usage, "serverAuth") &&
               AddExtension(certificate, signer, NID_subject_alt_name, alternativeNames);
    }
    // Signing comes last because the signature covers every field and extension set above.
    // X509_sign returns the signature's length, so zero or less means failure.
    if (!made || X509_sign(certificate, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) <= 0) {
        X509_free(certificate);
        return nullptr;
    }
    // Ownership passes to the caller, who must call X509_free.
    return certificate;
}

// Null parts are left out, so the same function writes a lone certificate, a chain or a lone key.
// The certificate goes before its chain, the order a TLS server expects in such a file.
bool WritePem(const std::string& path, X509* certificate, X509* chain, EVP_PKEY* key) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    bool written = true;
    if (certificate != nullptr) written = PEM_write_X509(file, certificate) == 1;
    if (chain != nullptr) written = written && PEM_write_X509(file, chain) == 1;
    if (key != nullptr)
        written = written && PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // The file is closed even after a failed write, and the result of closing counts too, because
    // buffered bytes may reach the disk only then.
    return std::fclose(file) == 0 && written;
}

// The pin is the base64 text of the SHA-256 hash over the DER form of the public key info, not
// over the certificate, so it depends on the key alone. Failure gives an empty string.
std::string KeyPin(EVP_PKEY* key) {
    unsigned char* info = nullptr;
    const int length = i2d_PUBKEY(key, &info);
    unsigned char hash[32];
    unsigned int size = 0;
    const bool hashed =
        length > 0 && EVP_Digest(info, static_cast<size_t>(length), hash, &size, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(info);
    if (!hashed) return std::string();
    // 32 hash bytes become 44 base64 characters and a terminating zero, 45 of the 48 bytes.
    unsigned char text[48];
    EVP_EncodeBlock(text, hash, static_cast<int>(size));
    return "sha256//" + std::string(reinterpret_cast<const char*>(text));
}

} // namespace

TestAuthority::TestAuthority() {
    char folder[] = "/tmp/yalmo-tls-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        mError = "no temporary folder";
        return;
    }
    mFolder = folder;
    mBundle = mFolder + "/authority.pem";
    EVP_PKEY* key = NewKey();
    EVP_PKEY* strangerKey = NewKey();
    // The keys go into the members before they are checked, so the destructor also frees a single
    // key whose partner could not be made.
    mKey = key;
    mStrangerKey = strangerKey;
    if (key == nullptr || strangerKey == nullptr) {
        mError = "no key could be made";
        return;
    }
    X509* authority = Sign(key, "Yalmo Test Authority", nullptr, nullptr, -kDay, 30 * kDay, mSerial++, true, nullptr);
    X509* stranger =
        Sign(strangerKey, "Yalmo Stranger Authority", nullptr, nullptr, -kDay, 30 * kDay, mSerial++, true, nullptr);
    mCertificate = authority;
    mStranger = stranger;
    if (authority == nullptr || stranger == nullptr || !WritePem(mBundle, authority, nullptr, nullptr))
        mError = "the authorities could not be made";
}

TestAuthority::~TestAuthority() {
    X509_free(static_cast<X509*>(mCertificate));
    X509_free(static_cast<X509*>(mStranger));
    EVP_PKEY_free(static_cast<EVP_PKEY*>(mKey));
    EVP_PKEY_free(static_cast<EVP_PKEY*>(mStrangerKey));
    std::error_code ignored;
    // The folder name is empty when mkdtemp failed. The error_code form keeps a failed removal
    // from throwing out of the destructor.
    if (!mFolder.empty()) std::filesystem::remove_all(mFolder, ignored);
}

ServerCertificate TestAuthority::Make(CertificateKind kind) {
    ServerCertificate files;
    if (!IsReady()) return files;
    EVP_PKEY* key = NewKey();
    if (key == nullptr) return files;
    auto* authority = static_cast<X509*>(mCertificate);
    auto* authorityKey = static_cast<EVP_PKEY*>(mKey);
    long from = -kDay, to = 30 * kDay;
    const char* names = "IP:127.0.0.1,DNS:localhost";
    switch (kind) {
    case CertificateKind::Good: break;
    case CertificateKind::SelfSigned:
        // Both must become null: without an issuer Sign() names the subject as issuer, and without
        // an issuer key it signs with the new key. Clearing just one would make name and signature
        // disagree.
        authority = nullptr;
        authorityKey = nullptr;
        break;
    case CertificateKind::Expired:
        from = -730 * kDay;
        to = -365 * kDay;
        break;
    case CertificateKind::NotYetValid:
        from = 365 * kDay;
        to = 730 * kDay;
        break;
    case CertificateKind::WrongHost: names = "DNS:wrong.example"; break;
    case CertificateKind::UnknownAuthority:
        authority = static_cast<X509*>(mStranger);
        authorityKey = static_cast<EVP_PKEY*>(mStrangerKey);
        break;
    }
    // The authorities took 1 and 2, so the first server certificate gets serial 3 and the files
    // server3.pem and server3.key. The counter keeps names distinct within the folder.
    const int serial = mSerial++;
    X509* certificate = Sign(key, "127.0.0.1", authority, authorityKey, from, to, serial, false, names);
    const std::string stem = mFolder + "/server" + std::to_string(serial);
    // The results are filled in only after both files are written, so a caller can take an empty
    // path as the sign of failure.
    if (certificate != nullptr && WritePem(stem + ".pem", certificate, authority, nullptr) &&
        WritePem(stem + ".key", nullptr, nullptr, key)) {
        files.mCertificate = stem + ".pem";
        files.mKey = stem + ".key";
        files.mPin = KeyPin(key);
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    return files;
}

bool TrustTestAuthority(const std::string& bundle, std::string& reason) {
    static std::string sTrusted;
    // Asking again for the bundle already in place succeeds without a second mount. The reason is
    // filled in even then, so the return value is what decides.
    if (!sTrusted.empty()) {
        reason = "another bundle is trusted already";
        return sTrusted == bundle;
    }
    // The namespace has to be entered before the mount, otherwise the bind would land in the
    // namespace shared with the rest of the machine.
    if (!EnterMountNamespace(reason)) return false;
    if (::mount(bundle.c_str(), kSystemBundle, nullptr, MS_BIND, nullptr) != 0) {
        reason = std::string("the trust bundle could not be replaced: ") + std::strerror(errno);
        return false;
    }
    // Remembered only after the mount worked, so a failed call does not block a later attempt.
    sTrusted = bundle;
    return true;
}

} // namespace YalmoTest
