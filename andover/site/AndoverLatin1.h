#pragma once

#include <QString>
#include <string>

// The panels speak single-byte text: the window's Qt strings and the panel-text library's
// standard strings convert one to one.
namespace vnt::andover {

inline std::string Latin1(const QString& text) {
    return text.toLatin1().toStdString();
}

inline QString FromLatin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace vnt::andover
