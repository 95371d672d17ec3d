/*
 * Tests TPointTable, a keyed list of point data. add appends in arrival order and refuses a key
 * already present, keeping the first entry's data. indexOf and find look a key up by exact match
 * and give -1 or nullptr when it is absent. The tests also cover empty, cleared and move-assigned
 * tables.
 */
#include "PointTable.h"

#include <gtest/gtest.h>

using vnt::TPointData;
using vnt::TPointTable;

namespace {

// StoreRead puts the string into Value, so find(key)->Value shows which add's entry the table
// kept.
TPointData valued(const QString& value) {
    TPointData p;
    p.StoreRead(value);
    return p;
}

} // namespace

TEST(PointTable, KeepsOrderFirstEntryOfAKeyAndFindsEveryKey) {
    // Enough keys to grow the index several times, reserved for part of them only, with keys
    // that differ in one character as addresses do.
    TPointTable t;
    // The reservation covers 100 of the 5000 keys, so the table must grow well past it and still
    // find every key.
    t.reserve(100);
    const int n = 5000;
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(t.add(QStringLiteral("1-HReg%1").arg(i), valued(QString::number(i))));
    }
    // Keys 0, 7, …, 4998 are added a second time; each add returns false and the size stays at
    // 5000.
    for (int i = 0; i < n; i += 7) {
        EXPECT_FALSE(t.add(QStringLiteral("1-HReg%1").arg(i), valued(QStringLiteral("again"))));
    }
    ASSERT_EQ(t.size(), n);
    for (int i = 0; i < n; ++i) {
        const QString key = QStringLiteral("1-HReg%1").arg(i);
        ASSERT_EQ(t.indexOf(key), i);
        EXPECT_EQ(t[i].first, key);
        ASSERT_NE(t.find(key), nullptr);
        EXPECT_EQ(t.find(key)->Value, QString::number(i)); // the first entry of a key stays
    }
    // "1-hreg1" differs from a stored key only in letter case, and it must not be found.
    for (const QString& absent : {QStringLiteral("1-HReg5000"), QStringLiteral("1-HReg"),
                                  QString(), QStringLiteral("1-hreg1")}) {
        EXPECT_EQ(t.indexOf(absent), -1) << absent.toStdString();
        EXPECT_EQ(t.find(absent), nullptr);
    }
}

TEST(PointTable, EmptyAndClearedTablesFindNothingAndTakeKeysAgain) {
    TPointTable t;
    EXPECT_TRUE(t.isEmpty());
    EXPECT_EQ(t.indexOf(QStringLiteral("1")), -1);
    // std::as_const makes this call use the const overload of find.
    EXPECT_EQ(std::as_const(t).find(QStringLiteral("1")), nullptr);
    t.reserve(0);
    EXPECT_EQ(t.indexOf(QStringLiteral("1")), -1);
    ASSERT_TRUE(t.add(QStringLiteral("1"), {}));
    ASSERT_TRUE(t.add(QString(), {})); // an empty key is a key like any other here
    EXPECT_EQ(t.indexOf(QString()), 1);
    t.clear();
    EXPECT_TRUE(t.isEmpty());
    EXPECT_EQ(t.indexOf(QStringLiteral("1")), -1);
    ASSERT_TRUE(t.add(QStringLiteral("1"), valued(QStringLiteral("x"))));
    EXPECT_EQ(t.find(QStringLiteral("1"))->Value, QStringLiteral("x"));
}

TEST(PointTable, AMovedTableKeepsItsIndex) {
    TPointTable a;
    for (int i = 0; i < 100; ++i) {
        a.add(QString::number(i), valued(QString::number(i)));
    }
    TPointTable b;
    b.add(QStringLiteral("old"), {});
    // After the move, b holds only a's entries and index, and its own "old" entry is gone.
    b = std::move(a);
    EXPECT_EQ(b.size(), 100);
    EXPECT_EQ(b.indexOf(QStringLiteral("57")), 57);
    EXPECT_EQ(b.indexOf(QStringLiteral("old")), -1);
}
