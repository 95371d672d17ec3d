#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUtf8StringView>
#include <QtGlobal>
#include <iterator>
#include <vector>

namespace vnt {

// A client's points list: the point strings it sent last, in order. A host may send tens of
// thousands of them and every client keeps its list as long as it is attached, so the strings
// are held back to back in one UTF-8 buffer with the end of each, not as one QString each: 4
// bytes a point beside its text instead of about 90. Reading an entry gives it back as text.
class TPointStrings {
public:
    TPointStrings() = default;
    TPointStrings(const QStringList& strings); // NOLINT: a list converts as it is

    qsizetype size() const { return static_cast<qsizetype>(ends_.size()); }
    bool isEmpty() const { return ends_.empty(); }
    // Empties the list and gives its memory back.
    void clear();
    // Room for `count` more strings of `bytes` UTF-8 bytes in all.
    void reserve(qsizetype count, qsizetype bytes);
    void append(QStringView text);
    // Gives back the room reserved beyond what the strings take.
    void squeeze();
    // The n-th string as UTF-8, valid until the list changes.
    QUtf8StringView view(qsizetype n) const;
    QString at(qsizetype n) const { return view(n).toString(); }
    QStringList toStringList() const;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = QString;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = QString;

        const_iterator() = default;
        const_iterator(const TPointStrings* list, qsizetype n) : list_(list), n_(n) {}
        QString operator*() const { return list_->at(n_); }
        const_iterator& operator++() {
            ++n_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++n_;
            return was;
        }
        bool operator==(const const_iterator& o) const { return n_ == o.n_; }

    private:
        const TPointStrings* list_ = nullptr;
        qsizetype n_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    friend bool operator==(const TPointStrings& a, const TPointStrings& b) {
        return a.ends_ == b.ends_ && a.text_ == b.text_;
    }
    friend bool operator==(const TPointStrings& a, const QStringList& b) {
        return a == TPointStrings(b);
    }

private:
    QByteArray text_;
    std::vector<quint32> ends_; // where each string ends in text_
};

} // namespace vnt
