/*
 * Keeps the applied history in dependency order with a hash index, the sorted set of heads, and
 * each actor's last sequence number and last operation counter, indexed by the actor's number.
 * check_next tests a change against those per-actor counters, and record appends it, updates the
 * counters and swaps its dependencies for it among the heads. Changes whose dependencies are
 * absent sit in queued_, while waiting_ maps each missing hash to the changes that need it.
 * changes_since walks back from the heads to find what lies outside a given history.
 */
#include "crdt/change_graph.hpp"

#include <algorithm>
#include <queue>
#include <string>

namespace crdt::detail {

namespace {

Error err(std::string message) { return Error{std::move(message)}; }

}  // namespace

ChangePtr ChangeGraph::find(const ChangeHash& hash) const {
    auto it = by_hash_.find(hash);
    return it == by_hash_.end() ? nullptr : history_[it->second];
}

void ChangeGraph::reserve(std::size_t more) {
    history_.reserve(history_.size() + more);
    by_hash_.reserve(by_hash_.size() + more);
}

// An actor with nothing recorded gets 1.
std::uint64_t ChangeGraph::next_seq(std::uint32_t actor) const {
    return (actor < last_seq_.size() ? last_seq_[actor] : 0) + 1;
}

Result<void> ChangeGraph::check_next(const ChangeData& c, std::uint32_t author, std::size_t op_count) const {
    const std::uint64_t seq = next_seq(author);
    const std::uint64_t prev_op = author < last_op_.size() ? last_op_[author] : 0;
    if (c.seq != seq)
        return std::unexpected(err("change " + c.hash.to_hex() + " has sequence number " + std::to_string(c.seq) +
                                   ", expected " + std::to_string(seq)));
    // With start_op 5 and op_count 3 recorded, prev_op is 7, so the next change must start at 8 or
    // above; the second test keeps start_op + op_count from wrapping. A change with no operations
    // skips both tests.
    if (op_count != 0 && (c.start_op <= prev_op || c.start_op > UINT64_MAX - op_count))
        return std::unexpected(err("change " + c.hash.to_hex() + " reuses operation counters"));
    return {};
}

// Checks nothing itself and overwrites the counters that check_next compares against.
void ChangeGraph::record(ChangePtr data, std::uint32_t author) {
    if (author >= last_seq_.size()) {
        last_seq_.resize(author + 1, 0);
        last_op_.resize(author + 1, 0);
    }
    last_seq_[author] = data->seq;
    if (data->op_count != 0) last_op_[author] = data->start_op + data->op_count - 1;
    // Each dependency that is a head stops being one; heads_ stays sorted so lower_bound can find
    // it.
    for (const auto& d : data->deps) {
        auto it = std::lower_bound(heads_.begin(), heads_.end(), d);
        if (it != heads_.end() && *it == d) heads_.erase(it);
    }
    heads_.insert(std::lower_bound(heads_.begin(), heads_.end(), data->hash), data->hash);
    by_hash_.emplace(data->hash, history_.size());
    history_.push_back(std::move(data));
}

std::vector<std::size_t> ChangeGraph::changes_since(std::span<const ChangeHash> since) const {
    // Back from the heads and from `since`, latest first: history lists a change after its
    // dependencies, so a change is settled once every later one is, old when an old one depends
    // on it. The walk ends when only old ones are left, costing what came since, not the whole
    // history.
    enum Colour : std::uint8_t { Unseen, New, Old };
    std::vector<std::uint8_t> colour(history_.size(), Unseen);
    std::priority_queue<std::size_t> queue;
    std::size_t new_queued = 0;
    for (const auto& h : since)
        if (auto it = by_hash_.find(h); it != by_hash_.end() && colour[it->second] == Unseen) {
            colour[it->second] = Old;
            queue.push(it->second);
        }
    for (const auto& h : heads_)
        if (const std::size_t i = by_hash_.at(h); colour[i] == Unseen) {
            colour[i] = New;
            queue.push(i);
            ++new_queued;
        }
    std::vector<std::size_t> out;
    // new_queued counts queued changes still coloured New; once it is zero, only Old ones remain
    // and none can add to the output.
    while (new_queued != 0) {
        const std::size_t i = queue.top();
        queue.pop();
        const bool is_new = colour[i] == New;
        if (is_new) {
            --new_queued;
            out.push_back(i);
        }
        for (const auto& d : history_[i]->deps) {
            const std::size_t j = by_hash_.at(d);
            if (colour[j] == Unseen) {
                queue.push(j);
                new_queued += is_new;
            } else if (colour[j] == New && !is_new) {
                --new_queued;
            } else {
                continue;
            }
            colour[j] = is_new ? New : Old;
        }
    }
    // Popped latest first, so reversing yields history order, dependencies before dependents.
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<ChangePtr> ChangeGraph::queued_changes() const {
    std::vector<ChangePtr> out;
    out.reserve(queued_.size());
    for (const auto& [hash, change] : queued_) out.push_back(change);
    return out;
}

bool ChangeGraph::deps_present(const ChangeData& c) const {
    return std::all_of(c.deps.begin(), c.deps.end(), [&](const ChangeHash& d) { return by_hash_.contains(d); });
}

void ChangeGraph::enqueue(ChangePtr data) {
    // waiting_ maps each missing dependency to the hashes of the changes waiting for it.
    for (const auto& d : data->deps)
        if (!by_hash_.contains(d)) waiting_[d].push_back(data->hash);
    queued_.emplace(data->hash, std::move(data));
}

}  // namespace crdt::detail
