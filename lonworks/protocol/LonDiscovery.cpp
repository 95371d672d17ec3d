/*
 * Builds the discovery requests and interprets their answers. Each request is made by MakeRequest
 * and then addressed either as a broadcast on subnet 0 or to one Neuron ID, with the domain cut to
 * its low bit. The caller runs QueryIdAnswers on a round's responses and adds each node to a
 * TNodeList. It then passes the round's counts to TDiscoveryRounds::Next to decide whether to ask
 * again.
 */
#include "LonDiscovery.h"

#include "LonTransaction.h"

#include <algorithm>

namespace vnt::lonworks {

std::string TDiscoveredNode::EntryText() const {
    std::string s =
        std::to_string(Domain) + ":" + std::to_string(Subnet) + ":" + std::to_string(Node) + ":";
    // The six bytes are appended unchanged, so the text can contain zero or non-printing
    // characters.
    for (std::uint8_t b : NeuronId) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

TniMessage BuildRespondToQueryBroadcast(std::uint8_t domain, bool on) {
    const std::uint8_t data[] = {static_cast<std::uint8_t>(on ? 1 : 0)};
    TniMessage m = MakeRequest(kCodeRespondToQuery, data);
    m.AddressType = AddressBroadcast;
    m.Domain = static_cast<std::uint8_t>(domain & 0x01);
    m.Subnet = 0;
    return m;
}

TniMessage BuildRespondToQueryOff(std::uint8_t domain, const TNeuronId& neuronId) {
    const std::uint8_t data[] = {0};
    TniMessage m = MakeRequest(kCodeRespondToQuery, data);
    m.AddressType = AddressNeuronId;
    m.Domain = static_cast<std::uint8_t>(domain & 0x01);
    m.NeuronId = neuronId;
    return m;
}

TniMessage BuildQueryId(std::uint8_t domain) {
    const std::uint8_t data[] = {1};
    TniMessage m = MakeRequest(kCodeQueryId, data);
    m.AddressType = AddressBroadcast;
    m.Domain = static_cast<std::uint8_t>(domain & 0x01);
    m.Subnet = 0;
    return m;
}

std::vector<TDiscoveredNode> QueryIdAnswers(const TListOfniMessage& responses,
                                            std::uint8_t domain) {
    std::vector<TDiscoveredNode> found;
    for (const TniMessage& r : responses) {
        // Checking the length first keeps copy_n below from reading six bytes out of a shorter
        // answer.
        if (r.Code != kCodeQueryIdResponse || r.ReceivedLength < 6) {
            continue;
        }
        TDiscoveredNode n;
        // The domain comes from the argument, since it is taken from no field of the response.
        n.Domain = domain;
        n.Subnet = r.SourceSubnet;
        n.Node = r.SourceNode;
        std::copy_n(r.ReceivedData.begin(), 6, n.NeuronId.begin());
        found.push_back(n);
    }
    return found;
}

bool TNodeList::Add(const TDiscoveredNode& node) {
    if (nodes_.size() >= kMaxNodes) {
        return false;
    }
    const bool known = std::any_of(nodes_.begin(), nodes_.end(), [&](const TDiscoveredNode& n) {
        return n.Subnet == node.Subnet && n.Node == node.Node && n.NeuronId == node.NeuronId;
    });
    if (known) {
        return false;
    }
    nodes_.push_back(node);
    return true;
}

std::vector<std::string> TNodeList::EntryTexts() const {
    std::vector<std::string> texts;
    texts.reserve(nodes_.size());
    for (const TDiscoveredNode& n : nodes_) {
        texts.push_back(n.EntryText());
    }
    return texts;
}

bool TDiscoveryRounds::Next(bool succeeded, std::size_t answers, std::size_t newNodes) {
    if (!succeeded || answers == 0) {
        return false;
    }
    // With kIdleRounds 3, three successful rounds in a row without a new node bring idle_ to 3 and
    // stop the rounds; a round with a new node resets it to 0.
    idle_ = newNodes == 0 ? idle_ + 1 : 0;
    return idle_ < kIdleRounds;
}

} // namespace vnt::lonworks
