// The reason a refused certificate is given in the call log.
#include "cp1250.h"
#include "tls_failure.h"

#include <gtest/gtest.h>

using namespace celloblip;

TEST(TlsFailureReason, NamesEachKindOnce) {
    const std::string untrusted = "certyfikat serwera nie jest zaufany (nieznany wystawca)";
    const std::string expired = "certyfikat serwera wygasł lub jeszcze nie obowiązuje";
    const std::string name = "certyfikat serwera jest wystawiony na inną nazwę";
    const struct {
        const char* row;
        QList<QSslError::SslError> errors;
        std::string reason; // UTF-8
    } rows[] = {
        {"none", {}, ""},
        {"self-signed", {QSslError::SelfSignedCertificate}, untrusted},
        {"unknown issuer", {QSslError::UnableToGetLocalIssuerCertificate}, untrusted},
        {"expired", {QSslError::CertificateExpired}, expired},
        {"not yet valid", {QSslError::CertificateNotYetValid}, expired},
        {"host name", {QSslError::HostNameMismatch}, name},
        // A chain shows one kind several times; the most telling comes first.
        {"several",
         {QSslError::HostNameMismatch, QSslError::SelfSignedCertificateInChain,
          QSslError::CertificateUntrusted, QSslError::CertificateExpired},
         expired + ", " + name + ", " + untrusted},
        {"other", {QSslError::CertificateSignatureFailed}, "certyfikat serwera odrzucony"},
        {"other beside a known one",
         {QSslError::CertificateSignatureFailed, QSslError::HostNameMismatch},
         name},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        QList<QSslError> errors;
        for (const QSslError::SslError error : row.errors)
            errors.append(QSslError(error));
        EXPECT_EQ(TlsFailureReason(errors), Utf8ToCp1250(row.reason));
    }
}
