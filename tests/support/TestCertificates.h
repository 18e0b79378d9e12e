#pragma once
// A throw-away certificate authority and server certificates, made once per test program with
// the openssl program in a temporary directory: trusted, for another name, expired, self-signed
// and a second self-signed one. Keys are small elliptic-curve keys, so making them is quick.

#include <string>

class TestCertificates {
public:
    enum Kind { Trusted, WrongName, Expired, SelfSigned, OtherSelfSigned };

    // The one set of this process (made on first use).
    static const TestCertificates& Get();

    bool Made() const { return FMade; }
    // The authority's certificate: what a client trusts in place of the system's authorities.
    std::string AuthorityFile() const { return FDir + "/ca.pem"; }
    std::string CertificateFile(Kind kind) const;
    std::string KeyFile(Kind kind) const;
    // SHA-256 fingerprint as "AB:CD:…", as the openssl program prints it.
    std::string Fingerprint(Kind kind) const;

private:
    TestCertificates();
    bool Make();
    std::string FDir;
    bool FMade = false;
};
