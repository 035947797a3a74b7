#pragma once

#include <QList>
#include <QSslError>

#include <string>

namespace celloblip {

/// Why a TLS connection was refused, as the call log names it (code page
/// 1250): an expired certificate, one made out for another host name, one
/// nobody trusted vouches for; each reason once, in that order; empty for no
/// error.
std::string TlsFailureReason(const QList<QSslError>& errors);

} // namespace celloblip
