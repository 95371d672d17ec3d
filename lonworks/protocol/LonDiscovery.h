#pragma once

#include "LonMessage.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Finding the nodes of a domain: the Respond to Query and Query ID requests, reading the
// answers, the node list kept across both domains, and when to stop asking. The interface
// object sends the requests; this decides what they are and what their answers mean.
namespace vnt::lonworks {

using TNeuronId = std::array<std::uint8_t, 6>;

struct TDiscoveredNode {
    std::uint8_t Domain = 0;
    std::uint8_t Subnet = 0;
    std::uint8_t Node = 0;
    TNeuronId NeuronId{};

    // "domain:subnet:node:" in decimal followed by the six Neuron ID bytes as raw characters.
    std::string EntryText() const;
};

// Respond to Query (on or off) as a broadcast request on a domain (subnet 0: the whole domain).
TniMessage BuildRespondToQueryBroadcast(std::uint8_t domain, bool on);
// Respond to Query off to one node by its Neuron ID on a domain.
TniMessage BuildRespondToQueryOff(std::uint8_t domain, const TNeuronId& neuronId);
// Query ID with selector 1 (the nodes whose respond-to-query flag is set), broadcast on a domain.
TniMessage BuildQueryId(std::uint8_t domain);

// The nodes that answered one Query ID, in order: every response with code 0x21 and at least the
// six Neuron ID bytes (shorter answers are skipped). The domain is the one asked on.
std::vector<TDiscoveredNode> QueryIdAnswers(const TListOfniMessage& responses, std::uint8_t domain);

// The nodes found on both domains, in the order found. A node is known by subnet, node and
// Neuron ID: one that answers on the second domain as well stays listed under the first.
class TNodeList {
public:
    // False (nothing added) when the node is already listed under either domain, or the list
    // holds kMaxNodes.
    bool Add(const TDiscoveredNode& node);
    const std::vector<TDiscoveredNode>& Nodes() const { return nodes_; }
    std::vector<std::string> EntryTexts() const;

    // Every subnet/node pair of both domains.
    static constexpr std::size_t kMaxNodes = 2 * 255 * 127;

private:
    std::vector<TDiscoveredNode> nodes_;
};

// When the Query ID rounds of one domain end: after a round that failed or brought no answer,
// and also after kIdleRounds rounds in a row that found nobody new (nodes that keep answering
// although told to stop would otherwise keep the discovery going for ever).
class TDiscoveryRounds {
public:
    static constexpr int kIdleRounds = 3;
    // One round's outcome: whether the request succeeded, how many answered and how many of them
    // were new. True when another round should follow.
    bool Next(bool succeeded, std::size_t answers, std::size_t newNodes);

private:
    int idle_ = 0;
};

} // namespace vnt::lonworks
