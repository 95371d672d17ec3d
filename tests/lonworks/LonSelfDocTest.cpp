// Self-documentation structures as nodes send them, honest and not: names, documentation-text
// names, arrays, and structures whose counts lie, whose strings never end or that stop short.
#include "LonSelfDoc.h"

#include "LonTestBytes.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vnt::lonworks;
using namespace vnt::lonworks::test;

namespace {

// One variable's record as built here: the mask byte comes first and chooses which parts follow
// it.
struct Record {
    // 0x80 and 0x40 each add one filler byte, 0x20 adds the name and 0x10 the documentation text.
    // 0x08 adds a two-byte element count, but not in version 0.
    std::uint8_t mask = 0;
    std::string name;
    std::string doc;
    int count = 1;
    // false leaves the name and text without their zero byte, to build strings that run to the end
    // of the bytes.
    bool terminate = true;
};

// Parts are written in mask-bit order from high to low. For example, mask 0x28 with "nvoLevel" and
// count 3 in version 1 gives 28, the name, 00, then 00 03.
Bytes recordBytes(const Record& r, std::uint8_t version) {
    Bytes b{r.mask};
    if (r.mask & 0x80) {
        b.push_back(0xEE);
    }
    if (r.mask & 0x40) {
        b.push_back(0xDD);
    }
    auto text = [&](const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        if (r.terminate) {
            b.push_back(0);
        }
    };
    if (r.mask & 0x20) {
        text(r.name);
    }
    if (r.mask & 0x10) {
        text(r.doc);
    }
    // Version 0 writes no count even with bit 0x08 set; the "version 0: one element" row depends
    // on this.
    if ((r.mask & 0x08) && version != 0) {
        b.push_back(static_cast<std::uint8_t>(r.count >> 8));
        b.push_back(static_cast<std::uint8_t>(r.count & 0xFF));
    }
    return b;
}

// The whole structure is: two length bytes, the count's low byte, the version, the count's high
// byte only when the version is not 0, and a zero byte. Then come the (flags, SNVT) pairs, the
// zero-terminated node text and the records.
struct Doc {
    std::uint8_t version = 1;
    // flags, SNVT index
    std::vector<std::pair<std::uint8_t, std::uint8_t>> descriptors;
    std::string nodeText = "&3.0@0Node";
    std::vector<Record> records;
    // A count that is not the number of descriptors (-1: the true one).
    int claimedCount = -1;

    Bytes bytes() const {
        const std::size_t count =
            claimedCount < 0 ? descriptors.size() : static_cast<std::size_t>(claimedCount);
        Bytes b{0, 0, static_cast<std::uint8_t>(count & 0xFF), version};
        if (version != 0) {
            b.push_back(static_cast<std::uint8_t>(count >> 8));
        }
        b.push_back(0);
        for (auto [flags, snvt] : descriptors) {
            b.push_back(flags);
            b.push_back(snvt);
        }
        b.insert(b.end(), nodeText.begin(), nodeText.end());
        b.push_back(0);
        for (const Record& r : records) {
            const Bytes rb = recordBytes(r, version);
            b.insert(b.end(), rb.begin(), rb.end());
        }
        // Written last, so the big-endian total covers every byte, the two length bytes included.
        b[0] = static_cast<std::uint8_t>(b.size() >> 8);
        b[1] = static_cast<std::uint8_t>(b.size() & 0xFF);
        return b;
    }
};

// A header failure is reported, but an empty listing is returned so the caller's remaining checks
// still run.
TSelfDocListing parse(const Bytes& bytes) {
    const auto header = ParseSelfDocHeader(bytes);
    EXPECT_TRUE(header.has_value());
    return header ? ParseSelfDoc(bytes, *header) : TSelfDocListing{};
}

// Entries are made for domain 0, subnet 1 and node 5, matching the {0}{1}{5} prefix in the tables.
std::vector<std::string> entriesOf(const Bytes& bytes) {
    return VariableEntries(0, 1, 5, parse(bytes).Variables);
}

} // namespace

