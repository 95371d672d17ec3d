// Frames a hostile network interface hands the interface object while it runs each of its
// operations on virtual time. The input is a sequence of records: a flag byte, a length byte
// and that many frame bytes. Flags adapt a frame to the request written last so that it gets
// past the matching: 1 its tag, 2 its code as the success response code, 4 a completion event
// of it (succeeded), 8 held back until the next write. Every operation ends, keeps its lists
// within their bounds, answers only the result codes it knows and never hands out more than a
// frame could carry.
#include "Clock.h"
#include "LonNetworkInterface.h"
#include "LonSelfDoc.h"
#include "LonTransaction.h"
#include "VirtualClock.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>

using namespace vnt;
using namespace vnt::lonworks;

namespace {

struct Record {
    std::uint8_t flags = 0;
    Bytes frame;
};

class TScriptedLibrary final : public TLdvLibrary {
public:
    explicit TScriptedLibrary(std::deque<Record> records) : records_(std::move(records)) {}

    std::uint16_t ldv_open(const std::string&, std::uint16_t& handle) override {
        handle = 0;
        return LdvOk;
    }
    std::uint16_t ldv_close(std::uint16_t) override { return LdvOk; }
    std::uint16_t ldv_read(std::uint16_t, std::span<std::uint8_t> buffer,
                           std::size_t& received) override {
        received = 0;
        if (records_.empty() || ((records_.front().flags & 8) != 0 && !written_)) {
            return LdvNoMessage;
        }
        Record r = std::move(records_.front());
        records_.pop_front();
        written_ = false;
        Bytes& f = r.frame;
        if (f.size() > 16 && last_.size() > 16) {
            if ((r.flags & 1) != 0) {
                f[2] = static_cast<std::uint8_t>((f[2] & 0xF0) | (last_[2] & 0x0F));
            }
            if ((r.flags & 2) != 0) {
                f[16] = IsManagementCode(last_[16]) ? SuccessResponseCode(last_[16]) : last_[16];
            }
            if ((r.flags & 4) != 0) {
                f[3] = 0x10;
                f[16] = last_[16];
            }
        }
        received = std::min(f.size(), buffer.size());
        std::copy_n(f.begin(), received, buffer.begin());
        ++delivered;
        return LdvOk;
    }
    std::uint16_t ldv_write(std::uint16_t, std::span<const std::uint8_t> frame) override {
        if (frame.empty() || frame.size() > kMaxFrameLength) {
            std::abort(); // the interface writes only frames it could encode
        }
        last_.assign(frame.begin(), frame.end());
        written_ = true;
        return LdvOk;
    }
    std::string ldv_get_version() override { return "scripted"; }
    std::uint16_t ldv_xlate_device_name_std(const std::string&, std::string& full) override {
        full = "scripted";
        return LdvOk;
    }

    std::size_t delivered = 0;

private:
    std::deque<Record> records_;
    Bytes last_;
    bool written_ = false;
};

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool knownResult(std::uint16_t r) {
    return r == kResultOk || r == kResultInvalidArgument || r == kResultUnexpectedReply ||
           r == kResultNoReply || r == kResultFailed;
}

void checkLists(const TniNetworkInterface& iface) {
    check(iface.Responses().Count() <= kResponsesLimit);
    check(iface.Unsolicited().Count() <= kUnsolicitedLimit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::deque<Record> records;
    std::size_t pos = 0;
    while (pos + 2 <= size) {
        Record r;
        r.flags = data[pos];
        const std::size_t n = std::min<std::size_t>(data[pos + 1], size - pos - 2);
        r.frame.assign(data + pos + 2, data + pos + 2 + n);
        pos += 2 + n;
        records.push_back(std::move(r));
    }
    const std::size_t total = records.size();

    test::VirtualClock clock;
    ScopedClock guard(clock);
    auto library = std::make_shared<TScriptedLibrary>(std::move(records));
    TniNetworkInterface iface(library);
    check(iface.Open("LON1") == 0);
    const TNodeAddress node{0, 1, 5};

    TniDomainTableEntry entry;
    check(knownResult(iface.QueryDomain(0, entry)));
    check(entry.SignificantId().size() <= 6);
    checkLists(iface);
    check(knownResult(iface.ReadOwnReadOnlyData()));
    Bytes value;
    for (int index : {7, 300}) {
        const std::uint16_t r = iface.FetchVariable(node, index, value);
        check(knownResult(r));
        check(value.size() <= kMaxVariableLength);
        check(r == kResultOk || value.empty());
        checkLists(iface);
    }
    std::vector<std::string> entries;
    check(knownResult(iface.ReadNodeVariables(entries, node)));
    check(entries.size() <= kMaxVariableEntries);
    for (const std::string& e : entries) {
        check(std::count(e.begin(), e.end(), '{') == 6 && std::count(e.begin(), e.end(), '}') == 6);
    }
    TNodeList nodes;
    check(knownResult(iface.DiscoverNodes(1, nodes)));
    for (const TDiscoveredNode& n : nodes.Nodes()) {
        check(n.Domain == 1 && n.Node <= 127);
    }
    checkLists(iface);
    Bytes file;
    const std::size_t got = iface.ReadFile(node, 0, 5, file);
    check(got == file.size() && got <= kFileBufferSize);
    checkLists(iface);
    check(iface.BadFrames() <= total);
    check(library->delivered <= total);
    return 0;
}
