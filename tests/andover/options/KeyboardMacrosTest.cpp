// The macro sets: the ten slots and their bounds, and the copy to and from a site record.
#include "KeyboardMacros.h"

#include "TypeSite.h"

#include <climits>
#include <cstddef>
#include <gtest/gtest.h>

using namespace vnt::andover;
using vnt::SiteKind;
using vnt::TSite;

namespace {

// Fills every slot from 1 to kCount with a caption and data that carry both the tag and the slot
// number, so a test can tell which set and which slot a value came from; tag "x" at slot 3 gives
// "x cap 3" and "x data 3^M".
TKeyboardMacroSet NumberedSet(const QString& tag) {
    TKeyboardMacroSet set;
    // Slots are numbered from 1, so the loop runs up to and including kCount rather than stopping
    // before it.
    for (int i = 1; i <= TKeyboardMacroSet::kCount; ++i) {
        set.SetMacro(i, {QStringLiteral("%1 cap %2").arg(tag).arg(i),
                         QStringLiteral("%1 data %2^M").arg(tag).arg(i)});
    }
    return set;
}

} // namespace

// Slots 1 and 10 are the two ends of the valid range; both must hold their own values.
TEST(KeyboardMacroSet, HoldsTenMacrosAtOneToTen) {
    const TKeyboardMacroSet set = NumberedSet(QStringLiteral("x"));
    EXPECT_EQ(set.Caption(1), QStringLiteral("x cap 1"));
    EXPECT_EQ(set.Data(1), QStringLiteral("x data 1^M"));
    EXPECT_EQ(set.Caption(10), QStringLiteral("x cap 10"));
    EXPECT_EQ(set.Data(10), QStringLiteral("x data 10^M"));
}

TEST(KeyboardMacroSet, IndexOutsideOneToTenReadsEmptyAndWritesNothing) {
    const TKeyboardMacroSet filled = NumberedSet(QStringLiteral("x"));
    // The list mixes near misses (0, 11), a negative value and both int extremes, so every side of
    // the 1..10 range is tried.
    for (const int index : {0, -1, 11, 1000, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(filled.Macro(index), TKeyboardMacro{});

        // A fresh copy is made for each index, and comparing it with the filled set shows that
        // none of the three setters changed any slot.
        TKeyboardMacroSet set = filled;
        set.SetMacro(index, {QStringLiteral("c"), QStringLiteral("d")});
        set.SetCaption(index, QStringLiteral("c"));
        set.SetData(index, QStringLiteral("d"));
        EXPECT_EQ(set, filled);
    }
}

TEST(KeyboardMacroSet, ClearEmptiesEverySlot) {
    TKeyboardMacroSet set = NumberedSet(QStringLiteral("x"));
    set.Clear();
    EXPECT_EQ(set, TKeyboardMacroSet{});
}

// A site record with every kind of field set to something other than its default.
TSite BusySite() {
    TSite site(SiteKind::Andover);
    site.Description = QStringLiteral("Plant Room");
    site.Comport = 3;
    site.BaudRate = 9600;
    site.ModemInit = QStringLiteral("ATZ");
    site.Password = QStringLiteral("secret");
    site.ServerIndex = 7;
    site.Telnet = true;
    site.TelnetPass = QStringLiteral("pw");
    site.AutoLogon = true;
    site.Dom0Node = 12;
    site.BacnetFp1 = 2.5;
    // Every pair gets text unlike anything NumberedSet makes, and the text uses the array index,
    // so slot 1 holds "old cap 0".
    for (std::size_t i = 0; i < site.KBMacCap.size(); ++i) {
        site.KBMacCap[i] = QStringLiteral("old cap %1").arg(i);
        site.KBMacData[i] = QStringLiteral("old data %1").arg(i);
    }
    return site;
}

TEST(KBMacros, WriteChangesOnlyTheTenPairs) {
    TSite site = BusySite();
    // The expected record is the busy one with only the ten pairs replaced; slot i goes to array
    // index i - 1, so whole-record equality proves no other field moved.
    TSite expected = site;
    const TKeyboardMacroSet set = NumberedSet(QStringLiteral("site"));
    for (int i = 1; i <= 10; ++i) {
        expected.KBMacCap[static_cast<std::size_t>(i - 1)] = set.Caption(i);
        expected.KBMacData[static_cast<std::size_t>(i - 1)] = set.Data(i);
    }

    KBMacrosWrite(set, site);

    EXPECT_TRUE(site == expected);
    EXPECT_EQ(site.KBMacCap[0], QStringLiteral("site cap 1"));      // KBMac1Cap
    EXPECT_EQ(site.KBMacData[9], QStringLiteral("site data 10^M")); // KBMac10Data
}

TEST(KBMacros, WriteOfAnEmptySetClearsThePairs) {
    TSite site = BusySite();
    KBMacrosWrite(TKeyboardMacroSet{}, site);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_TRUE(site.KBMacCap[i].isEmpty());
        EXPECT_TRUE(site.KBMacData[i].isEmpty());
    }
    // The description stands as a sample of the fields that writing an empty set must leave alone.
    EXPECT_EQ(site.Description, QStringLiteral("Plant Room"));
}

TEST(KBMacros, ReadCopiesThePairsAndLeavesTheRecordAlone) {
    const TSite site = BusySite();
    const TSite before = site;
    // The target set starts with stale values, so the read has to overwrite every slot and not
    // only fill empty ones.
    TKeyboardMacroSet set = NumberedSet(QStringLiteral("stale"));

    KBMacrosRead(site, set);

    EXPECT_TRUE(site == before);
    for (int i = 1; i <= 10; ++i) {
        // Slot i is read from array index i - 1, so slot 1 gets "old cap 0" and slot 10 gets "old
        // cap 9".
        EXPECT_EQ(set.Caption(i), QStringLiteral("old cap %1").arg(i - 1));
        EXPECT_EQ(set.Data(i), QStringLiteral("old data %1").arg(i - 1));
    }
}

// Writing a set into a busy record and reading it back must return exactly the set that was
// written.
TEST(KBMacros, ReadAfterWriteGivesTheSameSet) {
    TSite site = BusySite();
    const TKeyboardMacroSet set = NumberedSet(QStringLiteral("round"));
    KBMacrosWrite(set, site);
    TKeyboardMacroSet back;
    KBMacrosRead(site, back);
    EXPECT_EQ(back, set);
}
