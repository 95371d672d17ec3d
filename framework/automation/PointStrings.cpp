/*
 * Stores point strings as one UTF-8 byte buffer plus the end offset of each string. view() slices
 * the buffer and at() turns a slice back into a QString.
 */
#include "PointStrings.h"

namespace vnt {

TPointStrings::TPointStrings(const QStringList& strings) {
    // The count of UTF-16 units is only an estimate of the bytes needed; non-ASCII text needs more
    // bytes, and the buffer then grows.
    qsizetype chars = 0;
    for (const QString& s : strings) {
        chars += s.size();
    }
    reserve(strings.size(), chars);
    for (const QString& s : strings) {
        append(s);
    }
    squeeze();
}

void TPointStrings::squeeze() {
    text_.squeeze();
    ends_.shrink_to_fit();
}

void TPointStrings::clear() {
    // Assigning a fresh array and swapping with an empty vector release the memory, which clearing
    // them in place would keep.
    text_ = QByteArray();
    std::vector<quint32>().swap(ends_);
}

void TPointStrings::reserve(qsizetype count, qsizetype bytes) {
    ends_.reserve(ends_.size() + static_cast<size_t>(count));
    text_.reserve(text_.size() + bytes);
}

void TPointStrings::append(QStringView text) {
    text_.append(text.toUtf8());
    ends_.push_back(static_cast<quint32>(text_.size()));
}

QUtf8StringView TPointStrings::view(qsizetype n) const {
    // Each string starts where the previous one ends. For "abc" and "de", ends_ holds 3 and 5, so
    // view(1) spans bytes 3 to 5.
    const qsizetype begin = n == 0 ? 0 : ends_[static_cast<size_t>(n - 1)];
    const qsizetype end = ends_[static_cast<size_t>(n)];
    return QUtf8StringView(text_.constData() + begin, end - begin);
}

QStringList TPointStrings::toStringList() const {
    QStringList out;
    out.reserve(size());
    for (qsizetype n = 0; n < size(); ++n) {
        out.append(at(n));
    }
    return out;
}

} // namespace vnt
