// nginx on loopback over TLS (1.2 and 1.3, HTTP/2 offered): the fixture's main server has a
// certificate of the test authority, which the whole test process (and what it starts) trusts
// through the system's trust bundle (TrustTestAuthority); beside it one server per certificate
// fault, serving the same document root. The main server also redirects "/to/PORT/path" to
// "https://127.0.0.1:PORT/path", so a redirect can lead to a failing server. Tests are skipped
// when nginx is missing or the trust cannot be set up here.
#pragma once

#include "Support/NginxFixture.h"
#include "Support/TestAuthority.h"

#include <map>
#include <string>

namespace YalmoTest {

class TlsNginxFixture : public NginxFixture {
protected:
    void SetUp() override;

    // "https://127.0.0.1:PORT" + path on the main server.
    std::string Url(const std::string& path) const override;
    // The same path on the server whose certificate has the fault.
    std::string FaultUrl(CertificateKind kind, const std::string& path) const;
    // An address of the main server that redirects to the faulty server's path.
    std::string RedirectUrl(CertificateKind kind, const std::string& path) const;
    // The pin ("sha256//...") of the main server's key.
    const std::string& Pin() const { return mPin; }
    // The pin of the faulty server's key.
    const std::string& FaultPin(CertificateKind kind) const { return mCertificates.at(kind).mPin; }
    std::string Servers() const override;

    // The certificate faults the fixture serves, in a fixed order.
    static const CertificateKind kFaults[5];
    static const char* FaultName(CertificateKind kind);

private:
    std::map<CertificateKind, ServerCertificate> mCertificates;
    std::map<CertificateKind, int> mPorts;
    std::string mPin;
};

// The process's test authority, trusted once made (null with a reason when that is impossible).
TestAuthority* TrustedTestAuthority(std::string& reason);

} // namespace YalmoTest
