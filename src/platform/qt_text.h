#pragma once

#include "cp1250.h"

#include <QString>

#include <string>

// The program's 8-bit text (code page 1250) at the Qt boundary.
namespace celloblip {

/// Code page 1250 text as a QString.
inline QString ToQt(const std::string& text) {
    return QString::fromStdU16String(Cp1250ToUtf16(text));
}

/// A QString as code page 1250 text ('?' for what the code page lacks).
inline std::string FromQt(const QString& text) {
    return Utf16ToCp1250(text.toStdU16String());
}

} // namespace celloblip