// A version 1 header takes the byte after the version as the high count byte, so 05 and 02 give
// 0x205, and it is six bytes long. A version 0 header ignores that byte (09 here) and is five
// bytes. Anything shorter fails.
TEST(LonSelfDoc, Header) {
    const auto v1 = ParseSelfDocHeader(hex("01 23 05 01 02 00"));
    ASSERT_TRUE(v1.has_value());
    EXPECT_EQ(v1->TotalLength, 0x123U);
    EXPECT_EQ(v1->Version, 1);
    EXPECT_EQ(v1->VariableCount, 0x205U);
    EXPECT_EQ(v1->HeaderLength, 6U);
    const auto v0 = ParseSelfDocHeader(hex("00 40 07 00 09"));
    ASSERT_TRUE(v0.has_value());
    EXPECT_EQ(v0->VariableCount, 7U);
    EXPECT_EQ(v0->HeaderLength, 5U);
    EXPECT_FALSE(ParseSelfDocHeader(hex("01 23 05 01 02")).has_value());
    EXPECT_FALSE(ParseSelfDocHeader(hex("01 23 05 00")).has_value());
    EXPECT_FALSE(ParseSelfDocHeader({}).has_value());
}

TEST(LonSelfDoc, HonestStructures) {
    struct Row {
        const char* name;
        Doc doc;
        std::vector<std::string> entries;
    };
    Doc plain;
    // There are four descriptors but only three records, and the listing is still complete; the
    // 0x00 descriptor at index 1 gets no entry. A name comes from the record name, else the
    // documentation text after its ';', else NoName plus the index, as for index 3.
    plain.descriptors = {{0x80, 105}, {0x00, 39}, {0x80, 95}, {0x80, 83}};
    plain.records = {{0x20, "nvoSpaceTemp", "", 1, true},
                     {0x30, "", "Switch;nviSwitch", 1, true},
                     {0xF0, "", "no semicolon", 1, true}};
    Doc arrays;
    arrays.descriptors = {{0x80, 22}};
    arrays.records = {{0x28, "nvoLevel", "", 3, true}};
    // An array count of 0 lists nothing while the structure still parses as complete.
    Doc zero = arrays;
    zero.records[0].count = 0;
    Doc version0 = arrays; // bit 3 carries no count without a version
    version0.version = 0;
    Doc braces;
    braces.descriptors = {{0x80, 1}};
    braces.records = {{0x20, "nvo{Bad}}Name", "", 1, true}};
    Doc empty;
    empty.version = 0;
    const Row rows[] = {
        {"names, documentation names, no name",
         plain,
         {"{0}{1}{5}{0}{105}{nvoSpaceTemp}", "{0}{1}{5}{2}{95}{nviSwitch}",
          "{0}{1}{5}{3}{83}{NoName3}"}},
        {"array elements",
         arrays,
         {"{0}{1}{5}{0}{22}{nvoLevel[0]}", "{0}{1}{5}{0}{22}{nvoLevel[1]}",
          "{0}{1}{5}{0}{22}{nvoLevel[2]}"}},
        {"an array of no elements", zero, {}},
        {"version 0: one element", version0, {"{0}{1}{5}{0}{22}{nvoLevel}"}},
        {"braces stripped", braces, {"{0}{1}{5}{0}{1}{nvoBadName}"}},
        {"version 0, count 0", empty, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Bytes bytes = r.doc.bytes();
        EXPECT_TRUE(parse(bytes).Complete);
        EXPECT_EQ(entriesOf(bytes), r.entries);
    }
}

// Each row must list only the names read before the damage, and set Complete false whenever
// anything was cut off or missing.
TEST(LonSelfDoc, HostileStructures) {
    Doc base;
    base.descriptors = {{0x80, 105}, {0x80, 39}, {0x80, 22}};
    base.records = {
        {0x20, "nvoA", "", 1, true}, {0x20, "nvoB", "", 1, true}, {0x20, "nvoC", "", 1, true}};
    // Each edit starts from a copy of base, so rows do not affect one another.
    auto edit = [&](auto change) {
        Doc d = base;
        change(d);
        return d.bytes();
    };
    // Removes bytes after the length field was written, so the header then claims more bytes than
    // are present.
    auto cut = [](Bytes b, std::size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    struct Row {
        const char* name;
        Bytes bytes;
        std::vector<std::string> names;
        bool complete;
    };
    // base is 41 bytes: a 6-byte header, 6 descriptor bytes, 11 for the node text and 6 per
    // record. A claimed 17 descriptors take 34 of the 35 bytes after the header, leaving one byte
    // and no records, so nothing is listed.
    const Row rows[] = {
        {"honest", base.bytes(), {"nvoA", "nvoB", "nvoC"}, true},
        {"a count far beyond the bytes", edit([](Doc& d) { d.claimedCount = 60000; }), {}, false},
        {"descriptors that reach the last byte",
         edit([](Doc& d) { d.claimedCount = 17; }),
         {},
         false},
        {"no records at all", edit([](Doc& d) { d.records.clear(); }), {}, false},
        {"a name without its zero byte at the end",
         edit([](Doc& d) { d.records[2].terminate = false; }),
         {"nvoA", "nvoB"},
         false},
        {"a record cut in its extra byte",
         cut(edit([](Doc& d) { d.records[2].mask = 0x80; }), 1),
         {"nvoA", "nvoB"},
         false},
        {"an array count cut short",
         cut(edit([](Doc& d) {
                 // Mask 0x28 puts a two-byte count after the name; cutting one byte leaves only
                 // its high byte.
                 d.records[2].mask = 0x28;
                 d.records[2].count = 2;
             }),
             1),
         {"nvoA", "nvoB"},
         false},
        {"records missing", edit([](Doc& d) { d.records.pop_back(); }), {"nvoA", "nvoB"}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TSelfDocListing listing = parse(r.bytes);
        std::vector<std::string> names;
        for (const TNodeVariable& v : listing.Variables) {
            names.push_back(v.Name);
        }
        EXPECT_EQ(names, r.names);
        EXPECT_EQ(listing.Complete, r.complete);
    }

    // A node text that runs to the end of the bytes.
    Bytes unterminated = hex("00 00 01 01 00 00 80 69");
    // A header, one descriptor and a node text 'x' with no zero byte after it, so no variable
    // records can follow.
    unterminated.push_back('x');
    const TSelfDocListing none = parse(unterminated);
    EXPECT_TRUE(none.Variables.empty());
    EXPECT_FALSE(none.Complete);
}

TEST(LonSelfDoc, Bounds) {
    // A huge array count is held to the entry limit.
    Doc huge;
    huge.descriptors = {{0x80, 22}, {0x80, 22}};
    huge.records = {{0x28, "nvoBig", "", 65535, true}, {0x20, "nvoNext", "", 1, true}};
    // The 65535-element array alone fills kMaxVariableEntries and nvoNext adds nothing, so the
    // limit holds for the whole listing, not for each array.
    EXPECT_EQ(entriesOf(huge.bytes()).size(), kMaxVariableEntries);

    // Variables past index 4095 are not listed.
    Doc many;
    // 4100 nameless variables. The listing stops at index 4095 with 4096 entries, the last named
    // NoName4095.
    many.descriptors.assign(4100, {0x80, 1});
    many.records.assign(4100, Record{0x00, "", "", 1, true});
    const TSelfDocListing listing = parse(many.bytes());
    ASSERT_EQ(listing.Variables.size(), 4096U);
    EXPECT_EQ(listing.Variables.back().Index, 4095);
    EXPECT_EQ(listing.Variables.back().Name, "NoName4095");
}
