// Certificates for TLS tests, made with libcrypto in a temporary folder: a test authority that
// the process can be made to trust, a second authority that nobody trusts, and a server
// certificate of each kind of fault. All keys are P-256.
//
// Trust: TrustTestAuthority() moves this process into a mount namespace of its own in which the
// system's trust bundle (/etc/ssl/certs/ca-certificates.crt, read by libcurl with OpenSSL and
// by GnuTLS under glib-networking, so by the web pages too) holds only the test authority. The
// programs and web processes the test starts inherit it; the machine's own bundle is untouched.
#pragma once

#include <string>

namespace YalmoTest {

enum class CertificateKind {
    Good,             // signed by the test authority for 127.0.0.1 and localhost, valid now
    SelfSigned,       // the server's own signature, nobody vouches for it
    Expired,          // valid for a year that ended a year ago
    NotYetValid,      // valid from a year ahead
    WrongHost,        // names only wrong.example
    UnknownAuthority, // signed by an authority nobody trusts
};

struct ServerCertificate {
    std::string mCertificate; // PEM file: the certificate and the authority's after it
    std::string mKey;         // PEM file: the private key
    std::string mPin;         // "sha256//..." of its public key
};

class TestAuthority {
public:
    TestAuthority();
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    // False (with Error()) when the authorities could not be made.
    bool IsReady() const { return mError.empty(); }
    const std::string& Error() const { return mError; }
    // A new server certificate of the kind, with its own key; empty paths on failure.
    ServerCertificate Make(CertificateKind kind);
    // The PEM file holding the test authority's certificate.
    const std::string& Bundle() const { return mBundle; }

private:
    std::string mFolder;
    std::string mBundle;
    std::string mError;
    void* mKey = nullptr;         // EVP_PKEY* of the test authority
    void* mCertificate = nullptr; // X509*
    void* mStrangerKey = nullptr; // the authority nobody trusts
    void* mStranger = nullptr;
    int mSerial = 1;
};

// Makes this process (and what it starts from now on) trust only the bundle: see above. Once
// per process; later calls with another bundle fail. False with a reason when the system does
// not allow a mount namespace here (no privilege, no user namespaces).
bool TrustTestAuthority(const std::string& bundle, std::string& reason);

} // namespace YalmoTest
