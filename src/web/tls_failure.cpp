/*
 * Condenses a list of Qt SSL errors into one code page 1250 text. A fixed table groups error codes
 * under reasons, and each row matched by at least one error adds its reason once.
 */
#include "tls_failure.h"

#include "cp1250.h"

#include <algorithm>
#include <initializer_list>

namespace celloblip {

std::string TlsFailureReason(const QList<QSslError>& errors) {
    // One reason per kind, however many certificates of the chain showed it;
    // the most telling first (an expired anchor is also reported untrusted).
    static const struct {
        std::initializer_list<QSslError::SslError> codes;
        const char* reason; // UTF-8
    } kReasons[] = {
        {{QSslError::CertificateExpired, QSslError::CertificateNotYetValid},
         "certyfikat serwera wygasł lub jeszcze nie obowiązuje"},
        {{QSslError::HostNameMismatch}, "certyfikat serwera jest wystawiony na inną nazwę"},
        {{QSslError::SelfSignedCertificate, QSslError::SelfSignedCertificateInChain,
          QSslError::UnableToGetLocalIssuerCertificate, QSslError::UnableToGetIssuerCertificate,
          QSslError::UnableToVerifyFirstCertificate, QSslError::CertificateUntrusted,
          QSslError::CertificateRejected, QSslError::InvalidCaCertificate},
         "certyfikat serwera nie jest zaufany (nieznany wystawca)"},
        {{QSslError::CertificateRevoked}, "certyfikat serwera został unieważniony"},
    };
    std::string reasons;
    // Walking the table, not the errors, fixes the order: a self-signed error followed by an
    // expired one still gives the expiry first, then ", " and the untrusted issuer.
    for (const auto& row : kReasons) {
        const bool shown = std::any_of(errors.begin(), errors.end(), [&row](const QSslError& e) {
            return std::find(row.codes.begin(), row.codes.end(), e.error()) != row.codes.end();
        });
        if (shown) reasons += (reasons.empty() ? "" : ", ") + Utf8ToCp1250(row.reason);
    }
    // Errors that match no row get a general reason, so a non-empty list never yields an empty
    // text.
    if (reasons.empty() && !errors.isEmpty())
        reasons = Utf8ToCp1250("certyfikat serwera odrzucony");
    return reasons;
}

} // namespace celloblip
