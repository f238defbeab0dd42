/*
 * Serves one document root from several TLS servers on loopback: a good certificate on the main
 * port and a faulty one on each further port. SetUp() gets the process-wide trusted authority,
 * fills the certificate and port maps, and only then runs the base set-up. Servers() and the
 * address helpers look entries up in those maps, so they work only after that.
 */
#include "Support/TlsNginxFixture.h"

namespace YalmoTest {

// Good is not listed: it belongs to the main port and never enters mPorts, so FaultUrl() or
// RedirectUrl() with Good would throw from at().
const CertificateKind TlsNginxFixture::kFaults[5] = {CertificateKind::SelfSigned, CertificateKind::Expired,
                                                     CertificateKind::NotYetValid, CertificateKind::WrongHost,
                                                     CertificateKind::UnknownAuthority};

const char* TlsNginxFixture::FaultName(CertificateKind kind) {
    switch (kind) {
    case CertificateKind::Good: return "good";
    case CertificateKind::SelfSigned: return "self-signed";
    case CertificateKind::Expired: return "expired";
    case CertificateKind::NotYetValid: return "not yet valid";
    case CertificateKind::WrongHost: return "wrong host name";
    case CertificateKind::UnknownAuthority: return "unknown authority";
    }
    return "";
}

// The statics are initialised on the first call, in this order, since the last one uses the other
// two. Later calls repeat the first outcome and its reason without trying again.
TestAuthority* TrustedTestAuthority(std::string& reason) {
    static TestAuthority sAuthority;
    static std::string sReason;
    static const bool sTrusted =
        sAuthority.IsReady() ? TrustTestAuthority(sAuthority.Bundle(), sReason) : (sReason = sAuthority.Error(), false);
    reason = sReason;
    return sTrusted ? &sAuthority : nullptr;
}

void TlsNginxFixture::SetUp() {
    std::string reason;
    TestAuthority* authority = TrustedTestAuthority(reason);
    if (authority == nullptr) GTEST_SKIP() << "no trusted test authority here: " << reason;
    mCertificates[CertificateKind::Good] = authority->Make(CertificateKind::Good);
    for (const CertificateKind kind : kFaults) {
        mCertificates[kind] = authority->Make(kind);
        mPorts[kind] = FindFreePort();
        ASSERT_NE(mPorts[kind], 0);
    }
    // An empty key path is how Make() reports failure. Checking here names the kind at fault
    // before nginx is given a broken configuration.
    for (const auto& [kind, files] : mCertificates) ASSERT_FALSE(files.mKey.empty()) << FaultName(kind);
    mPin = mCertificates[CertificateKind::Good].mPin;
    NginxFixture::SetUp();
    // A skip or fatal failure inside the base set-up only leaves that function. Without this check
    // the loop below would wait up to ten seconds for a server that never started.
    if (IsSkipped() || HasFatalFailure()) return;
    for (const auto& [kind, port] : mPorts) ASSERT_TRUE(WaitForPort(port, 10000)) << FaultName(kind);
}

std::string TlsNginxFixture::Servers() const {
    auto server = [&](int port, const ServerCertificate& files, const std::string& extra) {
        return "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl http2;\n    root " + Root() +
               ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n    ssl_certificate " + files.mCertificate +
               ";\n    ssl_certificate_key " + files.mKey + ";\n" + extra + "  }\n";
    };
    std::string text = server(Port(), mCertificates.at(CertificateKind::Good),
                              "    location ~ ^/to/(\\d+)(/.*)$ { return 302 https://127.0.0.1:$1$2; }\n");
    for (const auto& [kind, port] : mPorts) text += server(port, mCertificates.at(kind), "");
    return text;
}

std::string TlsNginxFixture::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(Port()) + path;
}

std::string TlsNginxFixture::FaultUrl(CertificateKind kind, const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(mPorts.at(kind)) + path;
}

std::string TlsNginxFixture::RedirectUrl(CertificateKind kind, const std::string& path) const {
    return Url("/to/" + std::to_string(mPorts.at(kind)) + path);
}

} // namespace YalmoTest
